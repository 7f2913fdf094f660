// The page size behind the process, as the kernel reports it for the process itself.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/memory/memory.hpp"

namespace vellora::platform::memory {
namespace {

std::string thp_line() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("THP_enabled:"))
      return line;
  }
  return {};
}

// A library's huge-page advice (the encoder's, on its picture buffers) then has no effect, so
// that the memory it leaves advised in the allocator's arenas is never backed by huge pages.
TEST(Pages, AfterStartUpTheProcessTakesNoHugePages) {
  if (thp_line().empty())
    GTEST_SKIP() << "this kernel does not report its huge-page setting for a process";
  keep_pages_small();
  EXPECT_EQ(thp_line(), "THP_enabled:\t0");
}

}  // namespace
}  // namespace vellora::platform::memory
