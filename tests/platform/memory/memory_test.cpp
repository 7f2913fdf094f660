#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/memory/memory.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kGlibcAllocates = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kGlibcAllocates = false;
#else
constexpr bool kGlibcAllocates = true;
#endif
#else
constexpr bool kGlibcAllocates = true;
#endif

// A 4K screen's picture in I420: allocated and freed again and again while a screen is live.
constexpr std::size_t kPicture = 3840 * 2160 * 3 / 2;

// What a stopped session leaves must not depend on which large blocks it freed last: such a block
// comes from an arena (not a mapping of its own, which would cost page faults every frame), and
// once freed the arena does not keep it at its top.
TEST(KeepLittleFreeMemory, APictureComesFromAnArenaAndGoesBackOnceFreed) {
  if (!kGlibcAllocates) {
    GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
  }
  vellora::platform::memory::keep_little_free_memory();
  for (int round = 0; round < 3; ++round) {
    const struct mallinfo2 before = mallinfo2();
    void* picture = std::malloc(kPicture);
    ASSERT_NE(picture, nullptr);
    std::memset(picture, 0x80, kPicture);
    const struct mallinfo2 holding = mallinfo2();
    EXPECT_EQ(holding.hblkhd, before.hblkhd) << "round " << round;
    std::free(picture);
    const struct mallinfo2 after = mallinfo2();
    EXPECT_LT(after.keepcost, std::size_t{2} << 20) << "round " << round;
  }
}

}  // namespace
