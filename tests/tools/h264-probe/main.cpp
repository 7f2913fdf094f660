// Reads access units from standard input, each as a 4-byte big-endian length and its Annex B
// bytes; a length of 0 starts a new group, which a fresh decoder takes as a viewer joining there
// would. Writes one line per access unit: "picture WIDTH HEIGHT", or "none" when it gave no
// picture. A unit that does not decode writes "error " and the reason and ends with status 1.
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "screen/h264_decoder.hpp"

namespace {

bool read_exactly(std::vector<uint8_t>& out, std::size_t size) {
  out.resize(size);
  return size == 0 || std::fread(out.data(), 1, size, stdin) == size;
}

}  // namespace

int main() {
  auto decoder = std::make_unique<vellora::testing::H264Decoder>();
  std::vector<uint8_t> header;
  std::vector<uint8_t> unit;
  while (read_exactly(header, 4)) {
    const std::size_t size = std::size_t{header[0]} << 24 | std::size_t{header[1]} << 16 |
                             std::size_t{header[2]} << 8 | header[3];
    if (size == 0) {
      decoder = std::make_unique<vellora::testing::H264Decoder>();
      continue;
    }
    if (!read_exactly(unit, size)) {
      std::printf("error a unit of %zu bytes was cut short\n", size);
      return 1;
    }
    try {
      if (auto picture = decoder->decode(unit)) {
        std::printf("picture %d %d\n", picture->width, picture->height);
      } else {
        std::printf("none\n");
      }
    } catch (const std::exception& e) {
      std::printf("error %s\n", e.what());
      return 1;
    }
    std::fflush(stdout);
  }
  return 0;
}
