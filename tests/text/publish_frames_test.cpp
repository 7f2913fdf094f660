// The frames of the text track, byte for byte, and how they map onto the track's groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "relay/model.hpp"
#include "text/publish/frames.hpp"

namespace vellora::text {
namespace {

// A quotation mark, a backslash, a tab and two other control characters.
const std::string kEscaped = std::string("a\"b\\c\td\x01") + "e\x1b";

TEST(TextFrames, EncodeByteForByte) {
  const std::vector<std::pair<TextFrame, std::string>> cases = {
      {TextContent{5031.25, 1920, 1080, {{{"File", 40, 12, 61, 18}, {"Edit", 110, 12, 52, 18}}}},
       R"({"t":5031.25,"size":[1920,1080],"lines":[[[40,12,61,18,"File"],[110,12,52,18,"Edit"]]]})"},
      {StaleMark{7512.0}, R"({"t":7512.0,"stale":true})"},
      {TextContent{0.0, 640, 480, {}}, R"({"t":0.0,"size":[640,480],"lines":[]})"},
      {TextContent{1234.567, 8, 8, {{{kEscaped, 1, 2, 3, 4}}}},
       R"({"t":1234.567,"size":[8,8],"lines":[[[1,2,3,4,"a\"b\\c\td\u0001e\u001b"]]]})"},
      // Non-ASCII text, the placeholder and the masking character, and DEL, go out unchanged.
      {TextContent{1.5, 8, 8, {{{"\u00e9\u2026\u2022\x7f", 0, 0, 1, 1}}}},
       "{\"t\":1.5,\"size\":[8,8],\"lines\":[[[0,0,1,1,\"\u00e9\u2026\u2022\x7f\"]]]}"},
      // Recognised text is outside input: a broken byte becomes U+FFFD rather than bad JSON.
      {TextContent{2.0, 8, 8, {{{"a\xffz", 0, 0, 1, 1}}}},
       "{\"t\":2.0,\"size\":[8,8],\"lines\":[[[0,0,1,1,\"a\uFFFDz\"]]]}"},
  };
  for (const auto& [frame, bytes] : cases)
    EXPECT_EQ(encode_text_frame(frame), bytes);
}

std::string read_group(const std::shared_ptr<relay::TrackState>& track, uint64_t sequence,
                       size_t* frames) {
  EXPECT_TRUE(track->latest);
  EXPECT_EQ(track->latest->sequence, sequence);
  EXPECT_TRUE(track->latest->finished);
  *frames = track->latest->frames.size();
  const auto& first = *track->latest->frames.front();
  return std::string(first.begin(), first.end());
}

TEST(TextFrames, EachFrameIsAGroupOfItsOwnAndAFailedWriteKeepsTheCounter) {
  auto state = std::make_shared<relay::TrackState>();
  state->name = "text.json";
  relay::TrackProducer track(state);
  uint64_t next = 3;
  size_t frames = 0;

  write_text_frame(track, next, StaleMark{1.0});
  EXPECT_EQ(read_group(state, 3, &frames), R"({"t":1.0,"stale":true})");
  EXPECT_EQ(frames, 1u);
  write_text_frame(track, next, TextContent{2.0, 4, 4, {}});
  EXPECT_EQ(read_group(state, 4, &frames), R"({"t":2.0,"size":[4,4],"lines":[]})");
  EXPECT_EQ(frames, 1u);
  EXPECT_EQ(next, 5u);

  track.close();
  EXPECT_THROW(write_text_frame(track, next, StaleMark{3.0}), Error);
  EXPECT_EQ(next, 5u);
}

}  // namespace
}  // namespace vellora::text
