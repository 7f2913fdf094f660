#pragma once
// The frames of a screen's "text.json" track: the screen's whole text with the size its boxes
// refer to, or a mark that the last text is out of date. Each frame goes out as a group of its
// own, numbered 0, 1, 2, ... in the order written.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "reading/types.hpp"
#include "relay/model.hpp"

namespace vellora::text {

// The complete text of the screen image taken at `t` (milliseconds of stream time).
struct TextContent {
  double t = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<reading::TextLine> lines;
};

// The screen changed greatly since its text was last brought up to date.
struct StaleMark {
  double t = 0;
};

using TextFrame = std::variant<TextContent, StaleMark>;

// {"t":T,"size":[W,H],"lines":[[[x,y,w,h,"text"],...],...]} or {"t":T,"stale":true}: compact,
// keys in that order, t always with a fraction.
std::string encode_text_frame(const TextFrame& frame);

// Writes the frame as the only frame of group `next_group`, then advances it; on a failure of the
// track (closed, say) throws the client's error and leaves `next_group` as it was.
void write_text_frame(relay::TrackProducer& track, uint64_t& next_group, const TextFrame& frame);

}  // namespace vellora::text
