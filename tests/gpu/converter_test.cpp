/*
 * Checks the processor's conversion from BGRA to I420 against a floating-point reference, its
 * vector path against the portable one, and how a converter set is put together. Pictures are
 * vectors of packed 32-bit pixels; the convert helper runs them through a fresh converter, planes
 * finds the three parts of the result, and Reference gives the value each sample should be near.
 * The matrix follows the height of the output, so tests pick heights on both sides of 576 to cover
 * both.
 */
#include "gpu/converter.hpp"

#include "gpu/bgra_to_i420.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vellora::gpu {
namespace {

struct Rgb {
  double r, g, b;
};

// The textbook limited-range conversion in floating point.
struct Reference {
  // Weights of red and blue in luma; green takes the rest, 1 - kr - kb.
  double kr, kb;
  // Maps black to 16 and white to 16 + 219 = 235.
  double y(Rgb c) const {
    return 16.0 + 219.0 / 255.0 * (kr * c.r + (1 - kr - kb) * c.g + kb * c.b);
  }
  // Luma on the full 0 to 255 scale, as the chroma formulas need it; y is the same sum scaled to
  // the limited range.
  double luma(Rgb c) const { return kr * c.r + (1 - kr - kb) * c.g + kb * c.b; }
  // For a grey, blue equals luma and the result is 128. Pure blue gives 255 x (1 - kb) / (2 x (1 -
  // kb)) = 127.5, which scales to 112 and so to 240, the top of the range.
  double u(Rgb c) const { return 128.0 + 224.0 / 255.0 * (c.b - luma(c)) / (2 * (1 - kb)); }
  double v(Rgb c) const { return 128.0 + 224.0 / 255.0 * (c.r - luma(c)) / (2 * (1 - kr)); }
};

Reference reference(ColourSpace space) {
  return space == ColourSpace::bt601 ? Reference{0.299, 0.114} : Reference{0.2126, 0.0722};
}

// Packed with blue in the lowest byte, so in little-endian memory the bytes run B, G, R, A as the
// converter reads them.
uint32_t bgra(uint8_t r, uint8_t g, uint8_t b) {
  return 0xff000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

// Pointers into a frame's pixels, usable only while that frame lives.
struct Planes {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
};

Planes planes(const capture::CapturedFrame& f) {
  // Each chroma plane has half the width and half the height, a quarter of the luma size.
  const size_t luma = size_t{f.width} * f.height;
  return {f.pixels.data(), f.pixels.data() + luma, f.pixels.data() + luma + luma / 4};
}

// Picture size and output size are separate, so tests can ask for a crop or for more than the
// picture holds.
capture::CapturedFrame convert(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                               uint32_t out_width, uint32_t out_height) {
  auto converter = make_cpu_converter(out_width, out_height);
  return convert_frame(*converter, BgraView{reinterpret_cast<const uint8_t*>(pixels.data()),
                                            width * 4, width, height});
}

struct Flat {
  const char* name;
  uint8_t r, g, b;
};

class FlatColours : public ::testing::TestWithParam<std::tuple<Flat, uint32_t>> {};

TEST_P(FlatColours, RoundToTheFloatReference) {
  const auto [colour, height] = GetParam();
  const uint32_t width = 64;
  std::vector<uint32_t> pixels(width * height, bgra(colour.r, colour.g, colour.b));
  const auto frame = convert(pixels, width, height, width, height);
  // 576 is the last height that uses BT.601. The suite runs 576 and 578, the next even height, to
  // pin the border from both sides.
  const ColourSpace space = height <= 576 ? ColourSpace::bt601 : ColourSpace::bt709;
  ASSERT_EQ(frame.colour_space, space);
  ASSERT_EQ(frame.pixels.size(), size_t{width} * height * 3 / 2);
  const Reference ref = reference(space);
  const Rgb c{double(colour.r), double(colour.g), double(colour.b)};
  const Planes p = planes(frame);
  // Rounding to a whole byte can be off by 0.5 by itself, so the limit leaves 0.01 for everything
  // else.
  EXPECT_NEAR(p.y[0], ref.y(c), 0.51) << colour.name;
  EXPECT_NEAR(p.u[0], ref.u(c), 0.51) << colour.name;
  EXPECT_NEAR(p.v[0], ref.v(c), 0.51) << colour.name;
  // The last luma sample and the last byte of the frame equal the first of their planes, so the
  // fill reaches the end.
  EXPECT_EQ(p.y[width * height - 1], p.y[0]);
  EXPECT_EQ(p.v[width * height / 4 - 1], p.v[0]);
}

INSTANTIATE_TEST_SUITE_P(
    BothMatrices, FlatColours,
    ::testing::Combine(::testing::Values(Flat{"white", 255, 255, 255}, Flat{"black", 0, 0, 0},
                                         Flat{"red", 255, 0, 0}, Flat{"green", 0, 255, 0},
                                         Flat{"blue", 0, 0, 255}, Flat{"grey", 128, 128, 128},
                                         Flat{"yellow", 255, 255, 0}),
                       ::testing::Values(576u, 578u)));

TEST(CpuConverter, WhiteAndBlackAreExactInBothMatrices) {
  for (uint32_t height : {576u, 1080u}) {
    for (auto [colour, luma] :
         {std::pair{bgra(255, 255, 255), 235}, std::pair{bgra(0, 0, 0), 16}}) {
      std::vector<uint32_t> pixels(16 * height, colour);
      const auto frame = convert(pixels, 16, height, 16, height);
      const Planes p = planes(frame);
      EXPECT_EQ(p.y[0], luma);
      EXPECT_EQ(p.u[0], 128);
      EXPECT_EQ(p.v[0], 128);
    }
  }
}

// Noise is the hardest case for a 2 x 2 chroma average: every output is checked against the
// reference computed from the block's mean colour.
TEST(CpuConverter, NoisyPictureMatchesTheReferenceEverywhere) {
  for (uint32_t height : {480u, 720u}) {
    // 102 is 3 x 32 + 6, so a path that steps by 32 columns has six left over on each row.
    const uint32_t width = 102;
    std::mt19937 random(height);
    std::vector<uint32_t> pixels(width * height);
    for (auto& p : pixels) {
      p = random() | 0xff000000u;
    }
    const auto frame = convert(pixels, width, height, width, height);
    const Reference ref = reference(capture::colour_space_for_height(height));
    const Planes out = planes(frame);
    auto rgb = [&](uint32_t x, uint32_t y) {
      const uint32_t p = pixels[y * width + x];
      return Rgb{double((p >> 16) & 255), double((p >> 8) & 255), double(p & 255)};
    };
    double worst = 0;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        worst = std::max(worst, std::abs(out.y[y * width + x] - ref.y(rgb(x, y))));
      }
    }
    for (uint32_t y = 0; y < height / 2; ++y) {
      for (uint32_t x = 0; x < width / 2; ++x) {
        // The mean is taken over the colours first and converted once, not over four converted
        // chroma values.
        Rgb mean{0, 0, 0};
        for (auto [dx, dy] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 1u}, {1u, 1u}}) {
          const Rgb c = rgb(2 * x + dx, 2 * y + dy);
          mean = {mean.r + c.r / 4, mean.g + c.g / 4, mean.b + c.b / 4};
        }
        // The width is even, so y * width / 2 is exactly the start of chroma row y.
        worst = std::max(worst, std::abs(out.u[y * width / 2 + x] - ref.u(mean)));
        worst = std::max(worst, std::abs(out.v[y * width / 2 + x] - ref.v(mean)));
      }
    }
    EXPECT_LE(worst, 0.52) << "height " << height;
  }
}

