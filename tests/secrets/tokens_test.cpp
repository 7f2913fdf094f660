#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "secrets/families.hpp"

namespace vellora::secrets {
namespace {

using fixtures::cat;
using fixtures::grid;
using fixtures::grid_line;
using fixtures::hidden;
using fixtures::word;

constexpr std::string_view kBody = "Q7vR2mX9pL4sK8nB3tW6";  // letters of both cases and digits
constexpr std::string_view kHex = "0f3a9c2e7b1d4f6a8c0e";

std::vector<std::string> provider_hits(const std::string& text) {
  const reading::TextLine words{word(text, 0, 100)};
  detail::Hits hits;
  detail::provider_step(0, words, 0, hits);
  return fixtures::hidden_texts({words}, detail::sort_and_merge(hits));
}

TEST(ProviderTokens, EachFormatAndItsLookAlikes) {
  struct Case {
    std::string text;
    std::vector<std::string> hidden;
  };
  const std::string sk = cat({"sk", "-proj", kBody});
  const std::string stripe = cat({"sk", "_live_", kBody});
  const std::string gh = cat({"gh", "p_", kBody});
  const std::string aws = cat({"AK", "IA", "Q7VR2MX9PL4SK8NB"});
  const std::string jwt =
      cat({"ey", "JhbGciOiJIUzI1NiJ9", ".", "eyJzdWIiOiIxMjM0In0", ".", "sig_ab-1234"});
  const std::string sendgrid = cat({"SG", ".", kBody, "xy", ".", kBody, kBody});
  const Case cases[] = {
      {sk, {sk}},
      {cat({"sk", "-", kBody.substr(0, 11)}), {}},  // body too short
      {stripe, {stripe}},
      {cat({"rk", "_test_", kBody}), {cat({"rk", "_test_", kBody})}},
      {cat({"sk", "_1ive_", kBody}), {cat({"sk", "_1ive_", kBody})}},  // 1 read for l
      {cat({"sk", "_Iive_", kBody}), {cat({"sk", "_Iive_", kBody})}},  // I read for l
      {cat({"sk", "_Live_", kBody}), {}},
      {gh, {gh}},
      {cat({"gh", "s_", kBody}), {cat({"gh", "s_", kBody})}},
      {cat({"gh", "x_", kBody}), {}},
      {cat({"gh", "p_", kBody.substr(0, 11)}), {}},
      {cat({"github", "_pat_", "11AB_", kBody}), {cat({"github", "_pat_", "11AB_", kBody})}},
      {cat({"gl", "pat-", kBody}), {cat({"gl", "pat-", kBody})}},
      {cat({"xo", "xb-", "1234567890-", kBody}), {cat({"xo", "xb-", "1234567890-", kBody})}},
      {cat({"xo", "xz-", "1234567890-", kBody}), {}},
      {aws, {aws}},
      {cat({"AS", "IA", "Q7VR2MX9PL4SK8NB"}), {cat({"AS", "IA", "Q7VR2MX9PL4SK8NB"})}},
      {cat({"AK", "IA", "q7vr2mx9pl4sk8nb"}), {}},  // lower case body
      {cat({"AI", "za", "Sy", kBody}), {cat({"AI", "za", "Sy", kBody})}},
      {cat({"ya", "29.", kBody}), {cat({"ya", "29.", kBody})}},
      {cat({"np", "m_", kBody}), {cat({"np", "m_", kBody})}},
      {cat({"py", "pi-", "AgEIcHlwaS5vcmc", kBody}),
       {cat({"py", "pi-", "AgEIcHlwaS5vcmc", kBody})}},
      {cat({"h", "f_", kBody}), {cat({"h", "f_", kBody})}},
      {cat({"do", "p_v1_", kHex}), {cat({"do", "p_v1_", kHex})}},
      {cat({"do", "p_v1_", "0F3A9C2E7B1D4F6A"}), {}},  // upper-case hexadecimal
      {cat({"shp", "at_", kHex}), {cat({"shp", "at_", kHex})}},
      {cat({"shp", "ss_", "0F3A9C2E7B1D4f6a"}), {cat({"shp", "ss_", "0F3A9C2E7B1D4f6a"})}},
      {cat({"shp", "xx_", kHex}), {}},
      {sendgrid, {sendgrid}},
      {cat({"SG", ".", kBody, ".", "short"}), {}},
      {jwt, {jwt}},
      {cat({"ey", "Jshort", ".", kBody, ".", kBody}), {}},
      // Found inside a longer word, and more than one per word.
      {cat({"TOKEN=\"", gh, "\";"}), {gh}},
      {cat({gh, ",", aws}), {gh, aws}},
      // Overlapping matches of two formats become one hit.
      {cat({"sk", "-", "h", "f_", kBody}), {cat({"sk", "-", "h", "f_", kBody})}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(provider_hits(c.text), c.hidden) << c.text;
}

TEST(KeyBlocks, HideTheLinesBetweenTheMarkers) {
  const std::string begin = cat({"-----BEGIN RSA ", "PRIVATE KEY-----"});
  const std::string end = cat({"-----END RSA ", "PRIVATE KEY-----"});
  const auto lines =
      grid({begin, "MIIEow IBAAKCAQ", "", "Zm9vYmFy", "YmF6cXV4", end, "password = hunter22"});
  EXPECT_EQ(hidden(lines),
            (std::vector<std::string>{"MIIEow", "IBAAKCAQ", "Zm9vYmFy", "YmF6cXV4", "hunter22"}));
}

TEST(KeyBlocks, AnUnclosedBlockHidesEveryFollowingLine) {
  const auto lines = grid({"plain text", cat({"begin openssh ", "privatekey"}), "abc def", "ghi"});
  EXPECT_EQ(hidden(lines), (std::vector<std::string>{"abc", "def", "ghi"}));
  // Only the begin marker: nothing of its own line is hidden.
  EXPECT_TRUE(hidden(grid({cat({"BEGIN EC ", "PRIVATE KEY"})})).empty());
}

TEST(KeyBlocks, AKeyOnOneLineHidesWhatStandsBetweenItsMarkers) {
  const std::string key = cat({"\"-----BEGIN ", "PRIVATE KEY-----\\nMIIEv",
                               "QIBADANBgkq\\nhkiG9w0B", "\\n-----END ", "PRIVATE KEY-----\\n\","});
  const auto lines = grid(
      {cat({"\"private_key\": ", key}), "\"client_id\": \"1234\"", "\"private_key_id\": \"abc\""});
  const auto got = hidden(lines);
  // Words: "private_key":, "-----BEGIN, PRIVATE, KEY-----\nMIIEvQIBADANBgkq\nhkiG9w0B\n-----END,
  // PRIVATE, KEY-----\n",
  EXPECT_EQ(got, (std::vector<std::string>{"\\nMIIEvQIBADANBgkq\\nhkiG9w0B\\n"}));
  // The block ended on its own line: the following lines are examined, not hidden.
  const auto after =
      grid({cat({"-----BEGIN ", "PRIVATE KEY----- abc -----END ", "PRIVATE KEY-----"}),
            "password: hunter22", "visible words"});
  // The end marker's word is close enough to the hidden word before it to count as a fragment.
  EXPECT_EQ(hidden(after), (std::vector<std::string>{"abc", "-----END", "hunter22"}));
  EXPECT_TRUE(hidden(grid({cat({"BEGIN ", "PRIVATE KEY-----END ", "PRIVATE KEY"})})).empty());
}

// A line that closes an open block goes on as ordinary text after its end marker; a block
// marker met while one is open starts a new block there.
TEST(KeyBlocks, TheRestOfALineAfterAnEndMarkerIsExamined) {
  const std::string begin = cat({"-----BEGIN ", "PRIVATE KEY-----"});
  const std::string gh = cat({"gh", "p_", kBody});
  EXPECT_EQ(hidden(grid({begin, "MIIEow", cat({"-----END ", "PRIVATE KEY----- token ", gh})})),
            (std::vector<std::string>{"MIIEow", gh}));
  // Key text before the end marker on its line is part of the block.
  EXPECT_EQ(hidden(grid({begin, cat({"Zm9vYmFy-----END ", "PRIVATE KEY----- visible"})})),
            (std::vector<std::string>{"Zm9vYmFy"}));
  // A key file's one-line key after a block whose end was lost, then a token on the same line.
  const std::string key = cat({"\"-----BEGIN ", "PRIVATE KEY-----\\nMIIEv", "QIBADANBgkq\\n",
                               "-----END ", "PRIVATE KEY-----\\n\","});
  const auto lines = grid({begin, cat({"\"private_key\": ", key, " \"token\": \"", gh, "\""}),
                           "\"client_id\": \"1234\""});
  EXPECT_EQ(hidden(lines),
            (std::vector<std::string>{"\"private_key\":", "\"", "\\nMIIEvQIBADANBgkq\\n",
                                      cat({"\"", gh, "\""})}));
}

TEST(BareTokens, TokenAlphabetAtItsThresholds) {
  const std::string_view good = "aB3dE5fGhJkLmNpQrStUvWxY";          // 24, two digits
  const std::string_view twelve_pairs = "aB3dE5aB3dE5fGhJkLfGhJkL";  // entropy log2 12
  const std::string_view thirteen = "aB3dE5aB3dE5fGhJkLfGhJkz";      // just above 3.6
  ASSERT_LT(ascii_entropy(twelve_pairs), 3.6);
  ASSERT_GE(ascii_entropy(thirteen), 3.6);
  const std::pair<std::string_view, bool> cases[] = {
      {good, true},
      {good.substr(0, 23), false},
      {"aB3dEzfGhJkLmNpQrStUvWxY", false},  // one digit
      {"ab3de5fghjklmnpqrstuvwxy", false},  // one case
      {twelve_pairs, false},
      {thirteen, true},
      {"(aB3dE5fGhJkLmNpQrStUvWxY),", true},  // tested trimmed
  };
  for (const auto& [text, secret] : cases) {
    const reading::TextLine words{word(std::string(text), 0, 240)};
    detail::LineWidth width(words);
    detail::Hits hits;
    detail::bare_token_step(0, words, 0, width, hits);
    EXPECT_EQ(hits.size(), secret ? 1u : 0u) << text;
    if (!hits.empty()) {
      EXPECT_EQ(hits[0], (SecretHit{0, 0, 0, char_count(text)}));
    }
  }
}

TEST(BareTokens, WithSymbolsAtItsThresholds) {
  const std::string_view fifteen_distinct = "aB3!cD#eF-gHiJkB";   // entropy 3.875
  const std::string_view fourteen_distinct = "aB3!cD#eF-gHiJBB";  // entropy 3.75
  ASSERT_GE(ascii_entropy(fifteen_distinct), 3.8);
  ASSERT_LT(ascii_entropy(fourteen_distinct), 3.8);
  const std::pair<std::string_view, bool> cases[] = {
      {"aB3!cD#eF-gHiJkL", true},      {fifteen_distinct, true},
      {fourteen_distinct, false},      {"aB3!cD#eF-gHiJk", false},  // 15 characters
      {"aB3!cD#eFxgHiJkL", false},                                  // two kinds of symbol
      {"aBc!cD#eF-gHiJkL", false},                                  // no digit
      {"aB3(cD#eF-gH)JkL", false},                                  // a call
      {"aB3<cD#eF-gH>JkL", false},                                  // a tag
      {"aB3)cD#eF-gH(JkL", true},  // closing before opening is no call
      {"aB3::D#eF-gHiJkL", false},     {"aB3=>D#eF-gHiJkL", false},
      {"aB3!cD#eF-gH\u00e9JkL", true}, {"https://aB3!cD#eF-gHiJkL", false},
  };
  for (const auto& [text, secret] : cases) {
    const reading::TextLine words{word(std::string(text), 0, 160)};
    detail::LineWidth width(words);
    detail::Hits hits;
    detail::bare_token_step(0, words, 0, width, hits);
    EXPECT_EQ(hits.size(), secret ? 1u : 0u) << text;
  }
}

TEST(BareTokens, NeverGluedToTheRightOfAUrl) {
  const std::string token = "aB3dE5fGhJkLmNpQrStUvWxY";
  for (const auto& [gap, secret] :
       {std::pair{0u, false}, std::pair{8u, false}, std::pair{9u, true}}) {
    // Characters are 10 pixels wide: glued up to 0.8 of that.
    const reading::TextLine words{word("see", 0, 30), word("example.com/", 40, 120),
                                  word("x", 160 + gap, 10), word(token, 170 + gap, 240)};
    detail::LineWidth width(words);
    detail::Hits hits;
    detail::bare_token_step(0, words, 3, width, hits);
    EXPECT_EQ(hits.size(), secret ? 1u : 0u) << gap;
  }
}

TEST(Cards, RunsNeedTheChecksumGroupsDoNot) {
  const std::string card = fixtures::luhn_complete("411111111111111");
  std::string wrong = card;
  wrong.back() = static_cast<char>('0' + (wrong.back() - '0' + 1) % 10);
  const std::string arabic =  // sixteen ARABIC-INDIC digits
      "\u0664\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661"
      "\u0661\u0661";
  struct Case {
    std::string text;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {card, {card}},
      {wrong, {}},
      {"card:" + card + ".", {card}},
      {card + "1234", {}},  // 20 digits: no run of 15 to 19 between boundaries
      {arabic, {}},
      {"1234-5678-9012-3456", {"1234-5678-9012-3456"}},  // groups: no checksum
      {"1234-5678-9012", {"1234-5678-9012"}},
      {"1234-5678", {}},
      {"4111-111111-11111", {"4111-111111-11111"}},
      {"(1234-5678-9012-3456-789)", {"1234-5678-9012-3456-789"}},
  };
  for (const auto& c : cases) {
    const reading::TextLine words{word(c.text, 0, 200)};
    detail::Hits hits;
    detail::card_run_step(0, words, 0, hits);
    detail::grouped_card_step(0, words, 0, hits);
    EXPECT_EQ(fixtures::hidden_texts({words}, detail::sort_and_merge(hits)), c.hidden) << c.text;
  }
}

TEST(DigitGroups, RunsOfSeparateGroups) {
  struct Case {
    std::string_view line;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {"1234 5678 9012 3456", {"1234", "5678", "9012", "3456"}},
      {"123 5678 9012 3456", {}},  // from the second word: 3 words, 12 digits
      {"1234 5678", {}},
      {"1234 5678 9012 3456 789 1", {"1234", "5678", "9012", "3456", "789"}},
      {"card 4111 111111 123 x", {"4111", "111111", "123"}},
      {"(1234 5678 9012 3456)", {"(1234", "5678", "9012", "3456)"}},
      {"12345 1234 5678 9012 345", {"1234", "5678", "9012", "345"}},
      {"1234 5678 abcd 9012 3456 7890", {}},
  };
  for (const auto& c : cases) {
    const reading::TextLine words = grid_line(c.line);
    detail::Hits hits;
    detail::digit_group_step(0, words, hits);
    EXPECT_EQ(fixtures::hidden_texts({words}, hits), c.hidden) << c.line;
  }
}

}  // namespace
}  // namespace vellora::secrets
