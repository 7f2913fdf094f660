#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "secrets/keys.hpp"

namespace vellora::secrets {
namespace {

TEST(ClassifyKey, NamesByStrength) {
  const std::pair<std::string_view, KeyClass> cases[] = {
      {"DB_PASSWORD", KeyClass::strong},
      {"x-api-key", KeyClass::strong},  // api + key join to a pair word
      {"AWS_SECRET_ACCESS_KEY", KeyClass::strong},
      {"apiKey", KeyClass::strong},
      {"APIKey", KeyClass::strong},  // one token
      {"clientSecret", KeyClass::strong},
      {"signing-key", KeyClass::strong},
      {"sessionId", KeyClass::weak},
      {"cookie_name", KeyClass::weak},
      {"s3Key", KeyClass::weak},  // s3 + key, key last
      {"Authorization", KeyClass::weak},
      {"keyName", KeyClass::none},  // key not last
      {"monkey", KeyClass::none},
      {"user", KeyClass::none},
      {"___", KeyClass::none},
      {"", KeyClass::none},
      {"Passwort", KeyClass::none},
      {"passw\u00f6rd", KeyClass::none},  // a non-ASCII letter separates tokens
  };
  for (const auto& [text, key] : cases)
    EXPECT_EQ(classify_key(text), key) << text;
}

TEST(KeyClassAt, OwnClassElseStrongestOfThreeBefore) {
  const reading::TextLine words = fixtures::grid_line("my password is value");
  EXPECT_EQ(key_class_at(words, 3), (KeyAt{KeyClass::strong, true}));
  EXPECT_EQ(key_class_at(words, 1), (KeyAt{KeyClass::strong, false}));
  EXPECT_EQ(key_class_at(words, 0), (KeyAt{KeyClass::none, false}));
  const reading::TextLine far = fixtures::grid_line("(token) a b c value");
  EXPECT_EQ(key_class_at(far, 3), (KeyAt{KeyClass::strong, true}));  // trimmed before classed
  EXPECT_EQ(key_class_at(far, 4), (KeyAt{KeyClass::none, false}));   // four words back
  const reading::TextLine mixed = fixtures::grid_line("session a password b");
  EXPECT_EQ(key_class_at(mixed, 3), (KeyAt{KeyClass::strong, true}));
}

TEST(IsSecretValue, StrongKey) {
  const std::pair<std::string_view, bool> cases[] = {
      {"abcdef", true},
      {"abc", false},
      {"null", false},
      {"None", false},
      {"Optional", false},
      {"Option<String>", false},
      {"$PASSWORD", false},
      {"%s", false},
      {"<your-token>", false},
      {"os.getenv(name)", false},  // the inner parenthesis stays
      {"getPassword()", true},     // both parentheses are trimmed
      {"settings.db.password", false},
      {"s3cret.value", true},  // dotted, but holds a digit
      {"1abc.def", true},      // does not start like an identifier
      {"*****", false},
      {"= x", false},
      {" \u00a0=secret", false},
      {"\u00e9\u00e9\u00e9\u00e9", false},  // one character repeated
      {"\"hunter2\",", true},
      {"", false},
      {"'',", false},
      // A terminal's cursor read as brackets or bars after the last character typed.
      {"\"zY3kWMkvAPcV[]", true},
      {"zY3kWMkvAPc||", true},
      {"items[0]", false},
      {"form[key]", false},
  };
  for (const auto& [value, secret] : cases) {
    EXPECT_EQ(is_secret_value(value, KeyClass::strong), secret) << value;
  }
  EXPECT_FALSE(is_secret_value("abcdef", KeyClass::none));
}

TEST(IsSecretValue, WeakKeyNeedsEightMixedCharacters) {
  const std::pair<std::string_view, bool> cases[] = {
      {"abcdefgh", false}, {"abcd1234", true},  {"abc1234", false},
      {"a1B", false},      {"ABCD-EFGH", true},
  };
  for (const auto& [value, secret] : cases) {
    EXPECT_EQ(is_secret_value(value, KeyClass::weak), secret) << value;
  }
}

TEST(HasMixedClasses, TwoKindsOfCharacter) {
  const std::pair<std::string_view, bool> cases[] = {
      {"abc", false}, {"aB", true},  {"a-", true},      {"12", false},
      {"", false},    {"--", false}, {"1\u00e9", true}, {"\u00e9\u00e8", false},
  };
  for (const auto& [text, mixed] : cases)
    EXPECT_EQ(has_mixed_classes(text), mixed) << text;
}

TEST(LooksLikeUrl, SchemesAndHostNames) {
  const std::pair<std::string_view, bool> cases[] = {
      {"ab://cd", true},    {"ab.cd", true},   {"ab.cd.", true},          {"ab.cd/ef", true},
      {"a-b.cd?x#y", true}, {"ab.c", false},   {"ab.c2", false},          {"a_b.cd", false},
      {"abcd", false},      {"ab..cd", false}, {".ab.cd", false},         {"", false},
      {"...", false},       {"ab.cd..", true}, {"x.y.example/q.z", true},
  };
  for (const auto& [text, url] : cases)
    EXPECT_EQ(looks_like_url(text), url) << text;
}

TEST(AsciiEntropy, BitsPerAsciiCharacter) {
  EXPECT_EQ(ascii_entropy("aaaa"), 0.0);
  EXPECT_DOUBLE_EQ(ascii_entropy("abcd"), 2.0);
  EXPECT_DOUBLE_EQ(ascii_entropy("aabb"), 1.0);
  EXPECT_EQ(ascii_entropy("\u00e9\u00e8\u00ea"), 0.0);
  EXPECT_EQ(ascii_entropy(""), 0.0);
  EXPECT_DOUBLE_EQ(ascii_entropy("a\u00e9b"), 1.0);  // non-ASCII is not counted
}

}  // namespace
}  // namespace vellora::secrets
