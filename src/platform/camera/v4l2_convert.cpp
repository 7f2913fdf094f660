/*
 * Turns one raw camera picture into packed I420 at the size the caller wants. YUYV is repacked by
 * libyuv, and MJPEG is decoded by TurboJPEG, directly into planes where the layout allows it and
 * through BGRA elsewhere. Both ways give a picture at its own size, which is returned as it is or
 * scaled. Input that is too short or doesn't decode throws Error, which the capture loop treats as
 * a damaged picture.
 */
#include "platform/camera/v4l2_convert.hpp"

#include <turbojpeg.h>

#include <fmt/format.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

#include <memory>

#include "base/error.hpp"

namespace vellora::platform::camera {

namespace {

// Three planes in one vector, with no padding between rows. The plane pointers are worked out from
// the size and are valid only until the vector is resized or moved away.
struct I420 {
  std::vector<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t* y() { return bytes.data(); }
  uint8_t* u() { return bytes.data() + std::size_t{width} * height; }
  uint8_t* v() { return u() + std::size_t{(width + 1) / 2} * ((height + 1) / 2); }
  int y_stride() const { return static_cast<int>(width); }
  int uv_stride() const { return static_cast<int>((width + 1) / 2); }
};

I420 make_i420(uint32_t width, uint32_t height) {
  I420 picture;
  picture.width = width;
  picture.height = height;
  // Chroma sizes round up so that an odd last column or row keeps its colour. A 5x3 picture has
  // 3x2 chroma planes: 15 + 2 * 6 = 27 bytes.
  const std::size_t chroma = std::size_t{(width + 1) / 2} * ((height + 1) / 2);
  picture.bytes.resize(std::size_t{width} * height + 2 * chroma);
  return picture;
}

I420 from_yuyv(const RawPicture& raw) {
  // YUYV takes two bytes a pixel, so a stride of 0 means packed rows: 1280 bytes for a width of
  // 640.
  const uint32_t stride = raw.stride != 0 ? raw.stride : raw.width * 2;
  // libyuv is given no buffer length, so a cut-off picture must be caught here. At 640x480 with
  // packed rows, 614400 bytes are needed.
  if (stride < raw.width * 2 || raw.bytes.size() < std::size_t{stride} * raw.height)
    throw Error(fmt::format("a YUYV picture of {}x{} is too short", raw.width, raw.height));
  I420 out = make_i420(raw.width, raw.height);
  libyuv::YUY2ToI420(raw.bytes.data(), static_cast<int>(stride), out.y(), out.y_stride(), out.u(),
                     out.uv_stride(), out.v(), out.uv_stride(), static_cast<int>(raw.width),
                     static_cast<int>(raw.height));
  return out;
}

// Frees the decoder on every return and throw in from_mjpeg().
struct JpegHandle {
  tjhandle handle = tjInitDecompress();
  ~JpegHandle() {
    if (handle != nullptr)
      tjDestroy(handle);
  }
};

I420 from_mjpeg(const RawPicture& raw) {
  JpegHandle jpeg;
  if (jpeg.handle == nullptr)
    throw Error("couldn't start the JPEG decoder");
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  // The size comes from the JPEG header and not from the driver's figures, so the buffers below
  // fit what the decoder writes.
  if (tjDecompressHeader3(jpeg.handle, raw.bytes.data(), raw.bytes.size(), &width, &height,
                          &subsampling, &colourspace) != 0 ||
      width <= 0 || height <= 0) {
    throw Error(fmt::format("a camera picture didn't decode: {}", tjGetErrorStr2(jpeg.handle)));
  }
  // Straight to I420 where the JPEG is 4:2:0 already; through BGRA otherwise.
  if (subsampling == TJSAMP_420 && width % 2 == 0 && height % 2 == 0) {
    I420 out = make_i420(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    unsigned char* planes[3] = {out.y(), out.u(), out.v()};
    int strides[3] = {out.y_stride(), out.uv_stride(), out.uv_stride()};
    if (tjDecompressToYUVPlanes(jpeg.handle, raw.bytes.data(), raw.bytes.size(), planes, width,
                                strides, height, 0) != 0) {
      throw Error(fmt::format("a camera picture didn't decode: {}", tjGetErrorStr2(jpeg.handle)));
    }
    return out;
  }
  // Four bytes a pixel. What libyuv calls ARGB lies in memory as B, G, R, A, so it matches
  // TJPF_BGRA.
  std::vector<uint8_t> bgra(std::size_t(width) * height * 4);
  if (tjDecompress2(jpeg.handle, raw.bytes.data(), raw.bytes.size(), bgra.data(), width, width * 4,
                    height, TJPF_BGRA, 0) != 0) {
    throw Error(fmt::format("a camera picture didn't decode: {}", tjGetErrorStr2(jpeg.handle)));
  }
  I420 out = make_i420(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  libyuv::ARGBToI420(bgra.data(), width * 4, out.y(), out.y_stride(), out.u(), out.uv_stride(),
                     out.v(), out.uv_stride(), width, height);
  return out;
}

}  // namespace

std::vector<uint8_t> to_i420(const RawPicture& raw, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || raw.width == 0 || raw.height == 0)
    throw Error("a camera picture needs a size");
  I420 source = raw.format == PixelFormat::yuyv ? from_yuyv(raw) : from_mjpeg(raw);
  // The explicit move is needed because a member of a local is not moved on return by itself;
  // without it the whole picture would be copied.
  if (source.width == width && source.height == height)
    return std::move(source.bytes);
  I420 out = make_i420(width, height);
  // Width and height are scaled separately, with no cropping or bars: 640x480 scaled to 640x360 is
  // squeezed to three quarters of its height.
  libyuv::I420Scale(source.y(), source.y_stride(), source.u(), source.uv_stride(), source.v(),
                    source.uv_stride(), static_cast<int>(source.width),
                    static_cast<int>(source.height), out.y(), out.y_stride(), out.u(),
                    out.uv_stride(), out.v(), out.uv_stride(), static_cast<int>(width),
                    static_cast<int>(height), libyuv::kFilterBilinear);
  return std::move(out.bytes);
}

}  // namespace vellora::platform::camera
