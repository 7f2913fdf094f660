#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "platform/ocr/fake.hpp"
#include "reading/read/glyphs.hpp"
#include "reading/read/job.hpp"
#include "reading/read/normalize.hpp"
#include "reading/read/region.hpp"

namespace vellora::reading {
namespace {

using platform::ocr::FakeRecognizer;
using platform::ocr::Line;
using platform::ocr::Word;
using platform::ocr::WordBox;
using ::testing::ElementsAre;

TEST(NormalizeTiles, BackgroundTurnsWhiteAndInkDark) {
  // A uniform tile becomes all white; a tile of light strokes on dark turns dark on white.
  std::vector<uint8_t> image(64 * 32, 40);
  for (size_t y = 0; y < 32; ++y)
    image[y * 64 + 40] = 200;  // a light stroke in the second tile
  for (size_t y = 0; y < 32; ++y)
    image[y * 64 + 3] = 40;
  auto factor_two = image;
  normalize_tiles(factor_two.data(), 64, 32, 2.0f);
  EXPECT_EQ(factor_two[5], 255);
  EXPECT_EQ(factor_two[40], 0);  // |200 - 40| * 2 clamps at 255
  EXPECT_EQ(factor_two[41], 255);
  // With factor 1.0 the spread of 160 is stretched by 255/160 to the full range.
  auto stretched = image;
  normalize_tiles(stretched.data(), 64, 32, 1.0f);
  EXPECT_EQ(stretched[40], 0);

  // Differences of 30 and 31 at factor 2: 195 is not ink against 255, 193 is.
  std::vector<uint8_t> faint(32 * 32, 100);
  faint[0] = 130;
  faint[1] = 69;
  normalize_tiles(faint.data(), 32, 32, 2.0f);
  EXPECT_EQ(faint[0], 195);
  EXPECT_EQ(faint[1], 193);

  // Where strokes outnumber the background, the strokes turn white.
  std::vector<uint8_t> busy(4 * 4, 0);
  for (size_t i = 0; i < 6; ++i)
    busy[i] = 250;
  normalize_tiles(busy.data(), 4, 4, 2.0f);
  EXPECT_EQ(busy[0], 0);
  EXPECT_EQ(busy[15], 255);
}

// A page beside a border of another level, with text 4 pixels in: the page's own first columns
// lie nearer to the border's flat pixels than to the page's, yet they are page, never ink, while
// the text stays ink.
TEST(BackgroundDistance, APageBesideABorderHasNoSeamOfInkAndKeepsItsText) {
  struct Case {
    uint8_t border, page, text;
  };
  for (const Case& c : {Case{20, 235, 30}, Case{235, 20, 220}, Case{0, 255, 0}}) {
    constexpr size_t w = 96, h = 64, edge = 20;
    RegionPlanes planes;
    planes.width = w;
    planes.height = h;
    planes.y.assign(w * h, c.page);
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < edge; ++x)
        planes.y[y * w + x] = c.border;
      if (y >= 8 && y < 56)
        for (size_t x = edge + 4; x < 80; x += 2)
          planes.y[y * w + x] = c.text;
    }
    const std::vector<uint8_t> distance = background_distance(planes);
    for (size_t y = 8; y < 56; ++y) {
      for (size_t x = edge; x < edge + 4; ++x)
        ASSERT_LE(distance[y * w + x], 8)
            << "page at " << x << "," << y << ", border " << int(c.border);
      ASSERT_GE(distance[y * w + edge + 4], 150)
          << "text at row " << y << ", border " << int(c.border);
    }
  }
}

TEST(CropPlane, CopiesTheRectangleRowByRow) {
  std::vector<uint8_t> plane(5 * 4);
  for (size_t i = 0; i < plane.size(); ++i)
    plane[i] = uint8_t(i);
  EXPECT_THAT(crop_plane(plane.data(), 5, Rect{1, 2, 3, 2}), ElementsAre(11, 12, 13, 16, 17, 18));
  EXPECT_TRUE(crop_plane(plane.data(), 5, Rect{1, 1, 0, 3}).empty());
}

