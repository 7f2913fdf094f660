#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "secrets/families.hpp"

namespace vellora::secrets {
namespace {

using fixtures::grid;
using fixtures::hidden;
using Texts = std::vector<std::string>;

struct Case {
  std::vector<std::string_view> lines;
  Texts hidden;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::vector<reading::TextLine> lines;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      lines.push_back(fixtures::grid_line(c.lines[i], static_cast<uint32_t>(i)));
    }
    std::string shown;
    for (auto l : c.lines)
      shown += std::string(l) + " | ";
    EXPECT_EQ(hidden(lines), c.hidden) << shown;
  }
}

TEST(UrlCredentials, HideOnlyThePassword) {
  expect_cases({
      {{"postgres://alice:Tr0ub4dor@db.example.com:5432/app"}, {"Tr0ub4dor"}},
      {{"redis://:abc@cache.example.com"}, {"abc"}},
      {{"https://alice@example.com/path"}, {}},
      {{"https://example.com/a:b@c"}, {}},  // the colon is after the host
      {{"open", "(https://bob:x%40y@h.example)"}, {"x%40y"}},
  });
}

TEST(QueryParameters, HideValuesOfSecretNames) {
  expect_cases({
      {{"https://api.example.com/cb?token=abcd1234&lang=en"}, {"abcd1234"}},
      {{"https://api.example.com/cb?lang=abcd1234"}, {}},
      // A weak name needs a value of mixed classes.
      {{"https://h.example/cb?session=abcdefgh&sig=abcd1234#top"}, {"abcd1234"}},
      {{"https://h.example/?password=null&api_key=s3cr3tvalue"}, {"s3cr3tvalue"}},
      {{"https://h.example/?pwd=$PWD"}, {}},
  });
}

TEST(Assignments, ValueInTheKeyWord) {
  expect_cases({
      {{"password=hunter22"}, {"hunter22"}},
      {{"if password==hunter22"}, {}},  // a comparison
      {{"DB_PASSWORD:=\"hunter22\";"}, {"\"hunter22\";"}},
      {{"{\"api_key\":\"abcd1234\","}, {"\"abcd1234\","}},
      {{"export", "AWS_SECRET_ACCESS_KEY=abcdefgh"}, {"abcdefgh"}},
      {{"token=None"}, {}},
      {{"password=os.getenv(name)"}, {}},
      {{"cookie=abcdefgh"}, {}},  // weak: one kind of character
      {{"cookie=abcd1234"}, {"abcd1234"}},
      {{"user=abcd1234"}, {}},
      {{"https://x.example/password=hunter22"}, {}},  // a URL is no assignment
      {{"s3://bucket/password=hunter22"}, {}},
  });
}

TEST(Assignments, ValueInTheFollowingWords) {
  expect_cases({
      {{"password: hunter22"}, {"hunter22"}},
      {{"password = hunter22"}, {"hunter22"}},
      {{"password := hunter22"}, {"hunter22"}},
      {{"\"password\": \"hunter22\","}, {"\"hunter22\","}},
      {{"password?: string;"}, {}},
      {{"password: \"correct horse battery\" next"}, {"\"correct", "horse", "battery\""}},
      {{"secret = 'a b c d e f g h i j'"}, {"'a", "b", "c", "d", "e", "f", "g", "h"}},
      {{"secret = 'ab cd"}, {"'ab", "cd"}},
      {{"password: \"\" next"}, {}},  // an empty quoted value
      // The key and the operator end the line: the next line's first word, if it mixes classes.
      {{"password:", "Hunter22 more"}, {"Hunter22"}},
      {{"password =", "hunter more"}, {}},
      {{"password", "=", "Hunter22"}, {}},  // key, operator and value on three lines
  });
}

TEST(Assignments, KeyFoundAmongTheWordsBefore) {
  expect_cases({
      // 'note' names no secret; the strong key two words before counts only when the value or
      // the next word mixes character classes.
      {{"password for note=abcdefgh"}, {}},
      // The mixed word after the value may be the rest of it, cut off by the reading.
      {{"password for note=abcdefgh Ab1"}, {"abcdefgh", "Ab1"}},
      {{"password for note=abcd1234"}, {"abcd1234"}},
      {{"my password is : hunter"}, {}},
      {{"my password is : hunter22"}, {"hunter22"}},
      {{"the secret value: Hunter22"}, {"Hunter22"}},
      {{"a b c d password x y z k=Hunter22"}, {}},  // four words back
  });
}

TEST(AuthorizationWords, BearerBasicAndIdentifiedBy) {
  expect_cases({
      {{"Authorization: BEARER abcd.efgh"}, {"abcd.efgh"}},
      {{"bearer abc"}, {}},
      {{"bearer (abc)"}, {}},
      {{"Authorization: Basic dXNlcjpw"}, {"dXNlcjpw"}},
      {{"very basic idea"}, {}},
      {{"CREATE USER bob IDENTIFIED BY 'hunter22';"}, {"'hunter22';"}},
      {{"made by hand"}, {}},
  });
}

TEST(AssignmentHelpers, ValuesFromWordsAndTheNextLine) {
  const auto lines = grid({"key: 'one two", "Ab12 rest"});
  const auto& words = lines[0];
  EXPECT_EQ(detail::value_hits_from_word(0, words, 1, KeyClass::strong),
            (detail::Hits{{0, 1, 0, 4}, {0, 2, 0, 3}}));
  EXPECT_TRUE(detail::value_hits_from_word(0, words, 1, KeyClass::none).empty());
  EXPECT_TRUE(detail::value_hits_from_word(0, words, 3, KeyClass::strong).empty());
  EXPECT_EQ(detail::next_line_value_hit(lines, 0, 3, KeyClass::strong), (SecretHit{1, 0, 0, 4}));
  EXPECT_EQ(detail::next_line_value_hit(lines, 0, 2, KeyClass::strong), std::nullopt);
  EXPECT_EQ(detail::next_line_value_hit(lines, 1, 2, KeyClass::strong), std::nullopt);
  EXPECT_EQ(detail::next_line_value_hit(lines, 0, 3, KeyClass::weak), std::nullopt);
}

}  // namespace
}  // namespace vellora::secrets
