#pragma once
// The HTTP transport under every request the program makes (service calls, the update feed and
// the update download). Every implementation keeps these rules:
// - plain http only to a loopback host (see may_contact), judged on the host exactly as the
//   connecting library reads it, on the first hop and on every redirect; such a request never
//   goes through a proxy;
// - TLS certificates checked against the system store; proxies otherwise from the environment;
// - redirects followed (at most 10) only to an address that may be contacted, and never to
//   another origin when the request carries a body or a credential;
// - a connection must be made within `Limits::connect`, and a transfer that moves less than one
//   byte a second for `Limits::stall` is aborted; a transfer that keeps moving is never cut;
// - a reply body is taken up to `Request::body_limit` bytes after decoding.
// A request's headers are never logged or put into an error text, and error texts show
// addresses without userinfo and query (see shown).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async.hpp"
#include "base/error.hpp"

namespace vellora::platform::http {

enum class Method { get, put, post, del };
std::string_view method_name(Method method);

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header of that name, compared without case; the names in `headers` are in lower case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// Enough for every record the service sends.
inline constexpr std::uint64_t kBodyLimit = 16 * 1024 * 1024;

struct Request {
  Method method = Method::get;
  std::string url;
  // Sent as "Authorization: Bearer {bearer}" when present: a credential.
  std::optional<std::string> bearer;
  // Both absent for a request without body.
  std::optional<std::string> content_type;
  std::optional<std::string> body;
  // Asks for a compressed reply, which is decoded before it is delivered; off to take the
  // bytes exactly as sent.
  bool compressed = true;
  // The most body bytes taken (after decoding); none for no limit. A longer body fails the
  // transfer.
  std::optional<std::uint64_t> body_limit = kBodyLimit;
};

// The head of the reply that answered, after redirects.
struct Head {
  long status = 0;
  // The status line's reason phrase as sent (may be empty).
  std::string reason;
  // The address that answered.
  std::string url;
  // Names in lower case, in the order received.
  Headers headers;
  // The body's length as Content-Length announced it, when it is a number.
  std::optional<std::uint64_t> length;

  // The first header of that name (compared without case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// Takes the reply as it arrives, on the thread that runs the transfer. `on_head` is called once,
// before any of the body; `on_data` with each piece of the body, in order. Either may throw: the
// transfer is then aborted and `perform` throws that exception.
struct Receiver {
  std::function<void(const Head&)> on_head;
  std::function<void(std::string_view)> on_data;
};

// Time limits of one request (each hop of a redirect on its own).
struct Limits {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  std::chrono::seconds stall{60};
};

// A transfer that failed, its links the reasons (a time-out named as "operation timed out").
// `after_head` tells whether the reply's head had arrived, so that only its body was lost.
class Failure : public Error {
 public:
  Failure(std::vector<std::string> reasons, bool after_head)
      : Error(std::move(reasons)), after_head_(after_head) {}
  bool after_head() const { return after_head_; }

 private:
  bool after_head_;
};

// The caller cancelled the transfer.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the transfer was cancelled"; }
};

// A client: its own connections, reused by its own requests only. Held by shared_ptr (send
// keeps it alive while the transfer runs).
class Client : public std::enable_shared_from_this<Client> {
 public:
  virtual ~Client() = default;

  // Sends `request` and hands the reply to `receiver`, blocking the calling thread; the final
  // head. Throws Failure, Cancelled (soon after `cancelled` turns true) or what the receiver
  // threw.
  virtual Head perform(const Request& request, const Receiver& receiver,
                       const std::atomic<bool>* cancelled = nullptr) = 0;

  // The same on the one blocking pool, which also runs the receiver; the awaiting task resumes
  // on its own executor. Cancelling the awaiting task aborts the transfer (Cancelled).
  async::Task<Head> send(Request request, Receiver receiver);
};

// Where clients come from: chosen once where the program is put together and handed down to
// whatever makes requests.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::shared_ptr<Client> open(Limits limits = {}) = 0;
};

}  // namespace vellora::platform::http
