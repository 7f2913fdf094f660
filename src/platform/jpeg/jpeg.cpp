/*
 * Turns a picture of four bytes a pixel into JPEG bytes with TurboJPEG, checking its size first
 * and copying the result into a vector the caller owns.
 */
#include "platform/jpeg/jpeg.hpp"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <string>

#include "base/error.hpp"

namespace vellora::platform::jpeg {
namespace {

struct Compressor {
  tjhandle handle = tjInitCompress();
  ~Compressor() {
    if (handle != nullptr) {
      tjDestroy(handle);
    }
  }
};

}  // namespace

std::vector<uint8_t> encode(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            PixelOrder order, int quality) {
  // Widening to size_t before multiplying keeps the product exact: 65535 x 65535 x 4 is
  // 17179344900, which 32 bits cannot hold.
  if (width == 0 || height == 0 || width > 65535 || height > 65535 ||
      pixels.size() < size_t{width} * height * 4) {
    throw Error(
        fmt::format("can't encode a {}x{} picture from {} bytes", width, height, pixels.size()));
  }
  Compressor compressor;
  if (compressor.handle == nullptr) {
    throw Error(std::vector<std::string>{"couldn't start the JPEG encoder", tjGetErrorStr()});
  }
  // Starting from null makes the library allocate the output, so both exits below free it with
  // tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int format = order == PixelOrder::bgrx ? TJPF_BGRX : TJPF_RGBX;
  if (tjCompress2(compressor.handle, pixels.data(), static_cast<int>(width), 0,
                  static_cast<int>(height), format, &jpeg, &size, TJSAMP_420, quality,
                  TJFLAG_FASTDCT) != 0) {
    // Copied into a string because the text belongs to the encoder's handle.
    const std::string reason = tjGetErrorStr2(compressor.handle);
    tjFree(jpeg);
    throw Error(std::vector<std::string>{"JPEG encoding failed", reason});
  }
  std::vector<uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  return out;
}

}  // namespace vellora::platform::jpeg
