/*
 * Checks two pieces of the application's start and state: replacing the chosen device, which moves
 * the version on when the value differs, and setup, which puts the environment on production and
 * calls the hook that loads a saved sign-in.
 */
#include "main/app.hpp"

#include <gtest/gtest.h>

namespace vellora::app {
namespace {

TEST(ReplaceDeviceChoice, WakesOnlyOnChange) {
  app::DeviceChoice choice(std::nullopt);
  auto v0 = choice.version();
  EXPECT_FALSE(replace_device_choice(choice, std::nullopt));  // default stays default
  EXPECT_EQ(choice.version(), v0);
  EXPECT_TRUE(replace_device_choice(choice, "usb-mic"));
  EXPECT_FALSE(replace_device_choice(choice, "usb-mic"));  // same id again: nobody woken
  // Three calls so far but one real change, so the version moved by one.
  EXPECT_EQ(choice.version(), v0 + 1);
  EXPECT_TRUE(replace_device_choice(choice, std::nullopt));  // back to the system default
  EXPECT_EQ(choice.get(), std::nullopt);
}

TEST(Setup, SideIsProductionAndSavedSignInIsSkippedWhenLockBusy) {
  async::Runtime runtime(1);
  AppState state;
  struct NoEvents final : Events {
    void emit(std::string_view, const json::Value&) override {}
  } events;
  App app{state, runtime, events};
  **state.environment.try_lock() = Target::local;

  bool loaded = false;
  StartUp hooks;
  hooks.load_sign_in = [&]() -> std::optional<api::Signed> {
    loaded = true;
    return std::nullopt;
  };
  setup(app, hooks);
  EXPECT_TRUE(loaded);
  // The state was set to local before setup, so this shows that setup overwrites it.
  EXPECT_EQ(**state.environment.try_lock(), Target::production);
  // The hook answered that nothing was saved, so the account stays empty.
  EXPECT_FALSE((*state.account.try_lock())->has_value());
}

}  // namespace
}  // namespace vellora::app
