/*
 * Opens a recogniser and keeps its largest image side in the engine, which later serves both to
 * choose the scale and to refuse an image. recognize() takes the scale from reading_scale(), hands
 * the platform the original or the doubled pixels, and divides the returned boxes by that same
 * scale. Text and confidence pass through unchanged.
 */
#include "reading/ocr/engine.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "reading/ocr/image.hpp"
#include "reading/ocr/numeric.hpp"

namespace vellora::reading {
namespace {

constexpr std::string_view kTarget = log_targets::kTextOcr;

uint32_t to_pixels(float v, uint32_t scale) {
  return saturate_u32(std::round(v / float(scale)));
}

}  // namespace

ReadingEngine new_ocr_engine(const platform::ocr::OpenRecognizer& open) {
  std::unique_ptr<platform::ocr::Recognizer> ocr;
  try {
    ocr = open();
  } catch (const Error& e) {
    throw e.context(kNoLanguageText);
  }
  // A null recogniser has to stop here: the lines below and recognize() dereference it unchecked.
  if (!ocr)
    throw Error(kNoLanguageText);
  ReadingEngine engine{std::move(ocr), 0};
  engine.max_dimension = engine.ocr->max_image_dimension();
  if (log::enabled(log::Level::info, kTarget))
    log::info(kTarget, "text recognition ready", {{"language", engine.ocr->language_tag()}});
  return engine;
}

uint32_t reading_scale(const GreyImage& image, uint32_t max_dimension) {
  const uint64_t w = image.width, h = image.height;
  // The sides are 64-bit, so doubling cannot wrap. An image already over the limit also gets 1 and
  // is refused in recognize().
  if (2 * w > max_dimension || 2 * h > max_dimension)
    return 1;
  uint8_t bg = background_level(image.data(), size_t(w * h));
  auto runs = ink_row_runs(image.data(), w, h, bg);
  if (runs.empty())
    return 2;
  std::vector<size_t> heights;
  for (auto [start, end] : runs)
    heights.push_back(end - start);
  std::stable_sort(heights.begin(), heights.end());
  // Lower quartile: sorted heights 10, 10, 30, 30 give index 1, so 10 and scale 2; 10, 30, 30, 30
  // give 30 and scale 1.
  return heights[heights.size() / 4] < 24 ? 2 : 1;
}

std::vector<TextLine> recognize(ReadingEngine& engine, const GreyImage& image) {
  const uint32_t scale = reading_scale(image, engine.max_dimension);
  const uint64_t W = uint64_t(scale) * image.width, H = uint64_t(scale) * image.height;
  if (W > engine.max_dimension || H > engine.max_dimension)
    throw Error(fmt::format("{}x{} is larger than text recognition takes", W, H));

  std::vector<uint8_t> enlarged;
  const uint8_t* pixels = image.data();
  if (scale == 2) {
    enlarged = enlarge_twice(image.data(), image.width, image.height);
    pixels = enlarged.data();
  }
  auto platform_lines = engine.ocr->recognize(pixels, uint32_t(W), uint32_t(H));

  // Enlarged pixel centres sit half a pixel right of where a plain halving puts them.
  const float o = scale == 2 ? 0.5f : 0.0f;
  std::vector<TextLine> lines;
  for (auto& platform_line : platform_lines) {
    // Lines without words are dropped, so each returned line holds at least one.
    if (platform_line.words.empty())
      continue;
    TextLine line;
    for (auto& word : platform_line.words) {
      const auto& b = word.box;
      TextWord out;
      out.text = std::move(word.text);
      // At scale 2, x 9 and width 21 become round(9.5 / 2) = 5 and (21 - 1) / 2 = 10.
      out.x = to_pixels(std::max(b.x + o, 0.0f), scale);
      out.y = to_pixels(std::max(b.y, 0.0f), scale);
      // A box that shrinks to nothing, such as one enlarged pixel wide, still covers one pixel.
      out.w = std::max(to_pixels(std::max(b.w - 2 * o, 0.0f), scale), 1u);
      out.h = std::max(to_pixels(std::max(b.h, 0.0f), scale), 1u);
      out.confidence = word.confidence;
      line.push_back(std::move(out));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace vellora::reading
