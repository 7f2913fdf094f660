#include "files/blocking.hpp"

namespace vellora::files {

// Never destroyed: a read may still be under way while the process exits.
boost::asio::thread_pool& file_pool() {
  static auto* threads = new boost::asio::thread_pool(4);
  return *threads;
}

}  // namespace vellora::files
