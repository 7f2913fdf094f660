#include "base/thread_name.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace vellora::thread_name_test {
namespace {

std::string name_seen_after(const std::string& given) {
  std::string seen;
  std::thread([&] {
    name_this_thread(given);
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen = buffer;
  }).join();
  return seen;
}

// The kernel refuses a name past 15 bytes and the thread would keep its parent's: a long one is
// cut instead.
TEST(ThreadName, NamesTheThreadAndCutsALongNameToFifteenBytes) {
  EXPECT_EQ(name_seen_after("vellora-wgc"), "vellora-wgc");
  EXPECT_EQ(name_seen_after("exactly-15-long"), "exactly-15-long");
  EXPECT_EQ(name_seen_after("vellora-read-worker-12"), "vellora-read-wo");
}

}  // namespace
}  // namespace vellora::thread_name_test
