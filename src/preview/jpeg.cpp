#include "preview/jpeg.hpp"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <memory>

#include "base/error.hpp"

namespace vellora::preview {
namespace {

constexpr int kQuality = 90;

struct Compressor {
  tjhandle handle = tjInitCompress();
  ~Compressor() {
    if (handle != nullptr) {
      tjDestroy(handle);
    }
  }
};

}  // namespace

std::string base64(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string jpeg_data_url(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                          PixelOrder order) {
  if (width == 0 || height == 0 || width > 65535 || height > 65535 ||
      pixels.size() < size_t{width} * height * 4) {
    throw Error(
        fmt::format("can't encode a {}x{} picture from {} bytes", width, height, pixels.size()));
  }
  Compressor compressor;
  if (compressor.handle == nullptr) {
    throw Error(std::vector<std::string>{"couldn't start the JPEG encoder", tjGetErrorStr()});
  }
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int format = order == PixelOrder::bgrx ? TJPF_BGRX : TJPF_RGBX;
  if (tjCompress2(compressor.handle, pixels.data(), static_cast<int>(width), 0,
                  static_cast<int>(height), format, &jpeg, &size, TJSAMP_420, kQuality,
                  TJFLAG_FASTDCT) != 0) {
    const std::string reason = tjGetErrorStr2(compressor.handle);
    tjFree(jpeg);
    throw Error(std::vector<std::string>{"JPEG encoding failed", reason});
  }
  std::string url = "data:image/jpeg;base64," + base64(std::span<const uint8_t>(jpeg, size));
  tjFree(jpeg);
  return url;
}

}  // namespace vellora::preview
