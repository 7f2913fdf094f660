#include "api/state_context.hpp"

#include <gtest/gtest.h>

#include "api/run.hpp"
#include "platform/http/fake.hpp"

namespace vellora::api {
namespace {

using vellora::testing::run;

struct State {
  async::Locked<int> environment{0};
  async::Locked<std::optional<Signed>> account;
};

TEST(StateContext, TokenOnlyWhenSignedInAndOneLockAtATime) {
  State state;
  platform::http::FakeTransport http;
  bool account_free_while_side_held = false;
  auto base_of = [&](int side) {
    account_free_while_side_held = state.account.try_lock().has_value();
    return side == 0 ? std::string("http://127.0.0.1:8787//") : std::string("other");
  };

  // What a context holds, read inside the task: a context is never made empty.
  auto seen = [](async::Task<ApiContext> made)
      -> async::Task<std::pair<std::string, std::optional<std::string>>> {
    ApiContext context = co_await std::move(made);
    co_return std::pair{context.base, context.token};
  };
  auto signed_out = run(seen(account_api_context(state, base_of, http)));
  EXPECT_EQ(signed_out.first, "http://127.0.0.1:8787");
  EXPECT_EQ(signed_out.second, std::nullopt);

  *state.account.try_lock().value() = Signed{{"u", "e", "n"}, "tok"};
  auto signed_in = run(seen(account_api_context(state, base_of, http)));
  EXPECT_EQ(signed_in.second, "tok");
  EXPECT_TRUE(account_free_while_side_held);

  EXPECT_EQ(run(seen(api_context(state, base_of, http))).second, std::nullopt);
  // Each context has a client of its own, from the transport it was handed.
  EXPECT_EQ(http.opened().size(), 3u);
  // Both locks are free again.
  EXPECT_TRUE(state.environment.try_lock().has_value());
  EXPECT_TRUE(state.account.try_lock().has_value());
}

}  // namespace
}  // namespace vellora::api