// The vector path must give exactly what the portable one gives, including the columns left
// over after its 32-column steps.
TEST(CpuConverter, VectorAndPortablePathsAgreeBitForBit) {
  if (!detail::vector_path_available()) {
    GTEST_SKIP() << "no vector path on this processor";
  }
  // 32 leaves no column over, 62 leaves 30 and 1364 leaves 20 after 42 full steps.
  for (uint32_t width : {32u, 62u, 1364u}) {
    const uint32_t height = 6;
    std::mt19937 random(width);
    std::vector<uint32_t> pixels(width * height);
    for (auto& p : pixels) {
      // Alpha is left random here, so the two paths must agree whatever it holds.
      p = random();
    }
    for (ColourSpace space : {ColourSpace::bt601, ColourSpace::bt709}) {
      std::vector<uint8_t> vector(width * height * 3 / 2);
      std::vector<uint8_t> portable(vector.size());
      const size_t luma = size_t{width} * height;
      auto planes_of = [&](std::vector<uint8_t>& b) {
        // The last plane starts after the luma and one quarter of it, at 5/4 of the luma size.
        return I420Planes{b.data(), b.data() + luma, b.data() + luma * 5 / 4};
      };
      const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
      bgra_to_i420(bytes, width * 4, width, height, space, planes_of(vector));
      detail::bgra_to_i420_scalar(bytes, width * 4, width, height, space, planes_of(portable));
      EXPECT_EQ(vector, portable) << width;
    }
  }
}

