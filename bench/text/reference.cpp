/*
 * Reads words and their boxes from a grey picture with a Tesseract engine that the reader owns for
 * its whole life. The constructor loads the language data once, read() enlarges the picture,
 * recognises it and walks the result word by word, and the destructor ends the engine. Each read()
 * replaces the engine's picture and results, so a reader must not be shared by threads reading at
 * once.
 */
#include "reference.hpp"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <stdexcept>

#include "platform/ocr/tesseract.hpp"
#include "reading/ocr/image.hpp"

namespace vellora::reading::bench {

struct ReferenceReader::Engine {
  tesseract::TessBaseAPI api;
};

ReferenceReader::ReferenceReader() : engine_(std::make_unique<Engine>()) {
  // With no active parallel levels, OpenMP regions run on the calling thread alone, which
  // per-thread processor time depends on.
  omp_set_max_active_levels(0);
  if (engine_->api.Init(platform::ocr::system_data_folder().c_str(), "eng") != 0)
    throw std::runtime_error("no English language data");
  engine_->api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
}

ReferenceReader::~ReferenceReader() {
  engine_->api.End();
}

std::vector<TextLine> ReferenceReader::read(const GreyImage& image) {
  auto big = enlarge_twice(image.data(), image.width, image.height);
  auto& api = engine_->api;
  // One byte per pixel, with rows packed at twice the original width.
  api.SetImage(big.data(), int(2 * image.width), int(2 * image.height), 1, int(2 * image.width));
  if (api.Recognize(nullptr) != 0)
    throw std::runtime_error("reference reading failed");
  std::vector<TextLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      // In a do-while loop, continue still runs the Next() condition, so an empty word is skipped
      // without stalling the walk.
      if (it->Empty(tesseract::RIL_WORD))
        continue;
      // The second test covers a line whose first word was empty and skipped: without it, back()
      // would be called on an empty vector.
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || lines.empty())
        lines.emplace_back();
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      int l = 0, t = 0, r = 0, b = 0;
      it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b);
      // Halving undoes the enlargement, rounding down: l = 101 and r = 150 give x 50 and width 24.
      lines.back().push_back(TextWord{text ? text.get() : "", uint32_t(l / 2), uint32_t(t / 2),
                                      uint32_t((r - l) / 2), uint32_t((b - t) / 2)});
    } while (it->Next(tesseract::RIL_WORD));
  }
  api.Clear();
  return lines;
}

}  // namespace vellora::reading::bench
