#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "base/log.hpp"
#include "platform/ocr/fake.hpp"
#include "reading/pool/pool.hpp"
#include "redact/jobs/jobs.hpp"
#include "redact/mask.hpp"
#include "secrets/fixtures.hpp"
#include "secrets/patterns.hpp"

namespace vellora::redact {
namespace {

using secrets::SecretHit;
using secrets::fixtures::cat;
using secrets::fixtures::grid;
using secrets::fixtures::word;

const std::string kToken = cat({"gh", "p_", "Q7vR2mX9pL4sK8nB3tW6"});

TEST(HitRect, CoversTheHitsShareOfTheBoxWithMargins) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  struct Case {
    reading::TextWord word;
    SecretHit hit;
    Rect rect;
  };
  const Case cases[] = {
      // 10 pixels a character: margins of 6 across and 4 down.
      {reading::TextWord{"abcd", 100, 50, 40, 16}, {0, 0, 1, 3}, {104, 46, 32, 24}},
      // The whole word: from x - 6 to x + w + 6.
      {reading::TextWord{"abcd", 100, 50, 40, 16}, {0, 0, 0, 4}, {94, 46, 52, 24}},
      // At the image's edge the box starts at 0 and keeps its right and bottom edges.
      {reading::TextWord{"abcd", 3, 1, 40, 16}, {0, 0, 0, 2}, {0, 0, 29, 21}},
      // Narrow and low words still get 2 pixels of margin.
      {reading::TextWord{"abcdefghij", 10, 10, 10, 4}, {0, 0, 2, 3}, {10, 8, 5, 8}},
      // Empty text counts as one character.
      {reading::TextWord{"", 20, 20, 8, 8}, {0, 0, 0, 0}, {15, 18, 10, 12}},
      // Characters, not bytes.
      {reading::TextWord{"\u00e9\u00e9\u00e9\u00e9", 100, 50, 40, 16},
       {0, 0, 1, 3},
       {104, 46, 32, 24}},
      // Beyond the range of the coordinates: limited, never wrapped.
      {reading::TextWord{"ab", 0, 0, kMax, kMax}, {0, 0, 0, 2}, {0, 0, kMax, kMax}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hit_rect(c.word, c.hit), c.rect) << c.word.text;
}

TEST(MaskSecrets, ReplacesEachHitWithEightBulletsAndKeepsBoxes) {
  std::vector<reading::TextLine> lines = {
      {word("TOKEN=" + kToken, 0, 300), word("visible", 310, 70)},
      {word("https://h.example/?token=abcd1234&pwd=efgh5678", 0, 460)},
  };
  const auto before = lines;
  const auto rects = mask_secrets(lines);
  const std::string mask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
  EXPECT_EQ(lines[0][0].text, "TOKEN=" + mask);
  EXPECT_EQ(lines[0][1].text, "visible");
  EXPECT_EQ(lines[1][0].text, "https://h.example/?token=" + mask + "&pwd=" + mask);
  // One rectangle per hit, from the unmasked words.
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0], hit_rect(before[0][0], {0, 0, 6, 30}));
  EXPECT_EQ(rects[1], hit_rect(before[1][0], {1, 0, 25, 33}));
  EXPECT_EQ(rects[2], hit_rect(before[1][0], {1, 0, 38, 46}));
  for (size_t l = 0; l < lines.size(); ++l) {
    for (size_t w = 0; w < lines[l].size(); ++w) {
      EXPECT_EQ(lines[l][w].x, before[l][w].x);
      EXPECT_EQ(lines[l][w].w, before[l][w].w);
    }
  }
}

TEST(MaskSecrets, OneMaskWhateverTheLength) {
  // A three-character fragment taken in beside a token and a forty-character token.
  const std::string long_token = cat({"gh", "p_", "Q7vR2mX9pL4sK8nB3tW6", "a1B2c3D4e5F6g7H8i9J0"});
  ASSERT_EQ(long_token.size(), 44u);
  std::vector<reading::TextLine> lines = {{word(kToken, 0, 240), word("xY9", 245, 30)},
                                          {word(long_token, 0, 440)}};
  const auto rects = mask_secrets(lines);
  EXPECT_EQ(rects.size(), 3u);
  EXPECT_EQ(lines[0][1].text, kMask);
  EXPECT_EQ(lines[1][0].text, kMask);
  EXPECT_EQ(lines[0][0].text, kMask);
}

