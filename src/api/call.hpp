#pragma once
// One service call as every command makes it: send, apply the call's reply check, read the body
// as the call's record.
#include <string_view>
#include <utility>

#include "api/context.hpp"
#include "api/reply.hpp"
#include "base/async.hpp"

namespace vellora::api {

// A reply check: check_reply, check_status or check_file_reply.
using ReplyCheck = Reply (*)(Reply);

// The call's record, read by `parse` (such as parse_profile) from a reply that passed `check`.
template <class Parse>
auto call(ApiContext& context, Request request, Reach reach, ReplyCheck check, Parse parse)
    -> async::Task<decltype(parse(std::string_view{}))> {
  auto reply = check(co_await context.send(std::move(request), reach));
  co_return decode(reply, parse);
}

// A call whose answer has no record: only the reply check counts.
inline async::Task<void> call(ApiContext& context, Request request, Reach reach, ReplyCheck check) {
  check(co_await context.send(std::move(request), reach));
}

}  // namespace vellora::api
