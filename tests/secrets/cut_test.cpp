// Pieces of tokens whose rest, and perhaps their key name, lie under another window: judged by
// how random they look, with the fragments recognition split them into.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "secrets/cut.hpp"

namespace vellora::secrets::cut_cases {
namespace {

using fixtures::grid_line;
using fixtures::hidden_texts;
using fixtures::word;

TEST(TokenPieces, RandomPiecesAgainstWordsAndIdentifiers) {
  const std::pair<std::string_view, bool> cases[] = {
      {"xdBtQRqL4NPTxv7ut4aXxz", true},       // 22 of a 32-character token, 2 digits
      {"je7VAQFpsKs", true},                  // one digit
      {"hQRtmYKbwPxDaQ", true},               // no digit: capitals in a row inside it
      {"RVKUALDVYB7AaesWHXwPD", true},        // a long run of capitals in it
      {"Kp3vXq8w", true},                     // eight characters
      {"nhGwddKw6qJsptgbMr6\u00e9TG", true},  // a letter misread as one of another script
      {"Kp3vXq8", false},                     // seven: too short to tell
      {"ConfigurationManager", false},        // camel case
      {"GetValueFromKey", false},
      {"HTTPServerConfig", false},  // an acronym opening it
      {"downloading", false},
      {"x86_64-linux-gnu", false},  // no capital
      {"README", false},
      {"aaaaBBBBaaaaBBBB", false},  // too few changes
      {"xdBtQRqL4N\u2022", false},  // masked already
  };
  for (const auto& [text, piece] : cases)
    EXPECT_EQ(looks_like_token_piece(text), piece) << text;
}

TEST(CutTokens, FragmentsJoinAwayFromTheEdge) {
  struct Case {
    const char* what;
    reading::TextLine words;
    size_t word;
    CutSide side;
    std::vector<std::string> hidden;
  };
  // Split by recognition where no space lies: 2 pixels apart on 10-pixel characters.
  const reading::TextLine split{word("je7VAQFpsKs", 0, 110), word("rUAAUTWaBV", 112, 100),
                                word("next", 222, 40)};
  const Case cases[] = {
      {"a split piece joined, then the next fragment whatever the gap",
       split,
       0,
       CutSide::left,
       {"je7VAQFpsKs", "rUAAUTWaBV", "next"}},
      {"the second fragment alone looks like no token",
       reading::TextLine{word("rUAAUTWaBV", 0, 100)},
       0,
       CutSide::left,
       {}},
      {"cut on its right, fragments joined to its left",
       reading::TextLine{word("password", 0, 80), word("=", 90, 10), word("\"xdBtQRq", 110, 80),
                         word("L4NPTx", 192, 60)},
       3,
       CutSide::right,
       {"xdBtQRq", "L4NPTx"}},
      {"a glyph cut by the edge, read as a backslash, goes with the piece",
       reading::TextLine{word("\\faMxEWFP3TJxepMMq6B7F", 0, 210)},
       0,
       CutSide::left,
       {"\\faMxEWFP3TJxepMMq6B7F"}},
      {"a bracket inside the piece is the thin letter the reading took it for",
       reading::TextLine{word("RTVKHK6WbtA4CxnYAW]pL4", 0, 220)},
       0,
       CutSide::left,
       {"RTVKHK6WbtA4CxnYAW]pL4"}},
      {"but only on the edge's side",
       reading::TextLine{word("faMxEWFP3TJxepMMq6B7F|", 0, 210)},
       0,
       CutSide::left,
       {}},
      {"words a space apart are not joined to make a piece",
       grid_line("GET /api/v1/users 200 OK"),
       0,
       CutSide::left,
       {}},
      {"a word outside the alphabet stops the piece",
       grid_line("dev@box:~$ xdBtQRqL4NPTxv7ut4aXxz"),
       0,
       CutSide::left,
       {}},
      {"the piece beside a masked value is not joined over it",
       reading::TextLine{word("Kp3v", 0, 40), word("\u2022\u2022", 42, 20), word("Xq8wZ", 64, 50)},
       0,
       CutSide::left,
       {}},
  };
  for (const Case& c : cases) {
    const std::vector<reading::TextLine> lines{c.words};
    EXPECT_EQ(hidden_texts(lines, find_cut_token(c.words, 0, c.word, c.side)), c.hidden) << c.what;
  }
}

// Recognition splits a token where nothing parts it in the picture, its fragments as far apart as
// words a space apart: the picture says which are glued.
TEST(CutTokens, FragmentsThePictureShowsGluedAreJoined) {
  // The edge cut the token two characters in; the recogniser split it twice, a character apart.
  const reading::TextLine words{word("Wj", 0, 17), word("yYEHpCkmCEt", 25, 94),
                                word("sb4W4weLm", 126, 83)};
  const std::vector<reading::TextLine> lines{words};
  EXPECT_EQ(hidden_texts(lines, find_cut_token(words, 0, 0, CutSide::left, {true, true})),
            (std::vector<std::string>{"Wj", "yYEHpCkmCEt", "sb4W4weLm"}));
  EXPECT_TRUE(find_cut_token(words, 0, 0, CutSide::left, {false, true}).empty())
      << "a space after the piece at the edge leaves it too short to judge";
  EXPECT_TRUE(find_cut_token(words, 0, 0, CutSide::left).empty())
      << "by their gaps alone they are words apart";
}

}  // namespace
}  // namespace vellora::secrets::cut_cases
