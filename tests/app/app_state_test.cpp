#include "app/app.hpp"

#include <gtest/gtest.h>

#include "platform/http/fake.hpp"
#include "support/commands.hpp"

namespace vellora::app {
namespace {

TEST(ReplaceDeviceChoice, WakesOnlyOnChange) {
  app::DeviceChoice choice(std::nullopt);
  auto v0 = choice.version();
  EXPECT_FALSE(replace_device_choice(choice, std::nullopt));  // default stays default
  EXPECT_EQ(choice.version(), v0);
  EXPECT_TRUE(replace_device_choice(choice, "usb-mic"));
  EXPECT_FALSE(replace_device_choice(choice, "usb-mic"));  // same id again: nobody woken
  EXPECT_EQ(choice.version(), v0 + 1);
  EXPECT_TRUE(replace_device_choice(choice, std::nullopt));  // back to the system default
  EXPECT_EQ(choice.get(), std::nullopt);
}

using vellora::testing::NoEvents;

api::Signed saved_sign_in() {
  api::Signed signed_in;
  signed_in.token = "saved-token";
  return signed_in;
}

TEST(Setup, SideIsProductionAndTheSavedSignInIsTaken) {
  async::Runtime runtime(1);
  AppState state;
  NoEvents events;
  platform::http::FakeTransport http;
  App app{state, runtime, events, http};
  **state.environment.try_lock() = Target::local;

  StartUp hooks;
  hooks.load_sign_in = [] { return std::optional(saved_sign_in()); };
  setup(app, hooks);
  EXPECT_EQ(**state.environment.try_lock(), Target::production);
  auto account = state.account.try_lock();
  ASSERT_TRUE(account && (*account)->has_value());
  EXPECT_EQ((*account)->value().token, "saved-token");
}

// Start-up never waits for a lock: a command already holding the account keeps it, and the
// loaded sign-in is dropped rather than written over the command's work.
TEST(Setup, SavedSignInIsDroppedWhileTheAccountIsLocked) {
  async::Runtime runtime(1);
  AppState state;
  NoEvents events;
  platform::http::FakeTransport http;
  App app{state, runtime, events, http};
  **state.environment.try_lock() = Target::local;

  bool loaded = false;
  StartUp hooks;
  hooks.load_sign_in = [&] {
    loaded = true;
    return std::optional(saved_sign_in());
  };
  {
    auto held = state.account.try_lock();
    ASSERT_TRUE(held);
    setup(app, hooks);
  }
  EXPECT_TRUE(loaded);
  EXPECT_EQ(**state.environment.try_lock(), Target::production);
  EXPECT_FALSE((*state.account.try_lock())->has_value());
}

// The order the commands follow: `live`, then `account`, `prepared` or `update`, then
// `environment`, as go_live, sign-out and the sign-in check nest them. The ranks say so in every
// build; debug builds also check the nesting itself at every wait.
TEST(AppStateLocks, TheDocumentedNestingPasses) {
  AppState state;
  const int first = state.live.rank().level;
  const int last = state.environment.rank().level;
  for (const async::LockRank& middle :
       {state.account.rank(), state.prepared.rank(), state.update.rank()}) {
    SCOPED_TRACE(middle.name);
    EXPECT_LT(first, middle.level) << "taken under live";
    EXPECT_LT(middle.level, last) << "environment taken under it";
    EXPECT_EQ(middle.level, state.account.rank().level) << "never held together";
  }

  async::Runtime runtime(2);
  bool nested = false;
  runtime.block_on([&]() -> async::Task<void> {
    auto live = co_await state.live.lock();
    {
      auto account = co_await state.account.lock();
      auto side = co_await state.environment.lock();
    }
    {
      auto prepared = co_await state.prepared.lock();
      auto side = co_await state.environment.lock();
    }
    auto update = co_await state.update.lock();
    auto side = co_await state.environment.lock();
    nested = true;
  }());
  EXPECT_TRUE(nested);
}

TEST(AppStateLocksDeathTest, TheWrongOrderTripsTheCheck) {
  if (!async::kAffinityChecks)
    GTEST_SKIP() << "the lock order is checked in debug builds only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        async::Runtime runtime(2);
        AppState state;
        runtime.block_on([&]() -> async::Task<void> {
          auto side = co_await state.environment.lock();
          auto live = co_await state.live.lock();
        }());
      },
      "a task holding \"environment\" waits for \"live\"");
  EXPECT_DEATH(
      {
        async::Runtime runtime(2);
        AppState state;
        runtime.block_on([&]() -> async::Task<void> {
          auto account = co_await state.account.lock();
          auto prepared = co_await state.prepared.lock();
        }());
      },
      "a task holding \"account\" waits for \"prepared\"");
}

}  // namespace
}  // namespace vellora::app
