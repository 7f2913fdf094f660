#include "base/error.hpp"

#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(Error, ContextsComeFirstThenCausesJoinedByColon) {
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

}  // namespace
}  // namespace vellora
