/*
 * Encodes a picture as JPEG and puts the bytes, turned into base64 text, in a data URL that a page
 * can show without another request.
 */
#include "preview/jpeg.hpp"

#include <vector>

namespace vellora::preview {

std::string base64(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit digits: "Man" becomes "TWFu".
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    // One or two bytes are left. The absent ones count as zero bits, and = fills the group to four
    // characters: "M" becomes "TQ==" and "Ma" becomes "TWE=".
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
  constexpr int kQuality = 90;
  const std::vector<uint8_t> jpeg = platform::jpeg::encode(pixels, width, height, order, kQuality);
  return "data:image/jpeg;base64," + base64(jpeg);
}

}  // namespace vellora::preview
