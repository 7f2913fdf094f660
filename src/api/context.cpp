/*
 * Builds requests on a base address and sends them, wrapping a failed send in text that names the
 * service where the caller asks for it. The request builders layer on one another, from address
 * and token up to a sorted JSON body. Sending turns the client's error into a value first, then
 * picks the context and throws.
 */
#include "api/context.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"
#include "platform/http/address.hpp"

namespace vellora::api {

std::string ApiContext::url(std::string_view path) const {
  std::string out = base;
  out += path;
  return out;
}

Request ApiContext::request(Method method, std::string_view path) const {
  Request request;
  request.method = method;
  request.url = url(path);
  request.bearer = token;
  return request;
}

Request ApiContext::json_request(Method method, std::string_view path, std::string body) const {
  auto out = request(method, path);
  out.content_type = "application/json";
  out.body = std::move(body);
  return out;
}

Request ApiContext::fields_request(Method method, std::string_view path,
                                   const json::Value& fields) const {
  return json_request(method, path, json::write_sorted(fields));
}

namespace {

// The reply, or the transport's error as a value: its context is added outside the handler.
async::Task<Expected<Reply>> reply_of(async::Task<Reply> sending) {
  // Only Error becomes a value; the system_error that HttpClient throws for a cancelled request
  // passes through without context.
  try {
    co_return co_await std::move(sending);
  } catch (const Error& e) {
    co_return e;
  }
}

}  // namespace

// Reads base after the wait, so the context must outlive the returned task. A reply with an error
// status, or with body_error set, counts as sent and is returned unchanged.
async::Task<Reply> ApiContext::send(Request request, Reach reach) {
  async::Task<Reply> sending = client.send(std::move(request));
  async::Task<Expected<Reply>> replying = reply_of(std::move(sending));
  Expected<Reply> reply = co_await std::move(replying);
  if (reply)
    co_return std::move(*reply);
  switch (reach) {
    case Reach::unreachable_at:
      throw with_unreachable_context(reply.error(), base);
    case Reach::couldnt_reach:
      throw with_reach_context(reply.error(), base);
    case Reach::bare:
      break;
  }
  throw reply.error();
}

ApiContext make_api_context(platform::http::Transport& transport, std::string_view base,
                            Limits limits) {
  // Paths begin with "/", so a slash kept here would double: "host/" and "/v1" would give
  // "host//v1".
  while (base.ends_with('/'))
    base.remove_suffix(1);
  return ApiContext{std::string(base), std::nullopt, HttpClient(transport, limits)};
}

ApiContext make_account_api_context(platform::http::Transport& transport, std::string_view base,
                                    std::optional<std::string> token, Limits limits) {
  auto context = make_api_context(transport, base, limits);
  context.token = std::move(token);
  return context;
}

Error with_unreachable_context(const Error& failure, std::string_view base) {
  return failure.context(fmt::format("session API unreachable at {}", platform::http::shown(base)));
}

Error with_reach_context(const Error& failure, std::string_view base) {
  return failure.context(fmt::format("couldn't reach {}", platform::http::shown(base)));
}

}  // namespace vellora::api
