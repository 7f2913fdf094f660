#pragma once
// The HTTP client of service calls, on the program's HTTP transport (which holds the rules on
// clear text, redirects, time limits and body sizes): whole replies, awaited from the runtime.
//
// A request's headers are never logged or put into an error text: they carry the bearer token.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "base/async/task.hpp"

#include "base/error.hpp"
#include "platform/http/transport.hpp"

namespace vellora::api {

using Method = platform::http::Method;
using platform::http::method_name;
// Requests carry their token in `bearer`, sent as "Authorization: Bearer {token}".
using Request = platform::http::Request;
using Limits = platform::http::Limits;

struct Reply {
  long status = 0;
  // The status line's reason phrase as the service sent it (empty when it sent none).
  std::string reason;
  // The address that answered, after redirects.
  std::string url;
  // Header names in lower case, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the head arrived but the body could not be read to the end (cut, stalled, too
  // large); `body` is then empty. Reading the body fails with this reason; the status stands.
  std::optional<std::string> body_error;

  // The first header of that name (compared without case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// One client per service context: its connections are reused by its own requests only.
class HttpClient {
 public:
  // A client of `transport`'s.
  explicit HttpClient(platform::http::Transport& transport, Limits limits = {});

  // Sends `request` and reads the whole reply, blocking the calling thread. A request that
  // cannot be sent, or gets no reply head, throws Error whose first link is
  // "error sending request for url ({url})" followed by the reasons; a reply whose body is
  // lost comes back with `body_error` set. `cancelled`, when given, aborts the transfer soon after
  // it becomes true, which throws boost::system::system_error with asio::error::operation_aborted.
  Reply perform(const Request& request, const std::atomic<bool>* cancelled = nullptr);

  // The same, on the transport's threads; the caller's coroutine resumes on its own executor.
  // Cancelling the awaiting operation aborts the transfer.
  async::Task<Reply> send(Request request);

 private:
  std::shared_ptr<platform::http::Client> client_;
};

}  // namespace vellora::api
