#include "api/state_context.hpp"

#include <gtest/gtest.h>

#include "api/run.hpp"

namespace vellora::api {
namespace {

using vellora::testing::run;

struct State {
  async::Locked<int> environment{0};
  async::Locked<std::optional<Signed>> account;
};

TEST(StateContext, TokenOnlyWhenSignedInAndOneLockAtATime) {
  State state;
  bool account_free_while_side_held = false;
  auto base_of = [&](int side) {
    account_free_while_side_held = state.account.try_lock().has_value();
    return side == 0 ? std::string("http://127.0.0.1:8787//") : std::string("other");
  };

  auto signed_out = run(account_api_context(state, base_of));
  EXPECT_EQ(signed_out.base, "http://127.0.0.1:8787");
  EXPECT_EQ(signed_out.token, std::nullopt);

  *state.account.try_lock().value() = Signed{{"u", "e", "n"}, "tok"};
  auto signed_in = run(account_api_context(state, base_of));
  EXPECT_EQ(signed_in.token, "tok");
  EXPECT_TRUE(account_free_while_side_held);

  EXPECT_EQ(run(api_context(state, base_of)).token, std::nullopt);
  // Both locks are free again.
  EXPECT_TRUE(state.environment.try_lock().has_value());
  EXPECT_TRUE(state.account.try_lock().has_value());
}

}  // namespace
}  // namespace vellora::api
