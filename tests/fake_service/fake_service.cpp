/*
 * Runs a scripted HTTP and WebSocket server on one background thread. An accept loop starts a
 * coroutine for each connection, which reads requests, records them, picks a reply and plays it
 * out with the delay or breakage its script asks for. The reply comes from the one-shot queue,
 * else the standing script, else the fallback, else it is a 404. An upgrade on a room path leaves
 * the HTTP loop for a frame loop that records through the same function. Test threads script and
 * inspect this state while the service thread uses it, so one mutex guards it. RefusingPort is
 * separate and needs no thread.
 */
#include "fake_service/fake_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/async/task.hpp"
#include "base/json.hpp"
#include "base/thread_name.hpp"

namespace vellora::fake {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Taking each char as unsigned matters: std::tolower is undefined for negative values, which
  // bytes above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Awaiting with this token gives the error code as the first element of a tuple instead of
// throwing, so a peer that leaves ends a coroutine through a plain co_return.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Lowers only the name asked for, relying on `serve` having stored the keys in lower case. When a
// header was sent twice, the first value is returned.
std::optional<std::string> Recorded::header(std::string_view name) const {
  const auto wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted)
      return value;
  }
  return std::nullopt;
}

Scripted json(int status, std::string body) {
  Scripted reply;
  reply.status = status;
  reply.headers.emplace_back("content-type", "application/json");
  reply.body = std::move(body);
  return reply;
}

struct FakeService::Impl {
  // Run by a single thread, so coroutines never overlap each other. Declared before the acceptor,
  // which is built on it and has to be destroyed first.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;

  // Guards the fields below. It is not recursive, so nothing that runs under it may call a method
  // that locks it again.
  mutable std::mutex mutex;
  mutable std::condition_variable recorded_more;
  using Key = std::pair<std::string, std::string>;
  // A queue stays in the map after its last reply is taken, so a lookup has to check for an empty
  // queue as well as a missing key.
  std::map<Key, std::deque<Scripted>> one_shot;
  std::map<Key, Scripted> standing;
  std::vector<Recorded> recorded;
  std::function<void(const Recorded&)> listener;
  std::function<std::optional<Scripted>(const Recorded&)> fallback;
  std::vector<std::string> room_messages;
  std::string room_token;

  // The listener runs with the mutex still held: it sees requests in the order recorded, but would
  // deadlock if it called `requests()` or another locking method.
  void record(Recorded request) {
    std::lock_guard lock(mutex);
    recorded.push_back(request);
    recorded_more.notify_all();
    if (listener)
      listener(request);
  }

