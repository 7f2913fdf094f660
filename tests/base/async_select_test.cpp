#include "base/async/select.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "base/async/runtime.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"

namespace vellora::async {
namespace {

using namespace std::chrono_literals;

TEST(Select, AnswersTheSourceThatCameAndLeavesNoOtherWaiting) {
  Runtime runtime(1);
  Watched<int> quiet(0);
  Watched<int> moved(0);
  moved.set(7);
  const auto [first, second, third] =
      runtime.block_on([&]() -> Task<Selected<Versioned<int>, Versioned<int>, void>> {
        co_return co_await select(quiet.changed(0), moved.changed(0), never());
      }());
  EXPECT_FALSE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->value, 7);
  EXPECT_FALSE(third.has_value());
  // The sources that lost were cancelled and have let go.
  EXPECT_EQ(quiet.watchers(), 0u);
}

TEST(Select, AFailureOfASourceAndTheCancellationOfTheSelectPropagate) {
  Runtime runtime(1);
  EXPECT_THROW(runtime.block_on([]() -> Task<void> {
    auto broken = []() -> Task<int> {
      throw std::runtime_error("the source broke");
      co_return 0;
    };
    co_await select(broken(), never());
  }()),
               std::runtime_error);
  // Cancelled from outside with nothing come: the select ends with the cancellation, which a
  // time limit reads as its own.
  EXPECT_FALSE(runtime.block_on(
      []() -> Task<bool> { co_return co_await with_timeout(1ms, select(never(), never())); }()));
}

}  // namespace
}  // namespace vellora::async
