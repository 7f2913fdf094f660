/*
 * Checks rectangle arithmetic: intersection, bounding box, overlap, containment and emptiness.
 * Table pairs go through the functions in both orders, and overlap must agree with a non-empty
 * intersection.
 */
#include "base/rect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vellora {
namespace {

TEST(Rect, SharedPartAndCover) {
  struct Case {
    const char* what;
    PhysicalRect a, b;
    PhysicalRect shared, cover;
    bool overlap;
  };
  // In the negative case the shared part runs from max(-1280, -10) = -10 to min(0, 1920) = 0, so
  // it is 10 wide; the cover runs from -1280 to 1920, so 3200.
  const Case cases[] = {
      {"one inside the other",
       {0, 0, 100, 50},
       {10, 10, 5, 5},
       {10, 10, 5, 5},
       {0, 0, 100, 50},
       true},
      {"crossing", {0, 0, 10, 10}, {5, 6, 10, 10}, {5, 6, 5, 4}, {0, 0, 15, 16}, true},
      // Touching edges share no pixel: right() and bottom() lie past the last one.
      {"side by side", {0, 0, 10, 10}, {10, 0, 10, 10}, {10, 0, 0, 10}, {0, 0, 20, 10}, false},
      {"apart", {0, 0, 10, 10}, {20, 30, 5, 5}, {20, 30, 0, 0}, {0, 0, 25, 35}, false},
      // Monitors left of and above the desktop's origin.
      {"negative",
       {-1280, -200, 1280, 1024},
       {-10, 0, 1930, 1080},
       {-10, 0, 10, 824},
       {-1280, -200, 3200, 1280},
       true},
      {"empty one", {5, 5, 0, 0}, {0, 0, 10, 10}, {5, 5, 0, 0}, {0, 0, 10, 10}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(intersection(c.a, c.b), c.shared) << c.what;
    // Only emptiness is compared in this order, so the position of an empty result is pinned for
    // one order alone.
    EXPECT_EQ(intersection(c.b, c.a).empty(), c.shared.empty()) << c.what;
    EXPECT_EQ(bounding(c.a, c.b), c.cover) << c.what;
    EXPECT_EQ(bounding(c.b, c.a), c.cover) << c.what;
    EXPECT_EQ(overlaps(c.a, c.b), c.overlap) << c.what;
    EXPECT_EQ(overlaps(c.b, c.a), c.overlap) << c.what;
    EXPECT_EQ(!intersection(c.a, c.b).empty(), c.overlap) << c.what;
  }
}

TEST(Rect, PixelsInsideAndEmptiness) {
  // Columns 10 to 12 and rows 20 to 21 are inside.
  const Rect r{10, 20, 3, 2};
  EXPECT_EQ(r.right(), 13u);
  EXPECT_EQ(r.bottom(), 22u);
  EXPECT_TRUE(contains(r, 10u, 20u));
  EXPECT_TRUE(contains(r, 12u, 21u));
  EXPECT_FALSE(contains(r, 13u, 21u));
  EXPECT_FALSE(contains(r, 12u, 22u));
  EXPECT_FALSE(contains(r, 9u, 20u));
  EXPECT_TRUE(contains(PhysicalRect{-5, -5, 10, 10}, 0, 0));

  EXPECT_FALSE(r.empty());
  EXPECT_TRUE((Rect{1, 1, 0, 5}.empty()));
  EXPECT_TRUE((PhysicalRect{0, 0, -3, 5}.empty()));
  // Ordered comparisons with NaN are false, so a plain width <= 0 test would miss this one.
  EXPECT_TRUE((BasicRect<float>{0, 0, std::nanf(""), 5}.empty()));
  EXPECT_FALSE((BasicRect<double>{0, 0, 0.5, 0.5}.empty()));
}

}  // namespace
}  // namespace vellora
