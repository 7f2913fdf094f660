// The shader converter on the machine's OpenGL ES (llvmpipe where there is no GPU), against the
// processor's frames.
#include "gpu/shader_converter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/gl/egl.hpp"

namespace vellora::gpu {
namespace {

using ::testing::HasSubstr;

// Packs an opaque pixel so that a little-endian machine stores its bytes as blue, green, red,
// alpha. For example bgra(40, 90, 200) is 0xff285ac8, in memory c8 5a 28 ff.
uint32_t bgra(uint8_t r, uint8_t g, uint8_t b) {
  return 0xff000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

struct Picture {
  const char* name;
  uint32_t width, height;  // as captured; the frame is the even part
  std::function<uint32_t(uint32_t x, uint32_t y)> pixel;
};

// Borrows the pixels without copying, so the vector must outlive the view. Rows follow each other
// without padding, hence a stride of four bytes times the width.
BgraView view(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height) {
  return BgraView{reinterpret_cast<const uint8_t*>(pixels.data()), width * 4, width, height};
}

TEST(ShaderConverter, GivesTheProcessorsColours) {
  // A fixed seed gives the noise picture the same pixels in each run, so a failure can be
  // repeated.
  std::mt19937 random(7);
  const std::vector<Picture> pictures{
      {"white", 64, 576, [](uint32_t, uint32_t) { return bgra(255, 255, 255); }},
      {"black", 64, 578, [](uint32_t, uint32_t) { return bgra(0, 0, 0); }},
      {"red", 32, 16, [](uint32_t, uint32_t) { return bgra(255, 0, 0); }},
      {"green", 32, 720, [](uint32_t, uint32_t) { return bgra(0, 255, 0); }},
      {"blue", 30, 10, [](uint32_t, uint32_t) { return bgra(0, 0, 255); }},
      {"horizontal gradient", 256, 64,
       [](uint32_t x, uint32_t) {
         const auto v = static_cast<uint8_t>(x);
         return bgra(v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2));
       }},
      {"vertical gradient", 18, 1080,
       [](uint32_t, uint32_t y) {
         // At row 1079 the quotient is 269, which does not fit in a byte: the values climb from 0
         // to 255 and start again at 0 from row 1024, which puts a hard edge into the gradient.
         const auto v = static_cast<uint8_t>(y / 4);
         return bgra(static_cast<uint8_t>(255 - v), v, v);
       }},
      {"half red, half blue in each block", 8, 8,
       [](uint32_t x, uint32_t) { return x % 2 == 0 ? bgra(255, 0, 0) : bgra(0, 0, 255); }},
      {"noise", 102, 58, [&](uint32_t, uint32_t) { return random() | 0xff000000u; }},
      {"odd size", 1365, 767,
       [](uint32_t x, uint32_t y) {
         // Column 1364 and row 766 lie just outside the even frame of 1364 by 766. They are white
         // so that a shader sampling past the frame would pull its edge pixels away from the
         // reference.
         return x == 1364 || y == 766 ? bgra(255, 255, 255) : bgra(40, 90, 200);
       }},
      {"smallest", 3, 3,
       [](uint32_t x, uint32_t y) { return bgra(x == 0 ? 255 : 0, 0, y == 0 ? 255 : 0); }},
  };
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    std::vector<uint32_t> pixels(size_t{p.width} * p.height);
    for (uint32_t y = 0; y < p.height; ++y) {
      for (uint32_t x = 0; x < p.width; ++x) {
        pixels[size_t{y} * p.width + x] = p.pixel(x, y);
      }
    }
    // Clearing the lowest bit rounds down to an even size, as the halved chroma planes need: 1365
    // becomes 1364 and 3 becomes 2.
    const uint32_t width = p.width & ~1u;
    const uint32_t height = p.height & ~1u;
    auto shader = make_shader_converter(platform::gl::open_device(), width, height);
    EXPECT_EQ(shader->name(), "shader");
    const capture::CapturedFrame ours = convert_frame(*shader, view(pixels, p.width, p.height));
    const capture::CapturedFrame cpu =
        convert_frame(*make_cpu_converter(width, height), view(pixels, p.width, p.height));
    ASSERT_EQ(ours.width, width);
    ASSERT_EQ(ours.height, height);
    EXPECT_EQ(ours.colour_space, cpu.colour_space);
    // The sizes must agree before the loop, which indexes both buffers with the same i.
    ASSERT_EQ(ours.pixels.size(), cpu.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
      worst = std::max(worst, std::abs(int{ours.pixels[i]} - int{cpu.pixels[i]}));
    }
    // The two may round differently by one step, in luma or chroma. The maximum over the whole
    // frame is checked, so one stray pixel is enough to fail.
    EXPECT_LE(worst, 1);
  }
}

// The heights lie on either side of the switch between the two matrices. White and black are grey,
// so with either matrix luma must hit the ends of the limited range, 235 and 16, and chroma its
// middle, 128, with no rounding step allowed.
TEST(ShaderConverter, WhiteAndBlackAreExactInBothMatrices) {
  for (uint32_t height : {576u, 578u}) {
    auto shader = make_shader_converter(platform::gl::open_device(), 16, height);
    for (auto [colour, luma] :
         {std::pair{bgra(255, 255, 255), 235}, std::pair{bgra(0, 0, 0), 16}}) {
      std::vector<uint32_t> pixels(16 * height, colour);
      const auto frame = convert_frame(*shader, view(pixels, 16, height));
      // The luma plane comes first, one byte per pixel; whatever follows it in the buffer is
      // chroma.
      const size_t y_size = 16 * height;
      for (size_t i = 0; i < frame.pixels.size(); ++i) {
        ASSERT_EQ(frame.pixels[i], i < y_size ? luma : 128) << height << " at " << i;
      }
    }
  }
}

TEST(ShaderConverter, TheMatrixFollowsTheHeight) {
  EXPECT_THAT(shader_program(576), HasSubstr("vec3(0.299000, 0.587000, 0.114000)"));
  EXPECT_THAT(shader_program(578), HasSubstr("vec3(0.212600, 0.715200, 0.072200)"));
  for (uint32_t height : {576u, 578u}) {
    const std::string text = shader_program(height);
    // The constants are limited-range scales over 255: 16/255 is the luma offset, 219/255 the luma
    // span and 224/255 the chroma span.
    EXPECT_THAT(text, HasSubstr("0.06274510 + 0.85882353 * dot"));
    EXPECT_THAT(text, HasSubstr("0.5 + 0.87843137 *"));
    // A name still found in the text would mean that its number was not filled in.
    for (const char* placeholder : {"KR", "KG", "KB", "Y_OFFSET", "Y_SCALE", "C_SCALE"}) {
      EXPECT_EQ(text.find(placeholder), std::string::npos) << placeholder;
    }
  }
}

TEST(ShaderConverter, RefusesAPictureSmallerThanItsFrames) {
  auto shader = make_shader_converter(platform::gl::open_device(), 16, 8);
  // Eight columns cannot fill a frame sixteen wide, so the conversion must throw. The odd width of
  // 15 below is refused earlier, when the converter is made.
  std::vector<uint32_t> pixels(8 * 8, 0);
  EXPECT_THROW(convert_frame(*shader, view(pixels, 8, 8)), Error);
  EXPECT_THROW(make_shader_converter(platform::gl::open_device(), 15, 8), Error);
  EXPECT_FALSE(platform::gl::adapter_name().empty());
}

}  // namespace
}  // namespace vellora::gpu
