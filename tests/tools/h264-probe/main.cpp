// Reads access units from standard input, each as a 4-byte big-endian length and its Annex B
// bytes; a length of 0 starts a new group, which a fresh decoder takes as a viewer joining there
// would. Writes one line per access unit: "picture WIDTH HEIGHT", or "none" when it gave no
// picture. A unit that does not decode writes "error " and the reason and ends with status 1.
//
// With --pictures DIR a picture line also carries a hash of the picture's luma plane, and the
// first picture of each hash is written to DIR/HASH.pgm (grey levels), so that a test can read
// what a viewer saw without keeping every frame.
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/h264_decoder.hpp"

namespace {

bool read_exactly(std::vector<uint8_t>& out, std::size_t size) {
  out.resize(size);
  return size == 0 || std::fread(out.data(), 1, size, stdin) == size;
}

// FNV-1a over the plane.
uint64_t luma_hash(const std::vector<uint8_t>& plane) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const uint8_t byte : plane) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool write_pgm(const std::string& path, const vellora::testing::DecodedPicture& picture) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr)
    return false;
  std::fprintf(out, "P5\n%d %d\n255\n", picture.width, picture.height);
  const bool written = std::fwrite(picture.y.data(), 1, picture.y.size(), out) == picture.y.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pictures_dir;
  if (argc == 3 && std::string(argv[1]) == "--pictures") {
    pictures_dir = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: h264-probe [--pictures DIR] < units\n");
    return 2;
  }
  std::set<uint64_t> written;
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
        if (pictures_dir.empty()) {
          std::printf("picture %d %d\n", picture->width, picture->height);
        } else {
          const uint64_t hash = luma_hash(picture->y);
          char name[17];
          std::snprintf(name, sizeof name, "%016" PRIx64, hash);
          if (written.insert(hash).second &&
              !write_pgm(pictures_dir + "/" + name + ".pgm", *picture)) {
            std::printf("error couldn't write %s/%s.pgm\n", pictures_dir.c_str(), name);
            return 1;
          }
          std::printf("picture %d %d %s\n", picture->width, picture->height, name);
        }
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
