// A word that runs up to the edge of a window lying over the rest of its line: the edge is told
// from a text cursor or a glyph beside the word, and the piece of a token it leaves visible is
// covered although no key name or whole token is in sight.
#include <gtest/gtest.h>

#include "platform/ocr/fake.hpp"
#include "redact/mask.hpp"
#include "redact/reading/reading.hpp"

namespace vellora::redact::cut_word_cases {
namespace {

using platform::ocr::FakeRecognizer;
using platform::ocr::Line;
using platform::ocr::Word;
using platform::ocr::WordBox;

constexpr uint32_t W = 240, H = 64;
constexpr uint8_t kPaper = 236;
// The word's box: rows 24..38, columns 60..169.
const Rect kWord{60, 24, 110, 15};

struct Column {
  uint32_t x, y0, y1;
  uint8_t level;
};

std::vector<uint8_t> picture(const std::vector<Column>& columns) {
  std::vector<uint8_t> pixels(size_t(W) * H * 3 / 2, 128);
  std::fill_n(pixels.begin(), size_t(W) * H, kPaper);
  for (const Column& c : columns)
    for (uint32_t y = c.y0; y < c.y1; ++y)
      pixels[size_t(y) * W + c.x] = c.level;
  return pixels;
}

TEST(WindowEdgeBeside, AnEdgeIsStraightAndTallerThanTheLine) {
  struct Case {
    const char* what;
    std::vector<Column> columns;
    std::optional<secrets::CutSide> side;
  };
  const Case cases[] = {
      {"a window's border left of the word", {{52, 0, H, 150}}, secrets::CutSide::left},
      {"a dark window's side against the word's first glyph",
       {{58, 0, H, 20}, {59, 0, H, 20}, {60, 26, 36, 20}},
       secrets::CutSide::left},
      {"a window's border right of the word", {{176, 0, H, 150}}, secrets::CutSide::right},
      {"a text cursor one line tall", {{52, 22, 40, 20}, {53, 22, 40, 20}}, std::nullopt},
      {"a border two characters away", {{30, 0, H, 150}}, std::nullopt},
      {"a dotted column",
       [] {
         std::vector<Column> dots;
         for (uint32_t y = 0; y < H; y += 2)
           dots.push_back({52, y, y + 1, 20});
         return dots;
       }(),
       std::nullopt},
      {"nothing beside it", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> pixels = picture(c.columns);
    EXPECT_EQ(window_edge_beside(pixels.data(), W, H, kWord), c.side) << c.what;
  }
}

TEST(ReadForRedaction, APieceOfATokenAtAWindowsEdgeIsCoveredWithoutItsKeyName) {
  // 22 characters of a token, its key name and the rest under a window whose border runs at
  // column 52; the glyph the border cuts is read as a backslash.
  const std::string piece = "\\faMxEWFP3TJxepMMq6B7F";
  for (const bool border : {true, false}) {
    auto owned = std::make_unique<FakeRecognizer>(4096);
    FakeRecognizer* fake = owned.get();
    reading::ReadingEngine engine{std::move(owned), 4096};
    // The recogniser sees the region at twice its size.
    fake->script(std::vector<Line>{Line{{Word{piece, WordBox{2 * 6, 2 * 8, 2 * 116, 2 * 23}}}}});
    FrameCopy frame{std::make_shared<const std::vector<uint8_t>>(picture(
                        border ? std::vector<Column>{{52, 0, H, 150}} : std::vector<Column>{})),
                    W, H};
    const RedactionReading reading = read_for_redaction(engine, frame, Rect{54, 16, 180, 32});
    ASSERT_EQ(reading.lines.size(), 1u);
    ASSERT_EQ(reading.lines[0].size(), 1u);
    if (!border) {
      EXPECT_EQ(reading.lines[0][0].text, piece) << "a bare piece this short is no token";
      EXPECT_TRUE(reading.rects.empty());
      continue;
    }
    EXPECT_EQ(reading.lines[0][0].text, kMask);
    ASSERT_FALSE(reading.rects.empty());
    const Rect box = reading.rects[0];
    EXPECT_LE(box.x, 60u);
    EXPECT_GE(box.x + box.w, 170u);
    EXPECT_LE(box.y, 24u);
    EXPECT_GE(box.y + box.h, 39u);
  }
}

// The recogniser split the token at the edge into fragments a character apart; whether they are
// one piece is what the picture shows between them: glyphs set close, or a space.
TEST(ReadForRedaction, FragmentsAtAWindowsEdgeAreJoinedWhereNoSpacePartsThem) {
  constexpr uint32_t FW = 320;
  for (const bool space : {false, true}) {
    std::vector<uint8_t> pixels(size_t(FW) * H * 3 / 2, 128);
    std::fill_n(pixels.begin(), size_t(FW) * H, kPaper);
    for (uint32_t y = 0; y < H; ++y)
      pixels[size_t(y) * FW + 52] = 150;  // the covering window's border
    // Glyphs 6 columns wide, 4 apart, on rows 26..36; a space is 12 blank columns after "Wj".
    for (uint32_t y = 26; y < 37; ++y)
      for (uint32_t x = 60; x < 270; ++x)
        if (x % 10 < 6 && !(space && x >= 78 && x < 90))
          pixels[size_t(y) * FW + x] = 20;
    auto owned = std::make_unique<FakeRecognizer>(4096);
    FakeRecognizer* fake = owned.get();
    reading::ReadingEngine engine{std::move(owned), 4096};
    // Region coordinates, twice the size.
    fake->script(
        std::vector<Line>{Line{{Word{"Wj", WordBox{2 * 6, 2 * 9, 2 * 17, 2 * 12}},
                                Word{"yYEHpCkmCEt", WordBox{2 * 36, 2 * 9, 2 * 94, 2 * 12}},
                                Word{"sb4W4weLm", WordBox{2 * 136, 2 * 9, 2 * 80, 2 * 12}}}}});
    FrameCopy frame{std::make_shared<const std::vector<uint8_t>>(pixels), FW, H};
    const RedactionReading reading = read_for_redaction(engine, frame, Rect{54, 16, 260, 32});
    ASSERT_EQ(reading.lines.size(), 1u);
    ASSERT_EQ(reading.lines[0].size(), 3u);
    if (space) {
      EXPECT_EQ(reading.lines[0][0].text, "Wj") << "two characters alone are no piece to judge";
      continue;
    }
    for (const auto& w : reading.lines[0])
      EXPECT_EQ(w.text, kMask);
    EXPECT_EQ(reading.rects.size(), 3u);
  }
}

}  // namespace
}  // namespace vellora::redact::cut_word_cases
