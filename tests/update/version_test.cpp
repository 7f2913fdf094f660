/*
 * Covers how versions are parsed and ordered: one test walks a sorted ladder and compares
 * neighbours in both directions, the other feeds malformed strings that the parser must turn down.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

namespace vellora::update {
namespace {

TEST(Version, PrecedenceOrder) {
  // Each is older than the next.
  const char* ordered[] = {"0.9.9",       "0.25.0-alpha",  "0.25.0-alpha.1", "0.25.0-alpha.beta",
                           "0.25.0-beta", "0.25.0-beta.2", "0.25.0-beta.11", "0.25.0-rc.1",
                           "0.25.0",      "0.25.1",        "0.26.0",         "1.0.0"};
  // Twelve entries give eleven neighbouring pairs; the bound stops before the last entry, which
  // has no successor.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
    // A fatal check, because the lines below dereference both results.
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_TRUE(newer(*b, *a)) << ordered[i + 1] << " after " << ordered[i];
    EXPECT_FALSE(newer(*a, *b)) << ordered[i] << " not after " << ordered[i + 1];
  }
  // Build metadata does not make a version newer.
  EXPECT_FALSE(newer(*parse_version("0.25.0+build.7"), *parse_version("0.25.0")));
}

TEST(Version, OnlySemanticVersionsRead) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "-1.2.3", "1.2.3 "})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

}  // namespace
}  // namespace vellora::update