// A white band of `height` rows and `width` columns to draw strokes into (ink = 0).
struct Band {
  size_t width, height;
  std::vector<uint8_t> px;
  Band(size_t w, size_t h) : width(w), height(h), px(w * h, 255) {}
  void dot(size_t x, size_t y) { px[y * width + x] = 0; }
  std::vector<Glyph> backslashes() { return find_backslashes(px.data(), width, 0, height, 255); }
  std::vector<Glyph> underscores() { return find_underscores(px.data(), width, 0, height, 255); }
};

TEST(Backslashes, DiagonalStrokesDownToTheRight) {
  Band band(40, 10);
  for (size_t y = 0; y < 10; ++y)
    band.dot(2 + y / 2, y);  // 5 wide, runs of 1 moving right
  for (size_t y = 0; y < 10; ++y)
    band.dot(20, y);  // a vertical bar
  for (size_t y = 0; y < 10; ++y)
    band.dot(34 - y / 2, y);  // a slash
  auto found = band.backslashes();
  EXPECT_THAT(found, ElementsAre(Glyph{U'\\', 2, 0, 5, 10}));
  EXPECT_EQ(band.px[2], 255) << "erased";
  EXPECT_EQ(band.px[20], 0) << "the bar stays";

  // A 3 px wide component with runs of 1 can be one; a short one never is.
  Band narrow(10, 6);
  for (size_t y = 0; y < 6; ++y)
    narrow.dot(1 + y / 2, y);
  EXPECT_EQ(narrow.backslashes().size(), 1u);
  Band short_band(10, 20);
  for (size_t y = 0; y < 11; ++y)
    short_band.dot(1 + y / 2, y);  // 11 < 0.6 * 20
  EXPECT_TRUE(short_band.backslashes().empty());
}

TEST(Underscores, LongBottomRunsWithLittleInkAbove) {
  // Band of 20 rows: bottom 5 rows examined; 9 px is the shortest run taken (900 >= 900).
  Band band(60, 20);
  for (size_t x = 2; x < 11; ++x)
    band.dot(x, 17);
  for (size_t x = 2; x < 11; ++x)
    band.dot(x, 18);  // a second row: one glyph all the same
  for (size_t x = 20; x < 28; ++x)
    band.dot(x, 17);  // 8 px: too short
  for (size_t x = 40; x < 50; ++x)
    band.dot(x, 17);  // touching letters above over 3 of 10
  for (size_t x = 40; x < 43; ++x)
    band.dot(x, 16);
  EXPECT_THAT(band.underscores(), ElementsAre(Glyph{U'_', 2, 17, 9, 3}));

  Band taller(20, 21);
  for (size_t x = 2; x < 11; ++x)
    taller.dot(x, 19);
  EXPECT_TRUE(taller.underscores().empty());  // 900 < 945
}

std::vector<std::string> texts(const TextLine& line) {
  std::vector<std::string> out;
  for (const auto& w : line)
    out.push_back(w.text);
  return out;
}

TEST(SpliceGlyphs, BoxesOfTinyWordsNeverWrapAndStrokesStayBounded) {
  // A word 1 px wide with an underscore (low enough to be no prefix) starting 2 px left of its
  // right edge: the word's right edge moves left of the word, and the width must not wrap round.
  std::vector<TextLine> lines{{TextWord{"a", 10, 0, 1, 10}, TextWord{"b", 40, 0, 8, 10}}};
  splice_glyphs(lines, {Glyph{U'_', 8, 15, 1, 1}});
  ASSERT_EQ(lines[0].size(), 2u);
  EXPECT_EQ(lines[0][0].text, "a_");
  EXPECT_EQ(lines[0][0].w, 1u);
  // A long text in a 1 px box gives a character width of 1/30 px; a 20 px stroke is still at
  // most 20 underscores.
  const Glyph stroke{U'_', 0, 0, 20, 1};
  EXPECT_EQ(glyph_text({&stroke}, 1.0 / 30), std::string(20, '_'));
  EXPECT_EQ(glyph_text({&stroke}, 0.0), std::string(20, '_'));
}

