#pragma once
// The service context of one command: the base address, a client of its own and, for signed-in
// calls, the bearer token. Commands build every request through it.
#include <optional>
#include <string>
#include <string_view>
#include "base/async/task.hpp"

#include "api/http.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace vellora::api {

// The outermost text put in front of a request that could not be sent.
enum class Reach {
  unreachable_at,  // "session API unreachable at {base}"
  couldnt_reach,   // "couldn't reach {base}"
  bare,            // the client's own error, unchanged
};

struct ApiContext {
  // Without trailing "/"; paths begin with "/".
  std::string base;
  std::optional<std::string> token;
  HttpClient client;

  // The base address followed directly by `path` (which begins with "/"). Ids inside the path
  // must already be path segments (see path_segment).
  std::string url(std::string_view path) const;
  // A request without body, carrying the token when there is one.
  Request request(Method method, std::string_view path) const;
  // A request with a JSON body written by a record's writer (keys in declared order).
  Request json_request(Method method, std::string_view path, std::string body) const;
  // A request whose JSON body the command builds key by key: written compactly with its keys
  // in ascending byte order.
  Request fields_request(Method method, std::string_view path, const json::Value& fields) const;

  // Sends and waits for the whole reply. A failed send throws the client's error with the
  // context text that `reach` names in front.
  async::Task<Reply> send(Request request, Reach reach);
};

// A context on `base` less all its trailing "/", without token, with a client of `transport`'s.
ApiContext make_api_context(platform::http::Transport& transport, std::string_view base,
                            Limits limits = {});
// The same carrying `token` (none when nobody is signed in).
ApiContext make_account_api_context(platform::http::Transport& transport, std::string_view base,
                                    std::optional<std::string> token, Limits limits = {});

Error with_unreachable_context(const Error& failure, std::string_view base);
Error with_reach_context(const Error& failure, std::string_view base);

}  // namespace vellora::api
