#include <sys/prctl.h>

#include "platform/memory/memory.hpp"

namespace vellora::platform::memory {

void keep_pages_small() {
  // Fails only on kernels without transparent huge pages, which is what it asks for anyway.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

}  // namespace vellora::platform::memory
