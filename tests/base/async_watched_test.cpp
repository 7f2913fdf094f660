/*
 * Checks a value that coroutines can wait on for change. A set or modify that alters the value
 * raises its version by one, and a waiter passes the last version it saw to learn of anything
 * newer. The watcher test runs two looping coroutines that forward what they see into channels,
 * which the test thread reads back step by step.
 */
#include "async_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellora::async {
namespace {

using testing::wait_until;
using Choice = std::optional<std::string>;

TEST(Watched, SetReportsAChangeOnlyWhenTheValueDiffers) {
  struct Case {
    Choice before;
    Choice after;
    bool changed;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"cam-1", "cam-1", false}, {std::nullopt, "cam-1", true},
      {"cam-1", std::nullopt, true},       {"cam-1", "cam-2", true},  {"", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // A fresh value starts at version 0, so the single set leaves 1 after a change and 0
    // otherwise.
    Watched<Choice> choice(c.before);
    EXPECT_EQ(choice.set(c.after), c.changed);
    EXPECT_EQ(choice.version(), c.changed ? 1u : 0u);
    EXPECT_EQ(choice.get(), c.after);
  }
}

Task<void> watch(Watched<Choice>& choice, Channel<Versioned<Choice>>& wakes) {
  // Read when the coroutine first runs, so a change made before then would not wake it.
  std::uint64_t seen = choice.version();
  for (;;) {
    auto now = co_await choice.changed(seen);
    seen = now.version;
    if (!co_await wakes.send(std::move(now)))
      co_return;
  }
}

TEST(Watched, WatchersWakeOncePerChangeAndNeverForAnEqualValue) {
  Runtime runtime(2);
  Watched<Choice> choice;
  Channel<Versioned<Choice>> first(8);
  Channel<Versioned<Choice>> second(8);
  runtime.spawn(watch(choice, first));
  runtime.spawn(watch(choice, second));

  struct Step {
    Choice value;
    bool wakes;
  };
  const Step steps[] = {{std::nullopt, false}, {"mic-a", true},  {"mic-a", false},
                        {"mic-b", true},       {"mic-b", false}, {std::nullopt, true}};
  std::uint64_t version = 0;
  for (const auto& step : steps) {
    // Both watchers must be waiting before the set: one that had not yet read its starting version
    // would miss this change and leave the receive below blocked.
    wait_until([&] { return choice.watchers() == 2; });
    EXPECT_EQ(choice.set(step.value), step.wakes);
    if (!step.wakes)
      continue;
    ++version;
    for (auto* wakes : {&first, &second}) {
      auto woke = runtime.block_on(wakes->receive());
      ASSERT_TRUE(woke);
      EXPECT_EQ(woke->value, step.value);
      EXPECT_EQ(woke->version, version);
    }
  }
  // No wake beyond one per change reached either watcher.
  wait_until([&] { return choice.watchers() == 2; });
  EXPECT_EQ(first.size(), 0u);
  EXPECT_EQ(second.size(), 0u);
  // Closing comes before the last set, so that the wake it causes meets a failed send and both
  // loops return.
  first.close();
  second.close();
  choice.set("stop");
}

TEST(Watched, ChangedAnswersAtOnceWhenTheVersionIsAlreadyPast) {
  Runtime runtime(2);
  Watched<int> level(1);
  level.modify([](int& v) { v += 0; });
  EXPECT_EQ(level.version(), 0u);
  EXPECT_TRUE(level.modify([](int& v) { v += 2; }));
  // Version 1 is already past 0, so this returns with no further set to wake it.
  auto now = runtime.block_on(level.changed(0));
  EXPECT_EQ(now.value, 3);
  EXPECT_EQ(now.version, 1u);
}

}  // namespace
}  // namespace vellora::async
