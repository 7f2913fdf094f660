/*
 * Checks how an error's chain of messages is built and joined into one text, both directly and
 * from a caught exception.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vellora {
namespace {

TEST(Error, ContextsComeFirstThenCausesJoinedByColon) {
  // The cause brings two links and context puts one before them, which gives the three links
  // counted below.
  Error cause(std::vector<std::string>{"error sending request", "connection refused"});
  Error outer = cause.context("session API unreachable at http://127.0.0.1:1");
  EXPECT_EQ(outer.text(),
            "session API unreachable at http://127.0.0.1:1: error sending request: connection "
            "refused");
  EXPECT_EQ(outer.links().size(), 3u);
}

TEST(Error, FixedSentenceIsUnchanged) {
  Error e("already live");
  EXPECT_EQ(e.text(), "already live");
  EXPECT_STREQ(e.what(), "already live");
  EXPECT_EQ(error_text(e), "already live");
}

TEST(Error, ACaughtExceptionKeepsItsChainAndAnUnknownOneIsSaidSo) {
  EXPECT_EQ(error_text(std::make_exception_ptr(Error(std::vector<std::string>{"relay", "gone"}))),
            "relay: gone");
  EXPECT_EQ(error_text(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
  // An int carries no message to take, so a fixed text stands in.
  EXPECT_EQ(error_text(std::make_exception_ptr(42)), "unknown error");
}

}  // namespace
}  // namespace vellora