TEST(GlyphText, UnderscoresCountCharacterWidths) {
  const Glyph narrow{U'_', 0, 0, 4, 1}, wide{U'_', 0, 0, 25, 1}, twenty{U'_', 0, 0, 20, 1};
  const Glyph slash{U'\\', 0, 0, 30, 9};
  EXPECT_EQ(glyph_text({&narrow}, 10), "_");
  EXPECT_EQ(glyph_text({&wide}, 10), "___");  // 2.5 rounds away from zero
  EXPECT_EQ(glyph_text({&twenty, &slash, &narrow}, 10), "__\\_");
  EXPECT_EQ(glyph_text({}, 10), "");
}

TEST(SpliceGlyphs, JoinsWordsAcrossAnUnderscore) {
  std::vector<TextLine> lines{{TextWord{"foo", 0, 0, 30, 10}, TextWord{"bar", 44, 0, 30, 10}}};
  splice_glyphs(lines, {Glyph{U'_', 32, 9, 10, 1}});
  ASSERT_EQ(lines[0].size(), 1u);
  EXPECT_EQ(lines[0][0], (TextWord{"foo_bar", 0, 0, 74, 10}));

  // Three words with an underscore in each gap become one in one pass.
  std::vector<TextLine> three{{TextWord{"a1b", 0, 0, 30, 10}, TextWord{"c2d", 44, 0, 30, 10},
                               TextWord{"e3f", 88, 0, 30, 10}}};
  splice_glyphs(three, {Glyph{U'_', 32, 9, 10, 1}, Glyph{U'_', 76, 9, 10, 1}});
  EXPECT_THAT(texts(three[0]), ElementsAre("a1b_c2d_e3f"));
}

TEST(SpliceGlyphs, FarGlyphsJoinTheNearerWordOrNone) {
  // One underscore near each word, a wide gap between: foo_ and _bar stay apart.
  std::vector<TextLine> lines{{TextWord{"foo", 0, 0, 30, 10}, TextWord{"bar", 100, 0, 30, 10}}};
  splice_glyphs(lines, {Glyph{U'_', 32, 9, 10, 1}, Glyph{U'_', 88, 9, 10, 1}});
  ASSERT_EQ(lines[0].size(), 2u);
  EXPECT_EQ(lines[0][0], (TextWord{"foo_", 0, 0, 42, 10}));
  EXPECT_EQ(lines[0][1], (TextWord{"_bar", 88, 0, 42, 10}));

  // A glyph more than a gap away from both is dropped.
  std::vector<TextLine> alone{{TextWord{"foo", 0, 0, 30, 10}, TextWord{"bar", 100, 0, 30, 10}}};
  splice_glyphs(alone, {Glyph{U'_', 60, 9, 10, 1}});
  EXPECT_THAT(texts(alone[0]), ElementsAre("foo", "bar"));
}

TEST(SpliceGlyphs, VerticalReachDependsOnTheKind) {
  // An underscore may sit up to half the pair's height below it; a backslash must overlap it.
  auto splice_one = [](Glyph g) {
    std::vector<TextLine> lines{{TextWord{"foo", 0, 10, 30, 10}, TextWord{"bar", 44, 10, 30, 10}}};
    splice_glyphs(lines, {g});
    return texts(lines[0]);
  };
  EXPECT_THAT(splice_one(Glyph{U'_', 32, 25, 10, 1}), ElementsAre("foo_bar"));
  EXPECT_THAT(splice_one(Glyph{U'_', 32, 26, 10, 1}), ElementsAre("foo", "bar"));
  EXPECT_THAT(splice_one(Glyph{U'\\', 32, 11, 10, 8}), ElementsAre("foo\\bar"));
  EXPECT_THAT(splice_one(Glyph{U'\\', 32, 20, 10, 8}), ElementsAre("foo", "bar"));
}

TEST(SpliceGlyphs, EndsOfALineTakePrefixesAndSuffixes) {
  // One word gets a backslash before it and two underscores after it.
  std::vector<TextLine> lines{{TextWord{"path", 20, 0, 40, 10}}};
  splice_glyphs(lines,
                {Glyph{U'\\', 12, 0, 6, 10}, Glyph{U'_', 62, 9, 10, 1}, Glyph{U'_', 73, 9, 10, 1}});
  EXPECT_EQ(lines[0][0], (TextWord{"\\path__", 12, 0, 71, 10}));

  // A word with empty text has its width as character width; a glyph between two lines close
  // to each other goes into both.
  std::vector<TextLine> two{{TextWord{"", 0, 0, 10, 10}}, {TextWord{"x", 0, 12, 10, 10}}};
  splice_glyphs(two, {Glyph{U'_', 12, 10, 10, 1}});
  EXPECT_EQ(two[0][0].text, "_");
  EXPECT_EQ(two[1][0].text, "x_");
}

