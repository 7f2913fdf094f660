/*
 * Encodes a text frame as compact JSON and sends it as one relay group. The variant's type picks
 * the JSON shape, and the caller's counter numbers the group, so the caller must pass the same
 * counter for every frame of a track.
 */
#include "text/publish/frames.hpp"

#include "base/json.hpp"
#include "base/overloaded.hpp"

namespace vellora::text {

namespace {

// The fields have no keys, so their order is the format itself.
json::Value word_json(const reading::TextWord& word) {
  return json::Value::array({word.x, word.y, word.w, word.h, word.text});
}

json::Value lines_json(const std::vector<reading::TextLine>& lines) {
  json::Array out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    json::Array words;
    words.reserve(line.size());
    for (const auto& word : line)
      words.push_back(word_json(word));
    out.emplace_back(std::move(words));
  }
  return json::Value(std::move(out));
}

}  // namespace

std::string encode_text_frame(const TextFrame& frame) {
  return std::visit(
      Overloaded{
          [](const TextContent& text) {
            return json::write(
                json::Value::object({{"t", text.t},
                                     {"size", json::Value::array({text.width, text.height})},
                                     {"lines", lines_json(text.lines)}}));
          },
          [](const StaleMark& stale) {
            return json::write(json::Value::object({{"t", stale.t}, {"stale", true}}));
          },
      },
      frame);
}

// The counter moves only after finish() returned: with groups 0 and 1 written, a failure in the
// third leaves it at 2, and the next frame tries 2 again.
void write_text_frame(relay::TrackProducer& track, uint64_t& next_group, const TextFrame& frame) {
  relay::GroupProducer group = track.create_group(next_group);
  const std::string bytes = encode_text_frame(frame);
  try {
    group.write_frame(transport::Bytes(bytes.begin(), bytes.end()));
    group.finish();
  } catch (...) {
    // A group without its frame is no frame: viewers must not take it for an empty text.
    group.abort("text frame not written");
    throw;
  }
  ++next_group;
}

}  // namespace vellora::text
