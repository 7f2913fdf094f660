#pragma once
// The HTTP client of service calls: libcurl easy handles run on a small blocking pool and are
// awaited from the asio runtime. TLS certificates are checked against the system store, proxies
// come from the environment, redirects are followed (at most 10, never to plain http away from
// a loopback host, never carrying the Authorization header to another host).
//
// A request's headers are never logged or put into an error text: they carry the bearer token.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora::api {

enum class Method { get, put, post, del };
std::string_view method_name(Method method);

struct Request {
  Method method = Method::get;
  std::string url;
  // Sent as "Authorization: Bearer {token}" when present.
  std::optional<std::string> bearer;
  // Both absent for a request without body.
  std::optional<std::string> content_type;
  std::optional<std::string> body;
};

struct Reply {
  long status = 0;
  // The address that answered, after redirects.
  std::string url;
  // Header names in lower case, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the reply's head arrived but its body could not be read to the end.
  std::optional<std::string> body_error;

  // The first header of that name (compared without case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// Time limits of one request. A connection must be made within `connect`, and a transfer that
// moves less than one byte a second for `stall` is aborted; a request that keeps moving is
// never cut, however long it runs.
struct Limits {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  std::chrono::seconds stall{60};
};

// One client per service context: its connections are reused by its own requests only.
class HttpClient {
 public:
  explicit HttpClient(Limits limits = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Sends `request` and reads the whole reply, blocking the calling thread. A request that
  // cannot be sent, or gets no reply head, throws Error whose first link is
  // "error sending request for url ({url})" followed by the reasons. `cancelled`, when given,
  // aborts the transfer soon after it becomes true, which throws boost::system::system_error
  // with asio::error::operation_aborted.
  Reply perform(const Request& request, const std::atomic<bool>* cancelled = nullptr);

  // The same, on the blocking pool; the caller's coroutine resumes on its own executor.
  // Cancelling the awaiting operation aborts the transfer.
  boost::asio::awaitable<Reply> send(Request request);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vellora::api