  static bool is_room(std::string_view path) {
    constexpr std::string_view prefix = "/api/sessions/";
    constexpr std::string_view suffix = "/room";
    // The size check demands a non-empty id and keeps the subtraction below from wrapping. The
    // fixed parts take 14 and 5 characters, so "/api/sessions/s1/room" (21) passes with the id
    // "s1", while "/api/sessions/room" (18), where both would share a slash, does not.
    return path.size() > prefix.size() + suffix.size() && path.starts_with(prefix) &&
           path.ends_with(suffix) &&
           path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()).find('/') ==
               std::string_view::npos;
  }

  // The host's own message, as the room sends it back to every socket.
  static std::string chat_add_for(const json::Value& command) {
    // A missing or non-string field becomes an empty string, so a command without `broadcast`
    // still gets a reply carrying that key.
    const auto text = [&](std::string_view key) {
      const auto* v = command.find(key);
      return v != nullptr && v->is_string() ? v->as_string() : std::string();
    };
    // Shared by all services in the process, each with a thread of its own, hence atomic; ids run
    // host-1, host-2 and so on across them.
    static std::atomic<int> next{0};
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return json::write(json::Value::object(
        {{"type", "chat_add"},
         {"message", json::Value::object({{"id", "host-" + std::to_string(++next)},
                                          {"name", "Host"},
                                          {"body", text("body")},
                                          {"host", true},
                                          {"pinned", false},
                                          {"quote", json::Value()},
                                          {"broadcast", text("broadcast")},
                                          {"created_at", static_cast<std::int64_t>(now)}})}}));
  }

  async::Task<void> serve_room(tcp::socket socket, http::request<http::string_body> upgrade,
                               std::string path) {
    websocket::stream<tcp::socket> ws(std::move(socket));
    auto [accept_error] = co_await ws.async_accept(upgrade, use_tuple);
    if (accept_error)
      co_return;
    std::vector<std::string> messages;
    std::string token;
    {
      // A snapshot: a later `room()` call changes only sockets accepted after it. The lock ends
      // before the next co_await, since another coroutine on this thread could otherwise try to
      // take it again.
      std::lock_guard lock(mutex);
      messages = room_messages;
      token = room_token;
    }
    bool greeted = false;
    for (;;) {
      boost::beast::flat_buffer frame;
      auto [read_error, n] = co_await ws.async_read(frame, use_tuple);
      if (read_error)
        co_return;
      Recorded received;
      received.method = "WS";
      received.target = path;
      received.path = path;
      received.body = boost::beast::buffers_to_string(frame.data());
      // Recorded before parsing, so a "ping" or a frame that is otherwise ignored still counts
      // towards `wait_for_requests`.
      record(received);
      json::Value command;
      try {
        command = json::parse(received.body);
      } catch (const Error&) {
        continue;  // "ping" and anything else that is not JSON
      }
      const auto* type = command.find("type");
      if (type == nullptr || !type->is_string())
        continue;
      ws.text(true);
      // Until a valid hello arrives, other commands are skipped without an answer. Afterwards only
      // `chat_send` is answered, and a second hello does nothing.
      if (!greeted) {
        if (type->as_string() != "hello")
          continue;
        const auto* host = command.find("host");
        if (!token.empty() &&
            (host == nullptr || !host->is_string() || host->as_string() != token)) {
          co_await ws.async_close(websocket::close_reason(4001), use_tuple);
          co_return;
        }
        greeted = true;
        for (const auto& message : messages) {
          auto [write_error, w] = co_await ws.async_write(asio::buffer(message), use_tuple);
          if (write_error)
            co_return;
        }
      } else if (type->as_string() == "chat_send") {
        // Kept in a named local because asio::buffer only points at the text, which must live
        // until the write completes.
        const auto reply = chat_add_for(command);
        auto [write_error, w] = co_await ws.async_write(asio::buffer(reply), use_tuple);
        if (write_error)
          co_return;
      }
    }
  }

  // Records first, outside the lock taken below, so the listener has already run when the reply is
  // chosen. The key uses the path without its query, so "/a?x=1" finds what was scripted for "/a".
  Scripted reply_for(const Recorded& request) {
    record(request);
    std::function<std::optional<Scripted>(const Recorded&)> ask;
    {
      std::lock_guard lock(mutex);
      const Key key{request.method, request.path};
      if (auto it = one_shot.find(key); it != one_shot.end() && !it->second.empty()) {
        auto reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
      }
      // Returned as a copy: the standing reply must serve later requests too, and `on()` may
      // replace it once the lock is gone.
      if (auto it = standing.find(key); it != standing.end())
        return it->second;
      ask = fallback;
    }
    // Asked without the lock, so that the answer may take its time without holding up a test
    // that reads the recorded requests.
    if (ask) {
      if (auto reply = ask(request))
        return std::move(*reply);
    }
    Scripted missing;
    missing.status = 404;
    return missing;
  }

  async::Task<void> serve(tcp::socket socket) {
    // Lives across requests because a read may take in the start of the next one; a buffer made
    // per request would lose those bytes.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raises the limit to 4 GiB (4294967296 bytes); Beast's default for requests is 1 MB, and a
      // larger upload would end in a read error.
      parser.body_limit(std::uint64_t{1} << 32);
      auto [read_error, read] = co_await http::async_read(socket, buffer, parser, use_tuple);
      if (read_error)
        co_return;
      auto message = parser.release();

      Recorded request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      // Without a '?' the search gives npos, and substr then keeps the whole target.
      request.path = request.target.substr(0, request.target.find('?'));
      for (const auto& field : message) {
        request.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
      }
      request.body = message.body();
      // Checked before `reply_for`, so a room upgrade is recorded once and uses up no scripted
      // reply. An upgrade on another path is answered like an ordinary request.
      if (websocket::is_upgrade(message) && is_room(request.path)) {
        record(request);
        co_await serve_room(std::move(socket), std::move(message), request.path);
        co_return;
      }
      // Chosen on arrival, before any waiting, so a one-shot reply belongs to the request that
      // came first even if it is sent last.
      const auto reply = reply_for(request);

      asio::steady_timer timer(socket.get_executor());
      if (reply.delay.count() > 0) {
        timer.expires_after(reply.delay);
        co_await timer.async_wait(use_tuple);
      }
      // A gate can't wake a coroutine, so it is polled every 5 ms. Waiting on the timer gives the
      // thread back, and other connections are served meanwhile.
      while (reply.held_by && !reply.held_by->is_open()) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(use_tuple);
      }
      // Returning destroys the socket, which closes it. Coming after the waits, a hang-up can be
      // delayed or held by a gate as well.
      if (reply.hang_up)
        co_return;
      if (reply.never_answer) {
        // Hold the connection until the peer leaves or the service stops.
        char byte;
        for (;;) {
          // What arrives is thrown away; the read is there to notice the peer leaving.
          auto [error, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), use_tuple);
          if (error)
            co_return;
        }
      }

      http::response<http::string_body> response;
      response.version(message.version());
      response.result(static_cast<unsigned>(reply.status));
      for (const auto& [name, value] : reply.headers)
        response.set(name, value);
      // These statuses carry no body by definition.
      const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
      // A body here would make prepare_payload throw for these statuses, so a scripted one is
      // dropped.
      if (!bodiless)
        response.body() = reply.body;
      response.keep_alive(message.keep_alive());
      // Sets Content-Length from the body, so it has to follow the body's assignment, and it
      // overrides a length given in the scripted headers.
      response.prepare_payload();
      // Takes precedence over `cut_body` and `stall_body`. The pause comes before each byte, so 5
      // bytes at 10 ms take at least 50 ms after the head.
      if (reply.trickle.count() > 0) {
        http::response_serializer<http::string_body> serializer(response);
        auto [head_error, head] = co_await http::async_write_header(socket, serializer, use_tuple);
        if (head_error)
          co_return;
        for (const char& byte : response.body()) {
          timer.expires_after(reply.trickle);
          co_await timer.async_wait(use_tuple);
          auto [error, n] = co_await asio::async_write(socket, asio::buffer(&byte, 1), use_tuple);
          if (error)
            co_return;
        }
        if (!message.keep_alive())
          co_return;
        continue;
      }
      if (reply.cut_body || reply.stall_body) {
        http::response_serializer<http::string_body> serializer(response);
        auto [head_error, head] = co_await http::async_write_header(socket, serializer, use_tuple);
        if (!head_error) {
          // The head has announced the full length, so the client knows the body is short. The
          // half rounds down: 9 bytes send 4, and 1 byte sends none.
          co_await asio::async_write(
              socket, asio::buffer(response.body().data(), response.body().size() / 2), use_tuple);
        }
        if (reply.stall_body) {
          // Hold the connection until the peer leaves or the service stops.
          char byte;
          for (;;) {
            auto [error, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), use_tuple);
            if (error)
              co_return;
          }
        }
        co_return;
      }
      auto [write_error, written] = co_await http::async_write(socket, response, use_tuple);
      if (write_error || !message.keep_alive())
        co_return;
    }
  }

  async::Task<void> accept() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(use_tuple);
      if (error)
        co_return;
      // A coroutine of its own for each connection means a held or stalled reply blocks no other
      // client.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

