#include "auth/profile_text.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace vellora::auth {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

std::string refusal_of(const std::function<void()>& check) {
  try {
    check();
  } catch (const Error& e) {
    return e.text();
  }
  return "(accepted)";
}

TEST(ProfileText, NameLimitsCountScalarValues) {
  const std::string too_long = "That name is longer than 40 characters.";
  const std::string empty = "Type the name you'd like people to see.";
  struct Case {
    std::string typed;
    std::string outcome;  // the kept name, or the refusal
  };
  const Case cases[] = {
      {"  Ada Lovelace \n", "Ada Lovelace"},
      {repeat("é", 40), repeat("é", 40)},  // 80 bytes, 40 characters
      {repeat("é", 41), too_long},
      {repeat("😀", 40), repeat("😀", 40)},  // 160 bytes, 80 UTF-16 units
      {repeat("😀", 41), too_long},
      {repeat("e\u0301", 20), repeat("e\u0301", 20)},  // a letter and its accent are two
      {repeat("e\u0301", 20) + "x", too_long},
      {"\u3000" + repeat("a", 40) + "\u00a0", repeat("a", 40)},
      {"\u3000\t\u3000", empty},
      {"", empty},
  };
  for (const auto& c : cases) {
    std::string kept;
    const auto refusal = refusal_of([&] { kept = checked_name(c.typed); });
    EXPECT_EQ(refusal == "(accepted)" ? kept : refusal, c.outcome) << c.typed;
  }
}

TEST(ProfileText, HeadlineCollapsesThenCounts) {
  EXPECT_EQ(checked_headline(" Builds\tthings\nfor  people\u2003 "), "Builds things for people");
  EXPECT_EQ(checked_headline(" \t\u3000\n"), std::nullopt);
  EXPECT_EQ(checked_headline(""), std::nullopt);
  // 100 typed characters that collapse to 80 pass; 81 real ones do not.
  const std::string eighty = repeat("ab ", 26) + "cd";
  ASSERT_EQ(eighty.size(), 80u);
  EXPECT_EQ(checked_headline("     " + repeat("ab  ", 26) + "cd" + "          "), eighty);
  EXPECT_EQ(checked_headline(repeat("ü", 80)), repeat("ü", 80));
  EXPECT_EQ(refusal_of([&] { checked_headline(repeat("ü", 81)); }),
            "That line is longer than 80 characters.");
}

TEST(ProfileText, NewAddressIsTrimmedAndFullyLowerCased) {
  EXPECT_EQ(normalised_email("  Ada@Example.COM\n"), "ada@example.com");
  EXPECT_EQ(normalised_email("\u00a0ÖSTEN@É.se"), "östen@é.se");
  EXPECT_EQ(normalised_email("\u039f\u0394\u039f\u03a3@x.gr"), "\u03bf\u03b4\u03bf\u03c2@x.gr");
  EXPECT_EQ(normalised_email("İ@x"), "i\u0307@x");
}

}  // namespace
}  // namespace vellora::auth
