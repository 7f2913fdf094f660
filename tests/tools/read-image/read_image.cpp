// Reads a PNG or PGM image the way a screen region is read, over the whole image with Tesseract,
// and prints one line of text per rebuilt line (words separated by spaces); with --boxes every
// word is followed by its box as @x,y,w,h.
#include <leptonica/allheaders.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/ocr/tesseract.hpp"
#include "reading/read/region.hpp"

namespace {

void usage(std::FILE* to) {
  std::fputs(
      "usage: read-image [--boxes] FILE\n"
      "Reads the text of a PNG or PGM image and prints one line per line of text.\n",
      to);
}

struct PixDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// The image as 8-bit luma, rows back to back.
std::vector<uint8_t> load_luma(const char* path, uint32_t& width, uint32_t& height) {
  PixPtr pix(pixRead(path));
  if (!pix)
    throw vellora::Error("couldn't read " + std::string(path) + " as a PNG or PGM image");
  PixPtr grey(pixGetDepth(pix.get()) == 32 ? pixConvertRGBToLuminance(pix.get())
                                           : pixConvertTo8(pix.get(), 0));
  if (!grey)
    throw vellora::Error("couldn't turn " + std::string(path) + " into grey levels");
  width = uint32_t(pixGetWidth(grey.get()));
  height = uint32_t(pixGetHeight(grey.get()));
  std::vector<uint8_t> luma(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    const l_uint32* row = pixGetData(grey.get()) + size_t(y) * pixGetWpl(grey.get());
    for (uint32_t x = 0; x < width; ++x)
      luma[size_t(y) * width + x] = uint8_t(GET_DATA_BYTE(row, x));
  }
  return luma;
}

}  // namespace

int main(int argc, char** argv) {
  bool boxes = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    }
    if (arg == "--boxes") {
      boxes = true;
    } else if (!path && !arg.starts_with("-")) {
      path = argv[i];
    } else {
      usage(stderr);
      return 2;
    }
  }
  if (!path) {
    usage(stderr);
    return 2;
  }
  setMsgSeverity(L_SEVERITY_NONE);
  try {
    uint32_t width = 0, height = 0;
    const auto luma = load_luma(path, width, height);
    auto engine =
        vellora::reading::new_ocr_engine([] { return vellora::platform::ocr::open_tesseract(); });
    auto reading = vellora::reading::read_region(engine, luma.data(), width,
                                                 vellora::Rect{0, 0, width, height});
    for (const auto& line : reading.lines) {
      std::string out;
      for (const auto& w : line) {
        if (!out.empty())
          out += ' ';
        out += w.text;
        if (boxes)
          out += "@" + std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.w) +
                 "," + std::to_string(w.h);
      }
      std::puts(out.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read-image: %s\n", vellora::error_text(e).c_str());
    return 1;
  }
  return 0;
}
