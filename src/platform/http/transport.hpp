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
//   byte a second for `Limits::stall` is aborted; once the request has gone out whole, its whole
//   reply must arrive within `Limits::reply` (a reply that trickles in is cut there), while the
//   sending of a large body is never cut as long as it moves;
// - a reply body is taken up to `Request::body_limit` bytes after decoding;
// - a header value holding CR, LF or NUL is refused before anything is sent;
// - no transfer holds a thread of its own: they all run on the transport's one thread, so a
//   service that never answers holds up nothing but its own requests.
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

// Takes the reply as it arrives, on the transport's thread, which runs every other transfer too:
// both must be quick. `on_head` is called once, before any of the body; `on_data` with each piece
// of the body, in order. Either may throw: the transfer is then aborted and ends with that
// exception.
struct Receiver {
  std::function<void(const Head&)> on_head;
  std::function<void(std::string_view)> on_data;
};

// Time limits of one request. `connect` and `stall` hold for each hop of a redirect on its own;
// `reply` counts from the moment the request first went out whole (at once for a request without
// body) to the end of the last reply's body, over every redirect. None: no limit on the whole
// reply (a download that may take long as long as it moves).
struct Limits {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  std::chrono::seconds stall{60};
  std::optional<std::chrono::milliseconds> reply{std::chrono::seconds(60)};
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

// How a transfer ended: the final head, or what it failed with (Failure, Cancelled or what the
// receiver threw).
struct Outcome {
  Head head;
  std::exception_ptr failure;
};

// A client: its own connections, reused by its own requests only. Held by shared_ptr (a transfer
// keeps its client alive while it runs).
class Client : public std::enable_shared_from_this<Client> {
 public:
  using Done = std::function<void(Outcome)>;

  virtual ~Client() = default;

  // Starts sending `request` and returns at once. The reply goes to `receiver`, then `done` is
  // called, exactly once, on the transport's thread. The function returned stops the transfer
  // (it then ends with Cancelled, unless it ended already); it may be called from any thread, at
  // any time, any number of times.
  virtual std::function<void()> start(Request request, Receiver receiver, Done done) = 0;

  // Sends `request` and waits for its end, blocking the calling thread; the final head. Throws
  // Failure, Cancelled (soon after `cancelled` turns true) or what the receiver threw.
  Head perform(const Request& request, const Receiver& receiver,
               const std::atomic<bool>* cancelled = nullptr);

  // The same awaited from a task, which resumes on its own executor and holds no thread while
  // it waits. Cancelling the awaiting task stops the transfer (Cancelled).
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
