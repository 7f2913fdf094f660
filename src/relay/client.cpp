#include "relay/client.hpp"

#include <fmt/format.h>

#include "base/async/task_group.hpp"
#include "base/async/time.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "carriage/quic/connection.hpp"
#include "carriage/transport/carriage.hpp"
#include "carriage/transport/websocket.hpp"
#include "relay/over_quic.hpp"
#include "relay/relay_url.hpp"

namespace vellora::relay {
namespace {

constexpr std::string_view kTarget = log_targets::kRelay;

std::function<double()> default_random() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

// Ends a carriage whose session set-up has not finished within `limit`: its pending read then
// fails and the usual retry follows, instead of waiting on a relay that accepted the connection
// but never answers.
async::Task<void> end_if_unsettled(std::weak_ptr<Transport> carriage, std::shared_ptr<bool> settled,
                                   std::chrono::milliseconds limit, async::Clock& clock) {
  co_await async::sleep_for(limit, clock);
  if (*settled)
    co_return;
  if (auto open = carriage.lock())
    open->close(0, "the relay did not answer the session set-up in time");
}

// One race between the carriages of a connection attempt.
struct Race {
  TransportPtr winner;
  std::shared_ptr<quic::Connection> pending_quic;
  bool head_start_over = false;
  bool quic_done = false;
  bool quic_late = false;  // the QUIC leg ran out of time
  bool websocket_done = false;
  std::optional<std::string> quic_error;
  std::exception_ptr quic_refused;
  std::exception_ptr websocket_error;
  async::Notify changed;
};

constexpr const char* kSetUpLate = "the relay did not finish the connection set-up in time";

// Ends the QUIC leg of a race that has not brought its carriage up within `limit`: the
// handshake and, over HTTP/3, the peer's SETTINGS and its answer to the WebTransport request.
// A relay that completes the handshake and then says nothing would otherwise hold the attempt
// for good, with the keep-alive keeping the connection up; ended, the leg fails like any other.
async::Task<void> end_quic_if_late(std::weak_ptr<Race> weak, std::chrono::milliseconds limit,
                                   async::Clock& clock) {
  co_await async::sleep_for(limit, clock);
  auto race = weak.lock();
  if (!race || race->quic_done)
    co_return;
  race->quic_late = true;
  if (auto pending = race->pending_quic)
    pending->close(0, kSetUpLate);
}

void offer(Race& race, TransportPtr transport) {
  if (race.winner)
    transport->close(0, "another carriage was up first");
  else
    race.winner = std::move(transport);
}

async::Task<void> race_quic(std::shared_ptr<Race> race, quic::DialTarget target,
                            quic::ConnectionOptions options, RelayUrl url, async::Clock& clock) {
  try {
    auto executor = co_await asio::this_coro::executor;
    auto started = [race](const std::shared_ptr<quic::Connection>& c) {
      race->pending_quic = c;
      if (race->quic_late)
        c->close(0, kSetUpLate);
    };
    auto connection = co_await quic::dial(executor, std::move(target), std::move(options), started);
    // Over HTTP/3 the session runs inside WebTransport; the carriage is up once that is.
    TransportPtr quic = connection;
    auto carried = co_await open_over_quic(quic, url, kSessionProtocols, clock);
    offer(*race, carried);
  } catch (const transport::RelayRefused& refused) {
    race->quic_error = error_text(refused);
    race->quic_refused = std::current_exception();
  } catch (const std::exception& e) {
    race->quic_error = error_text(e);
  }
  // A connection whose set-up failed is not left open (its keep-alive would hold it up).
  if (race->quic_error && race->pending_quic)
    race->pending_quic->close(0, "the connection set-up failed");
  race->pending_quic.reset();
  race->quic_done = true;
  race->changed.notify();
}

async::Task<void> race_websocket(std::shared_ptr<Race> race, transport::WebSocketTarget target,
                                 transport::DialOptions options) {
  try {
    auto executor = co_await asio::this_coro::executor;
    auto channel = co_await transport::dial_websocket(std::move(target), std::move(options));
    const std::string carriage = transport::split_subprotocol(channel->protocol()).carriage;
    auto mux = transport::start_carriage(executor, std::move(channel), false);
    if (!mux)
      throw Error(fmt::format("the relay chose an unsupported carriage {}", carriage));
    offer(*race, mux);
  } catch (...) {
    race->websocket_error = std::current_exception();
  }
  race->websocket_done = true;
  race->changed.notify();
}

async::Task<void> head_start(std::shared_ptr<Race> race, std::chrono::milliseconds wait,
                             async::Clock& clock) {
  co_await async::sleep_for(wait, clock);
  race->head_start_over = true;
  race->changed.notify();
}

}  // namespace

Backoff::Backoff(std::chrono::milliseconds initial, std::chrono::milliseconds max,
                 std::function<double()> random)
    : initial_(initial),
      max_(std::max(max, initial)),
      current_(initial),
      random_(random ? std::move(random) : default_random()) {}

std::chrono::milliseconds Backoff::next() {
  const double r = std::clamp(random_(), 0.0, 1.0);
  const auto half = current_.count() / 2.0;
  auto wait =
      std::chrono::milliseconds(static_cast<std::int64_t>(half + (current_.count() - half) * r));
  current_ = std::min(current_ * 2, max_);
  return wait;
}

Client::Client(asio::any_io_executor executor, std::string url, ClientConfig config, Origin publish,
               Origin consume)
    : executor_(std::move(executor)),
      url_(std::move(url)),
      config_(std::move(config)),
      publish_(std::move(publish)),
      consume_(std::move(consume)),
      tasks_(executor_) {
  shown_ = shown_url(url_);
}

Client::~Client() = default;

std::shared_ptr<Client> Client::start(asio::any_io_executor executor, const std::string& url,
                                      ClientConfig config, Origin publish, Origin consume) {
  parse_relay_url(url);  // refuses what must not be contacted
  std::shared_ptr<Client> core(
      new Client(executor, url, std::move(config), std::move(publish), std::move(consume)));
  // The handle's last copy closes the client and hands the object to the loop's end: the loop
  // uses the client without holding it, and the client, with its group, goes once the loop has
  // wound down (promptly, a close cuts every wait of it short), never under its own child. An
  // error that ends the loop is the client's end and reaches its watchers.
  core->tasks_.spawn(core->run(), [core](std::exception_ptr error) {
    if (error)
      core->fail(error);
  });
  // The handle given out stops the client when its last copy goes: the close tells the relay
  // why, and the cancel cuts short what the loop still waits for (a dial under way), so that the
  // client goes at once rather than after the attempt's time-out.
  return std::shared_ptr<Client>(core.get(), [core](Client* c) mutable {
    c->close();
    c->tasks_.cancel();
    core.reset();
  });
}

// An https:// relay is raced: QUIC starts at once and the WebSocket after a head start (at once
// when QUIC fails first); the first carriage up is kept and the other closed. A relay that
// answers only one of them is reached over that one.
async::Task<TransportPtr> Client::dial_carriage(const RelayUrl& url) {
  const bool quic = url.scheme == "https" && !config_.quic_protocols.empty();
  const bool websocket = !config_.protocols.empty() || !quic;
  auto race = std::make_shared<Race>();
  // The legs of the race end with it: the one that lost is cancelled where it waits and has
  // unwound before the winner is handed on.
  async::TaskGroup legs(executor_);
  if (quic) {
    quic::ConnectionOptions options;
    options.alpn = config_.quic_protocols;
    options.handshake_timeout = config_.connect_timeout;
    options.idle_timeout = config_.idle_timeout;
    options.keep_alive = config_.idle_timeout / 3;
    options.max_datagram_frame_size = 65535;
    quic::DialTarget target{.host = url.host, .port = url.port, .extra_ca_file = config_.ca_file};
    async::Clock& clock = *config_.clock;
    legs.spawn(race_quic(race, std::move(target), std::move(options), url, clock));
    legs.spawn(end_quic_if_late(race, config_.connect_timeout, clock));
    legs.spawn(head_start(race, config_.websocket_head_start, clock));
  }
  bool websocket_started = false;
  for (;;) {
    if (race->winner)
      break;
    if (websocket && !websocket_started && (!quic || race->head_start_over || race->quic_done)) {
      websocket_started = true;
      transport::DialOptions dial{.protocols = config_.protocols,
                                  .ca_file = config_.ca_file,
                                  .handshake_timeout = config_.connect_timeout,
                                  .idle_timeout = config_.idle_timeout};
      legs.spawn(race_websocket(race, websocket_target(url), std::move(dial)));
    }
    const bool quic_over = !quic || race->quic_done;
    const bool websocket_over = !websocket || race->websocket_done;
    if (quic_over && websocket_over)
      break;
    co_await race->changed.wait();
  }
  if (race->pending_quic && race->pending_quic != race->winner)
    race->pending_quic->close(0, "another carriage was up first");
  legs.cancel();
  co_await legs.join();
  if (race->winner)
    co_return race->winner;
  // A refused grant is final whichever carriage heard it.
  if (race->quic_refused)
    std::rethrow_exception(race->quic_refused);
  if (race->websocket_error) {
    try {
      std::rethrow_exception(race->websocket_error);
    } catch (const transport::RelayRefused&) {
      throw;
    } catch (const std::exception& e) {
      if (!race->quic_error)
        throw;
      throw Error(
          fmt::format("over QUIC: {}; over WebSocket: {}", *race->quic_error, error_text(e)));
    }
  }
  throw Error(race->quic_error.value_or("no carriage to try"));
}

async::Task<std::shared_ptr<Session>> Client::connect_once() {
  RelayUrl url = parse_relay_url(url_);
  // (Arguments of awaited calls are named: g++ 12 mishandles some temporaries there.)
  auto mux = co_await dial_carriage(url);
  SessionOptions options{
      .publish = publish_, .consume = consume_, .consume_prefix = config_.consume_prefix};
  auto settled = std::make_shared<bool>(false);
  async::TaskGroup watchdog(executor_);
  watchdog.spawn(end_if_unsettled(std::weak_ptr<Transport>(mux), settled, config_.connect_timeout,
                                  *config_.clock));
  std::shared_ptr<Session> session;
  std::exception_ptr failure;
  try {
    session = co_await Session::connect(mux, std::move(options));
  } catch (...) {
    failure = std::current_exception();
    mux->close(0, "setup failed");
  }
  *settled = true;
  watchdog.cancel();
  co_await watchdog.join();
  if (failure)
    std::rethrow_exception(failure);
  co_return session;
}

async::Task<void> Client::sample_estimate(std::shared_ptr<Session> session) {
  async::Clock& clock = *config_.clock;
  while (session_ == session && !stopping_) {
    auto figures = session->stats();
    bandwidth_.set(figures.bandwidth_bps);
    co_await async::sleep_for(config_.estimate_interval, clock);
  }
}

async::Task<void> Client::run() {
  async::Clock& clock = *config_.clock;
  Backoff backoff(config_.backoff_initial, config_.backoff_max, config_.random);
  auto down_since = clock.now();
  bool refused = false;
  while (!stopping_) {
    try {
      auto session = co_await connect_once();
      if (stopping_) {
        session->close("client closed");
        break;
      }
      session_ = session;
      last_error_.reset();
      backoff.reset();
      log::info(kTarget, "relay connected",
                {{"relay", shown_},
                 {"version", version_name(session->version())},
                 {"carriage", session->stats().carriage}});
      trouble_.set(std::nullopt);
      connected_.set(true);
      // What serves this connection ends with it.
      async::TaskGroup serving(executor_);
      serving.spawn(sample_estimate(session));
      std::string reason;
      std::exception_ptr lost;
      try {
        reason = co_await session->run(*config_.clock);
      } catch (...) {
        lost = std::current_exception();
      }
      session_.reset();
      serving.cancel();
      co_await serving.join();
      if (lost)
        std::rethrow_exception(lost);
      last_error_ = fmt::format("connection to {} lost: {}", shown_, reason);
      down_since = clock.now();
    } catch (const transport::RelayRefused& e) {
      last_error_ =
          Error(error_text(e)).context(fmt::format("couldn't connect to {}", shown_)).text();
      refused = true;
    } catch (const std::exception& e) {
      last_error_ =
          Error(error_text(e)).context(fmt::format("couldn't connect to {}", shown_)).text();
    }
    connected_.set(false);
    bandwidth_.set(std::nullopt);
    // A refused grant stays refused: the session ends with that error instead of retrying.
    if (stopping_ || refused)
      break;
    if (config_.reconnect_timeout.count() > 0 &&
        clock.now() - down_since >= config_.reconnect_timeout) {
      break;
    }
    const auto wait = backoff.next();
    log::warn(kTarget, "relay connection failed; retrying",
              {{"error", last_error_.value_or("")}, {"wait_ms", std::to_string(wait.count())}});
    trouble_.set(
        ConnectionTrouble{last_error_.value_or(""), async::saturating_add(clock.now(), wait)});
    // A close ends the wait early.
    auto stopped = stop_.wait();
    co_await async::with_timeout(wait, std::move(stopped), clock);
  }
  ended_ = true;
  ended_changed_.notify();
}

void Client::fail(const std::exception_ptr& error) {
  last_error_ = with_context(fmt::format("the connection to {} stopped", shown_), error).text();
  log::error(kTarget, "relay client stopped", {{"error", *last_error_}});
  session_.reset();
  connected_.set(false);
  bandwidth_.set(std::nullopt);
  trouble_.set(std::nullopt);
  ended_ = true;
  ended_changed_.notify();
}

std::optional<TransportStats> Client::stats() const {
  if (!session_)
    return std::nullopt;
  return session_->stats();
}

std::optional<Version> Client::version() const {
  if (!session_)
    return std::nullopt;
  return session_->version();
}

async::Task<std::string> Client::ended() {
  while (!ended_)
    co_await ended_changed_.wait();
  co_return last_error_.value_or("reconnect stopped");
}

void Client::close() {
  if (stopping_)
    return;
  stopping_ = true;
  if (session_)
    session_->close("client closed");
  stop_.notify();
}

}  // namespace vellora::relay