// A search that the engine gives up on (here: a match limit lowered on purpose) hides the word
// it searched, both in the text and as a box in the picture; words whose searches finished stay
// as they were. The second line's words are too short for any search of a word, but the search
// for key blocks, which runs over the whole line, fails there: all of the line is hidden.
TEST(MaskSecrets, AWordWhoseSearchFailsIsHidden) {
  struct LowLimit {
    LowLimit() { secrets::set_match_limit_for_tests(1); }
    ~LowLimit() { secrets::set_match_limit_for_tests(0); }
  };
  const std::vector<reading::TextLine> plain = {
      {word("hello", 0, 50), word("42", 60, 20)},
      {word("be", 0, 20), word("go", 30, 20), word("pr", 60, 20), word("iv", 90, 20),
       word("at", 120, 20), word("ek", 150, 20), word("ey", 180, 20)},
  };
  std::vector<reading::TextLine> lines = plain;
  EXPECT_TRUE(mask_secrets(lines).empty()) << "no secret at the normal limit";
  EXPECT_EQ(lines, plain);

  const LowLimit low;
  secrets::Groups g;
  ASSERT_EQ(secrets::PatternSet::provider_prefixes().search("hello", 0, g),
            secrets::SearchResult::error);
  ASSERT_EQ(secrets::PatternSet::key_begin().search("be go pr iv at ek ey", 0, g),
            secrets::SearchResult::error);
  const auto rects = mask_secrets(lines);
  EXPECT_EQ(lines[0][0].text, kMask);
  EXPECT_EQ(lines[0][1].text, "42");
  std::vector<Rect> expected = {hit_rect(plain[0][0], {0, 0, 0, 5})};
  for (uint64_t w = 0; w < plain[1].size(); ++w) {
    EXPECT_EQ(lines[1][w].text, kMask) << w;
    expected.push_back(hit_rect(plain[1][w], {1, w, 0, 2}));
  }
  EXPECT_EQ(rects, expected);
}

// Reading a screen for redaction logs as it goes (each reading at debug, a failed one as a
// warning through the stage); with every level on, none of what was read reaches the log.
TEST(MaskSecrets, NoSecretReachesTheLog) {
  setenv("SPDLOG_LEVEL", "debug", 1);
  setenv("NO_COLOR", "1", 1);
  log::install_once();
  const std::string secrets[] = {"hunter22", "abcdefgh", kToken};
  reading::PoolWork work;
  work.open_engine = [&secrets] {
    auto fake = std::make_unique<platform::ocr::FakeRecognizer>(4096);
    using platform::ocr::Line;
    using platform::ocr::Word;
    fake->script(std::vector<Line>{
        Line{{Word{"password:", {20, 10, 60, 20}}, Word{secrets[0], {90, 10, 60, 20}},
              Word{"Bearer", {160, 10, 40, 20}}, Word{secrets[1], {210, 10, 60, 20}}}},
        Line{{Word{"TOKEN=" + secrets[2], {20, 70, 260, 20}}}}});
    fake->script(Error("Tesseract failed to read the image"));
    return reading::ReadingEngine{std::move(fake), 4096};
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    reading::ReadingPool pool = reading::start_reading_pool(1, work);
    auto replies = std::make_shared<ReplyInbox>();
    const FrameCopy frame{std::make_shared<const std::vector<uint8_t>>(200 * 60 * 3 / 2, 230), 200,
                          60};
    for (uint64_t serial : {1u, 2u})
      ASSERT_TRUE(submit_redaction_job(pool, {replies, frame, {0, 0, 200, 60}, serial, 0}));
    std::vector<RedactionReply> got;
    for (int i = 0; i < 500 && got.size() < 2; ++i) {
      if (auto reply = replies->try_next())
        got.push_back(std::move(*reply));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(got.size(), 2u);
    const auto* read = std::get_if<RedactionReading>(&got[0].outcome);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->rects.size(), 3u) << "every secret was found and masked";
    ASSERT_NE(std::get_if<Error>(&got[1].outcome), nullptr);
  }
  const std::string out =
      testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find(" read "), std::string::npos) << "the readings were logged: " << out;
  for (const std::string& secret : secrets)
    EXPECT_EQ(out.find(secret), std::string::npos) << "a secret was written out";
}

}  // namespace
}  // namespace vellora::redact