// Listening has begun by the time this returns, so `port()` is valid and a client can connect at
// once. Each setup step is skipped after a failure, which keeps the first error for the message.
FakeService::FakeService(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol(), error);
  if (!error)
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error)
    impl_->acceptor.bind(endpoint, error);
  if (!error)
    impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw std::runtime_error("fake service can't listen on 127.0.0.1:" + std::to_string(port) +
                             ": " + error.message());
  }
  // Queued before the thread starts, because `run()` returns immediately when it has no work.
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] {
    name_this_thread("fake-service");
    impl->io.run();
  });
}

// Stopping abandons waiting coroutines, so an unopened gate or an unanswered request can't hold
// this up. The join must come before `impl_` is freed, as the thread uses it through a raw
// pointer.
FakeService::~FakeService() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeService::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string FakeService::base() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

// Replaces an earlier standing reply for the same method and path.
void FakeService::on(std::string method, std::string path, Scripted reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->standing[{std::move(method), std::move(path)}] = std::move(reply);
}

void FakeService::once(std::string method, std::string path, Scripted reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->one_shot[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void FakeService::otherwise(std::function<std::optional<Scripted>(const Recorded&)> answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(answer);
}

void FakeService::room(std::vector<std::string> messages, std::string token) {
  std::lock_guard lock(impl_->mutex);
  impl_->room_messages = std::move(messages);
  impl_->room_token = std::move(token);
}

std::vector<Recorded> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

// Counts requests recorded, not answered, since the start or the last `clear_requests()`. Returns
// at once if enough are already there.
bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->recorded_more.wait_for(lock, limit,
                                       [&] { return impl_->recorded.size() >= count; });
}

void FakeService::on_request(std::function<void(const Recorded&)> listener) {
  std::lock_guard lock(impl_->mutex);
  impl_->listener = std::move(listener);
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

// The zeroed port lets the kernel pick a free one, and getsockname reads back which. Without a
// listen call, connections to it are refused.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    if (fd_ >= 0)
      ::close(fd_);
    throw std::runtime_error(std::string("can't bind a loopback port: ") + std::strerror(err));
  }
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
  ::close(fd_);
}

std::string RefusingPort::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace vellora::fake