TEST(CpuConverter, OddPictureLosesItsLastColumnAndRow) {
  const uint32_t width = 1365;
  const uint32_t height = 767;
  std::vector<uint32_t> pixels(width * height, bgra(0, 0, 0));
  for (uint32_t y = 0; y < height; ++y) {
    // The last column and row are white on black, so a single luma sample taken from either would
    // rise above 16.
    pixels[y * width + width - 1] = bgra(255, 255, 255);
  }
  for (uint32_t x = 0; x < width; ++x) {
    pixels[(height - 1) * width + x] = bgra(255, 255, 255);
  }
  const auto frame = convert(pixels, width, height, 1364, 766);
  EXPECT_EQ(frame.width, 1364u);
  EXPECT_EQ(frame.height, 766u);
  EXPECT_EQ(frame.colour_space, ColourSpace::bt709);
  for (uint8_t luma :
       std::vector<uint8_t>(frame.pixels.begin(), frame.pixels.begin() + 1364 * 766)) {
    // An ASSERT stops at the first wrong sample; an EXPECT could report over a million.
    ASSERT_EQ(luma, 16);
  }
}

TEST(CpuConverter, RefusesAPictureSmallerThanItsSize) {
  std::vector<uint32_t> pixels(8 * 8, 0);
  try {
    // Asks for 16 columns from a picture of 8. The error is caught by hand, as its text is checked
    // as well as its type.
    convert(pixels, 8, 8, 16, 8);
    FAIL();
  } catch (const Error& e) {
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix and leaves the reason after it open.
    EXPECT_EQ(e.text().rfind("BGRA to I420 failed for 16x8: ", 0), 0u) << e.text();
  }
}

// A converter that needs no GPU. Its name is what the test looks for; its frame is empty.
class Unavailable final : public ColourConverter {
 public:
  std::string_view name() const override { return "shader"; }
  capture::CapturedFrame convert(const BgraView&) override { return {}; }
};

TEST(ConverterSet, KeepsTheProcessorFirstAndCalibratesOnlyWithAChoice) {
  const OptionalConverter failing{
      "no shader colour conversion",
      [](int32_t, int32_t, uint32_t, uint32_t) -> std::unique_ptr<ColourConverter> {
        throw Error("no EGL display");
      }};
  const OptionalConverter working{
      "no video-processor colour conversion",
      [](int32_t, int32_t, uint32_t, uint32_t) { return std::make_unique<Unavailable>(); }};
  // The only optional converter fails to set up, which leaves the processor with nothing to be
  // compared against, so calibration stays off.
  const ConverterSet alone = build_converters(1365, 767, 1364, 766, {}, {failing});
  EXPECT_EQ(alone.adapter, "an unknown GPU");
  ASSERT_EQ(alone.candidates.size(), 1u);
  EXPECT_EQ(alone.candidates[0].converter->name(), "cpu");
  EXPECT_FALSE(alone.calibrating);

  // The failing entry leaves no gap: the working one follows the processor directly. It has no
  // timings yet, since building a set measures nothing.
  const ConverterSet two = build_converters(1920, 1080, 1920, 1080, "llvmpipe", {failing, working});
  EXPECT_EQ(two.adapter, "llvmpipe");
  ASSERT_EQ(two.candidates.size(), 2u);
  EXPECT_EQ(two.candidates[0].converter->name(), "cpu");
  EXPECT_EQ(two.candidates[1].converter->name(), "shader");
  EXPECT_TRUE(two.candidates[1].timings.empty());
  EXPECT_TRUE(two.calibrating);
}

}  // namespace
}  // namespace vellora::gpu