GreyImage white(uint32_t w, uint32_t h) {
  return GreyImage{std::make_shared<const std::vector<uint8_t>>(size_t(w) * h, 255), 0, w, h};
}

ReadingEngine fake_engine(FakeRecognizer*& fake) {
  auto owned = std::make_unique<FakeRecognizer>(4096);
  fake = owned.get();
  return ReadingEngine{std::move(owned), 4096};
}

TEST(ReadRegion, ErasesStrokesFromTheReadingCopyAndSplicesThemBack) {
  // A 100 x 30 plane, region {10, 5, 80, 20}: an underscore drawn at region row 16, cols 30..44.
  std::vector<uint8_t> plane(100 * 30, 230);
  for (size_t x = 40; x < 55; ++x)
    plane[21 * 100 + x] = 20;
  for (size_t y = 10; y < 22; ++y)
    plane[y * 100 + 15] = 20;  // a letter-like bar
  for (size_t y = 10; y < 22; ++y)
    plane[y * 100 + 85] = 20;
  FakeRecognizer* fake = nullptr;
  auto engine = fake_engine(fake);
  // Enlarged twice (short ink): boxes come back halved.
  fake->script(std::vector<Line>{
      Line{{Word{"ab", WordBox{9, 10, 44, 24}}, Word{"cd", WordBox{91, 10, 60, 24}}}}});
  auto reading = read_region(engine, plane.data(), 100, Rect{10, 5, 80, 20});

  ASSERT_EQ(reading.glyphs.size(), 1u);
  EXPECT_EQ(reading.glyphs[0], (Glyph{U'_', 30, 16, 15, 1}));
  ASSERT_EQ(fake->seen().size(), 1u);
  EXPECT_EQ(reading.image.width, 80u);
  EXPECT_EQ(reading.image.at(35, 16), 255) << "the stroke is gone from what the recogniser saw";
  EXPECT_EQ(reading.image.at(5, 10), 0) << "the bar is dark on white";
  // "ab" (5..27, 11 px a character) and "cd" (from 46): the underscore between joins them.
  ASSERT_EQ(reading.lines.size(), 1u);
  EXPECT_THAT(texts(reading.lines[0]), ElementsAre("ab_cd"));
}

TEST(ReadRegion, ShortInkFindsNoGlyphsButIsStillRead) {
  // Five rows of ink at most: no band, no glyph, and the recogniser still gets the copy.
  std::vector<uint8_t> plane(60 * 20, 240);
  for (size_t x = 5; x < 50; ++x)
    for (size_t y = 8; y < 13; ++y)
      plane[y * 60 + x] = 10;
  FakeRecognizer* fake = nullptr;
  auto engine = fake_engine(fake);
  auto reading = read_region(engine, plane.data(), 60, Rect{0, 0, 60, 20});
  EXPECT_TRUE(reading.glyphs.empty());
  EXPECT_EQ(fake->seen().size(), 1u);
  EXPECT_TRUE(reading.lines.empty());
}

TEST(ReadRegion, RecogniserErrorsComeBackUnchanged) {
  FakeRecognizer* fake = nullptr;
  auto engine = fake_engine(fake);
  fake->script(Error("Tesseract failed to read the image"));
  std::vector<uint8_t> plane(40 * 10, 255);
  EXPECT_THROW(read_region(engine, plane.data(), 40, Rect{0, 0, 40, 10}), Error);
}

TEST(RereadRect, GrowsByEightWithinTheImage) {
  FakeRecognizer* fake = nullptr;
  auto engine = fake_engine(fake);
  auto reading = reread_rect(engine, white(100, 50), Rect{3, 2, 20, 10});
  EXPECT_EQ(reading.rect, (Rect{0, 0, 31, 20}));
  EXPECT_EQ(reading.image.width, 31u);
  EXPECT_EQ(reading.image.height, 20u);
  EXPECT_EQ(reread_rect(engine, white(100, 50), Rect{90, 40, 10, 10}).rect, (Rect{82, 32, 18, 18}));
}

