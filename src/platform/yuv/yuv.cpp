/*
 * Wraps libyuv for scaling and converting whole pictures. Each operation refuses a zero size,
 * works out plane positions and strides, makes one libyuv call and turns a non-zero result into an
 * Error. Three of them return a new packed buffer, while the NV12 one writes into memory the
 * caller owns. Views carry no byte count, so the caller must see that a buffer holds the picture
 * its sizes describe.
 */
#include "platform/yuv/yuv.hpp"

#include <fmt/format.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include "base/error.hpp"
#include "platform/yuv/planes.hpp"

namespace vellora::platform::yuv {
namespace {

void check_size(uint32_t width, uint32_t height, const char* what) {
  if (width == 0 || height == 0) {
    throw Error(fmt::format("can't {} a {}x{} picture", what, width, height));
  }
}

}  // namespace

std::size_t i420_size(uint32_t width, uint32_t height) {
  // Widening to size_t before multiplying keeps large pictures from overflowing 32 bits. An odd
  // side rounds its chroma up: 5x3 takes 15 luma bytes and two planes of 3 x 2, 27 in all.
  // planes_of splits a buffer by the same sums, so the two must change together.
  return std::size_t{width} * height + 2 * (std::size_t{(width + 1) / 2} * ((height + 1) / 2));
}

std::vector<uint8_t> scale_i420(I420View source, uint32_t width, uint32_t height) {
  check_size(source.width, source.height, "scale");
  check_size(width, height, "scale to");
  std::vector<uint8_t> out(i420_size(width, height));
  const auto from = planes_of(source.i420, source.width, source.height);
  const auto to = planes_of(out.data(), width, height);
  const int sw = static_cast<int>(source.width);
  const int sh = static_cast<int>(source.height);
  const int dw = static_cast<int>(width);
  const int dh = static_cast<int>(height);
  const int sc = (sw + 1) / 2;
  const int dc = (dw + 1) / 2;
  if (libyuv::I420Scale(from.y, sw, from.u, sc, from.v, sc, sw, sh, to.y, dw, to.u, dc, to.v, dc,
                        dw, dh, libyuv::kFilterBox) != 0) {
    throw Error(fmt::format("couldn't scale a {}x{} picture to {}x{}", sw, sh, dw, dh));
  }
  return out;
}

// H420 is libyuv's name for BT.709 in limited range; a picture in any other colour space is read
// with the BT.601 matrix of I420.
std::vector<uint8_t> i420_to_rgba(I420View source, ColourSpace space) {
  check_size(source.width, source.height, "convert");
  const int w = static_cast<int>(source.width);
  const int h = static_cast<int>(source.height);
  std::vector<uint8_t> out(std::size_t{source.width} * source.height * 4);
  const int c = (w + 1) / 2;
  const auto from = planes_of(source.i420, source.width, source.height);
  // libyuv names pixels by their order in a 32-bit word: its ABGR is R, G, B, A in memory.
  const int failed =
      space == ColourSpace::bt709
          ? libyuv::H420ToABGR(from.y, w, from.u, c, from.v, c, out.data(), w * 4, w, h)
          : libyuv::I420ToABGR(from.y, w, from.u, c, from.v, c, out.data(), w * 4, w, h);
  if (failed != 0) {
    throw Error(fmt::format("couldn't convert a {}x{} picture to RGBA", w, h));
  }
  return out;
}

void i420_to_nv12(I420View source, const Nv12Target& target) {
  check_size(source.width, source.height, "convert");
  const int w = static_cast<int>(source.width);
  const int h = static_cast<int>(source.height);
  const int c = (w + 1) / 2;
  const auto from = planes_of(source.i420, source.width, source.height);
  // The target needs as many luma rows as the picture and half as many UV rows, rounded up. An odd
  // width makes a UV row one byte longer than a luma row: 5 wide takes 6.
  if (libyuv::I420ToNV12(from.y, w, from.u, c, from.v, c, target.y, target.y_stride, target.uv,
                         target.uv_stride, w, h) != 0) {
    throw Error(fmt::format("couldn't convert a {}x{} picture to NV12", w, h));
  }
}

std::vector<uint8_t> scale_packed(PackedView source, uint32_t width, uint32_t height) {
  check_size(source.width, source.height, "scale");
  check_size(width, height, "scale to");
  std::vector<uint8_t> out(std::size_t{width} * height * 4);
  // ARGBScale filters the four bytes of a pixel separately, so despite its name any channel order
  // comes out as it went in.
  if (libyuv::ARGBScale(source.pixels, static_cast<int>(source.stride),
                        static_cast<int>(source.width), static_cast<int>(source.height), out.data(),
                        static_cast<int>(width * 4), static_cast<int>(width),
                        static_cast<int>(height), libyuv::kFilterBox) != 0) {
    throw Error(fmt::format("couldn't scale a {}x{} picture to {}x{}", source.width, source.height,
                            width, height));
  }
  return out;
}

}  // namespace vellora::platform::yuv
