// A GPU device belongs to the thread that uses it: a call from another thread is a bug that debug
// builds stop at.
#include <gtest/gtest.h>

#include <thread>

#include "base/async/affinity.hpp"
#include "platform/gl/egl.hpp"

namespace vellora::platform::gl {
namespace {

TEST(GlDeviceDeathTest, ACallFromAnotherThreadAborts) {
  if (!async::kAffinityChecks)
    GTEST_SKIP() << "affinity is checked in debug builds only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Call {
    const char* what;
    void (*call)(Device&);
  };
  const Call calls[] = {
      {"create_target", [](Device& d) { (void)d.create_target(8, 8); }},
      {"upload",
       [](Device& d) {
         const std::uint8_t pixel[4] = {};
         d.upload(SourceId{0}, pixel, 4);
       }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          auto device = open_device();
          (void)device->create_source(1, 1);
          std::thread([&] { c.call(*device); }).join();
        },
        "a GPU device used on a thread other than its own");
  }
  // On its own thread every call passes.
  auto device = open_device();
  const SourceId source = device->create_source(1, 1);
  const std::uint8_t pixel[4] = {};
  device->upload(source, pixel, 4);
  (void)device->create_target(8, 8);
}

}  // namespace
}  // namespace vellora::platform::gl
