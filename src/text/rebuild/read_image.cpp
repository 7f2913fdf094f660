/*
 * Chains three steps, of which the last needs both the finished rows and the image they came from.
 */
#include "text/rebuild/read_image.hpp"

#include "text/rebuild/gaps.hpp"
#include "text/rebuild/rows.hpp"

namespace vellora::text {

std::vector<TextLine> read_image(ReadingEngine& engine, const GreyImage& image) {
  return insert_gap_placeholders(merge_rows(recognize(engine, image)), image, 0.35);
}

}  // namespace vellora::text
