/*
 * Merges rows before marking gaps, because the gap search needs each line's words in x order.
 */
#include "reading/rebuild/read_image.hpp"

#include "reading/rebuild/gaps.hpp"
#include "reading/rebuild/rows.hpp"

namespace vellora::reading {

std::vector<TextLine> read_image(ReadingEngine& engine, const GreyImage& image) {
  return insert_gap_placeholders(merge_rows(recognize(engine, image)), image, 0.35);
}

}  // namespace vellora::reading
