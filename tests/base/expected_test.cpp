/*
 * Checks a result type that holds either a value or an error, and the helper that runs a step and
 * turns what it throws into such a result.
 */
#include "base/expected.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellora {
namespace {

TEST(Expected, HoldsAValueOrTheErrorThatKeptIt) {
  Expected<std::string> made{std::string("ready")};
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, "ready");
  EXPECT_EQ(made->size(), 5u);

  Expected<std::string> failed{
      Error(std::vector<std::string>{"Could not read the display list", "no X server"})};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Could not read the display list: no X server");
}

TEST(Expected, AskingAFailureForItsValueThrowsItsError) {
  Expected<int> failed{Error("gone")};
  try {
    (void)failed.value();
    FAIL() << "value() of a failure returned";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "gone");
  }
  Expected<void> step{Error("refused")};
  // A step without a value still has value(), which throws the error or does nothing.
  EXPECT_THROW(step.value(), Error);
  EXPECT_NO_THROW(Expected<void>{}.value());
}

TEST(Expected, CatchingTurnsWhatAStepThrowsIntoItsError) {
  // A move-only result shows that catching does not need to copy what the step returns.
  auto moved = catching([] { return std::make_unique<int>(7); });
  ASSERT_TRUE(moved);
  EXPECT_EQ(**moved, 7);
  EXPECT_EQ(catching([]() -> int { throw Error("bad record"); }).error().text(), "bad record");
  // An exception that is not an Error becomes one with the same text.
  EXPECT_EQ(catching([] { throw std::runtime_error("disk full"); }).error().text(), "disk full");
  EXPECT_TRUE(catching([] {}));
}

}  // namespace
}  // namespace vellora
