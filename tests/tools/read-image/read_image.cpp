// Reads a PNG or PGM image the way a screen region is read, over the whole image with Tesseract,
// and prints one line of text per rebuilt line (words separated by spaces); with --boxes every
// word is followed by its box as @x,y,w,h, and with --confidence by the recogniser's confidence
// as %c. A colour image is read as the capture hands a screen over: BT.709 I420, chroma included,
// so that text set apart from its background by colour alone reads as it does live.
#include <leptonica/allheaders.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "gpu/bgra_to_i420.hpp"
#include "platform/ocr/tesseract.hpp"
#include "reading/read/region.hpp"

namespace {

void usage(std::FILE* to) {
  std::fputs(
      "usage: read-image [--boxes] [--confidence] FILE\n"
      "Reads the text of a PNG or PGM image and prints one line per line of text.\n",
      to);
}

struct PixDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// The image as the reading sees it: 8-bit luma, rows back to back, and for a colour image the
// two chroma planes beside it (the picture cut to even sides, as the capture's are).
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> planes;
  bool colour = false;

  vellora::reading::PictureView view() const {
    const uint8_t* y = planes.data();
    if (!colour)
      return {y, width};
    const size_t luma = size_t(width) * height, chroma = luma / 4;
    return {y, width, y + luma, y + luma + chroma, width / 2};
  }
};

PixPtr read_pix(const char* path) {
  PixPtr pix(pixRead(path));
  if (!pix)
    throw vellora::Error("couldn't read " + std::string(path) + " as a PNG or PGM image");
  return pix;
}

Picture load_colour(PIX* pix) {
  Picture p;
  p.width = uint32_t(pixGetWidth(pix)) & ~1u;
  p.height = uint32_t(pixGetHeight(pix)) & ~1u;
  if (p.width == 0 || p.height == 0)
    throw vellora::Error("the image is too small to read in colour");
  std::vector<uint8_t> bgra(size_t(p.width) * p.height * 4);
  for (uint32_t y = 0; y < p.height; ++y) {
    const l_uint32* row = pixGetData(pix) + size_t(y) * pixGetWpl(pix);
    for (uint32_t x = 0; x < p.width; ++x) {
      l_int32 r = 0, g = 0, b = 0;
      extractRGBValues(row[x], &r, &g, &b);
      uint8_t* out = &bgra[(size_t(y) * p.width + x) * 4];
      out[0] = uint8_t(b), out[1] = uint8_t(g), out[2] = uint8_t(r), out[3] = 255;
    }
  }
  p.planes.resize(size_t(p.width) * p.height * 3 / 2);
  uint8_t* y = p.planes.data();
  const size_t luma = size_t(p.width) * p.height;
  vellora::gpu::bgra_to_i420(bgra.data(), p.width * 4, p.width, p.height,
                             vellora::ColourSpace::bt709, {y, y + luma, y + luma + luma / 4});
  p.colour = true;
  return p;
}

Picture load(const char* path) {
  PixPtr pix = read_pix(path);
  if (pixGetDepth(pix.get()) == 32)
    return load_colour(pix.get());
  PixPtr grey(pixConvertTo8(pix.get(), 0));
  if (!grey)
    throw vellora::Error("couldn't turn " + std::string(path) + " into grey levels");
  Picture p;
  p.width = uint32_t(pixGetWidth(grey.get()));
  p.height = uint32_t(pixGetHeight(grey.get()));
  p.planes.resize(size_t(p.width) * p.height);
  for (uint32_t y = 0; y < p.height; ++y) {
    const l_uint32* row = pixGetData(grey.get()) + size_t(y) * pixGetWpl(grey.get());
    for (uint32_t x = 0; x < p.width; ++x)
      p.planes[size_t(y) * p.width + x] = uint8_t(GET_DATA_BYTE(row, x));
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  bool boxes = false, confidence = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    }
    if (arg == "--boxes") {
      boxes = true;
    } else if (arg == "--confidence") {
      confidence = true;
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
    const Picture picture = load(path);
    auto engine =
        vellora::reading::new_ocr_engine([] { return vellora::platform::ocr::open_tesseract(); });
    auto reading = vellora::reading::read_region(
        engine, picture.view(), vellora::Rect{0, 0, picture.width, picture.height});
    for (const auto& line : reading.lines) {
      std::string out;
      for (const auto& w : line) {
        if (!out.empty())
          out += ' ';
        out += w.text;
        if (boxes)
          out += "@" + std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.w) +
                 "," + std::to_string(w.h);
        if (confidence)
          out += "%" + std::to_string(int(w.confidence));
      }
      std::puts(out.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read-image: %s\n", vellora::error_text(e).c_str());
    return 1;
  }
  return 0;
}
