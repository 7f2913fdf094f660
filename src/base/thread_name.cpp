#include "base/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace vellora {

void name_this_thread(std::string_view name) {
  constexpr std::size_t kLongest = 15;
  const std::string kept(name.substr(0, kLongest));
  // A thread without its name still works: there is nothing to do about a refusal.
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace vellora
