#pragma once
// A loopback stand-in for the service: HTTP/1.1 on 127.0.0.1 that records every request and
// answers scripted replies, including a late reply, a hang-up and no reply at all.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora::json {
class Value;
}

namespace vellora::fake {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Recorded {
  std::string method;
  // Path and query exactly as sent.
  std::string target;
  // The target without its query.
  std::string path;
  // Names in lower case, in the order sent.
  Headers headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// Holds back the replies scripted with it until a test opens it, so that a test can order what the
// code under test sees without guessing how long anything takes.
class Gate {
 public:
  void open() { open_ = true; }
  bool is_open() const { return open_; }

 private:
  std::atomic<bool> open_{false};
};

struct Scripted {
  int status = 200;
  Headers headers;
  std::string body;
  // Waited before answering.
  std::chrono::milliseconds delay{0};
  // Answered only once this gate is open (after `delay`).
  std::shared_ptr<Gate> held_by;
  // Keep the connection open and never answer.
  bool never_answer = false;
  // Close the connection without answering.
  bool hang_up = false;
  // Send the head and half the body, then close the connection.
  bool cut_body = false;
  // Send the head and half the body, then keep the connection open without sending more.
  bool stall_body = false;
  // When set, send the head, then the body one byte at a time with this pause before each.
  std::chrono::milliseconds trickle{0};
};

// A reply with a JSON body.
Scripted json(int status, std::string body);

// `reply`, answered only once `gate` is open.
inline Scripted held(Scripted reply, std::shared_ptr<Gate> gate) {
  reply.held_by = std::move(gate);
  return reply;
}

class FakeService {
 public:
  // Listens on 127.0.0.1:`port` (0 picks a free port). Throws std::runtime_error when the port
  // cannot be bound.
  explicit FakeService(std::uint16_t port = 0);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}"
  std::string base() const;

  // The reply to every request with this method and path (query ignored) once its one-shot
  // replies are used up. A request nothing is scripted for gets 404 with an empty body.
  void on(std::string method, std::string path, Scripted reply);
  // A reply used once, before the standing one; several queue up in order.
  void once(std::string method, std::string path, Scripted reply);
  // Asked, on the service's thread, for the reply to a request nothing is scripted for; no answer
  // leaves it a 404. Lets a run answer from state of its own (what an earlier request stored).
  void otherwise(std::function<std::optional<Scripted>(const Recorded&)> answer);

  // The session room's WebSocket, offered at every path /api/sessions/{id}/room. Each socket
  // waits for the host's {"type":"hello"}, closes with 4001 when its `host` is not `token` (an
  // empty `token` takes any), then sends `messages` (JSON texts) in order. A `chat_send` comes
  // back as the host's `chat_add`. Every frame received is recorded as a request with the
  // method "WS", the socket's path and the frame as its body.
  void room(std::vector<std::string> messages, std::string token = {});

  std::vector<Recorded> requests() const;
  // Blocks until at least `count` requests were recorded, or `limit` passed; true when they were.
  // For requests that code under test sends on its own (a bounded wait, not a timing check).
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Called on the service's thread with every request as it is recorded.
  void on_request(std::function<void(const Recorded&)> listener);
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port that refuses every connection for as long as this lives: bound but never
// listening, so no other process (a test running beside this one) can start listening on it and
// answer in its place. Throws std::runtime_error when no port can be bound.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Scripts `service` from a JSON array of replies (the format is described in main.cpp). A
// script that does not read, or an entry without method or path, throws std::runtime_error.
void apply_script(FakeService& service, std::string_view script);

// One reply in the script's format (status, body or text, headers, delay_ms and the flags),
// without its method and path. Throws std::runtime_error when it does not read.
Scripted read_reply(const json::Value& entry);

}  // namespace vellora::fake