// A region whose first reading leaves a placeholder: "abcde" at 0..50 and "fghij" at 150..200
// with character-like ink between them.
std::vector<uint8_t> gap_plane() {
  std::vector<uint8_t> plane(220 * 40, 255);
  for (uint32_t x = 70; x + 4 <= 130; x += 7)
    for (uint32_t y = 12; y < 20; ++y)
      for (uint32_t dx = 0; dx < 4; ++dx)
        plane[y * 220 + x + dx] = 0;
  return plane;
}

Line scale_two_line(std::vector<std::tuple<std::string, float, float, float, float>> words) {
  // Boxes in region pixels given for an image read at twice the size.
  Line line;
  for (auto& [t, x, y, w, h] : words)
    line.words.push_back(Word{t, WordBox{2 * x - 0.5f, 2 * y, 2 * w + 1, 2 * h}});
  return line;
}

TEST(TextJob, PlaceholdersAreReadAgainAndReplacedWhenWideEnough) {
  struct Case {
    float reread_width;  // of the single re-read word, placeholder 90 wide
    bool nested;         // the re-read holds a placeholder of its own
    bool replaced;
  };
  // The placeholder spans 55..145 (90 px): 63 px of words replace it, 62 do not.
  const Case cases[] = {{63, false, true}, {62, false, false}, {80, true, false}};
  for (const auto& c : cases) {
    FakeRecognizer* fake = nullptr;
    auto engine = fake_engine(fake);
    fake->script(
        std::vector<Line>{scale_two_line({{"abcde", 0, 12, 50, 8}, {"fghij", 150, 12, 50, 8}})});
    // The crop starts at x 47, y 4 (placeholder 55, 12 less 8).
    Line reread = scale_two_line({{"klmno", 13, 8, c.reread_width, 8}});
    if (c.nested)
      reread.words.push_back(Word{"\u2026", WordBox{200, 16, 20, 16}});
    fake->script(std::vector<Line>{reread});
    auto plane = gap_plane();
    auto lines = read_text_job(engine, plane.data(), 220, Rect{0, 0, 220, 40});
    ASSERT_EQ(fake->seen().size(), 2u);
    EXPECT_EQ(fake->seen()[1].width, 2 * 106u) << "placeholder plus 8 on each side, doubled";
    ASSERT_EQ(lines.size(), 1u);
    if (c.replaced) {
      EXPECT_THAT(texts(lines[0]), ElementsAre("abcde", "klmno", "fghij"));
      EXPECT_EQ(lines[0][1].x, 60u);
    } else {
      EXPECT_THAT(texts(lines[0]), ElementsAre("abcde", "\u2026", "fghij")) << c.reread_width;
    }
  }
}

TEST(TextJob, FailedRereadsKeepThePlaceholderAndBoxesMoveToTheFrame) {
  FakeRecognizer* fake = nullptr;
  auto engine = fake_engine(fake);
  fake->script(
      std::vector<Line>{scale_two_line({{"abcde", 0, 12, 50, 8}, {"fghij", 150, 12, 50, 8}})});
  fake->script(Error("Tesseract failed to read the image"));
  // The region sits at 30, 20 of a larger plane.
  std::vector<uint8_t> plane(300 * 80, 255);
  auto region_pixels = gap_plane();
  for (size_t y = 0; y < 40; ++y)
    std::copy_n(region_pixels.begin() + long(y * 220), 220,
                plane.begin() + long((y + 20) * 300 + 30));
  auto lines = read_text_job(engine, plane.data(), 300, Rect{30, 20, 220, 40});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(texts(lines[0]), ElementsAre("abcde", "\u2026", "fghij"));
  EXPECT_EQ(lines[0][0].x, 30u);
  EXPECT_EQ(lines[0][0].y, 32u);
  EXPECT_EQ(lines[0][1].x, 85u);

  auto words = words_without_placeholder(lines);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].get().text, "fghij");
  EXPECT_TRUE(words_without_placeholder({{TextWord{"\u2026"}}}).empty());
  EXPECT_EQ(words_without_placeholder({{TextWord{"\u2026x"}}}).size(), 1u);
}

}  // namespace
}  // namespace vellora::reading
