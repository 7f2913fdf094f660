#include "relay/session.hpp"

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include <set>

#include "base/async/select.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "carriage/transport/framing.hpp"
#include "relay/stream_reader.hpp"

namespace vellora::relay {
namespace {

constexpr std::string_view kTarget = log_targets::kRelay;
constexpr std::uint64_t kCodeNotFound = 404;
constexpr std::uint64_t kCodeUnsupported = 405;
constexpr std::uint64_t kCodeCancel = 0;
constexpr std::uint64_t kCodeGroupDropped = 1;
constexpr std::uint64_t kSetupImplementation = 7;
// How often the answer to a probe looks at the connection's figures again.
constexpr std::chrono::milliseconds kProbeInterval{500};

bool lite012(Version v) {
  return v == Version::lite01 || v == Version::lite02;
}

std::optional<Version> supported_setup_version(std::uint64_t v) {
  if (v == static_cast<std::uint64_t>(Version::lite02))
    return Version::lite02;
  if (v == static_cast<std::uint64_t>(Version::lite01))
    return Version::lite01;
  return std::nullopt;
}

Bytes typed(std::uint64_t type, const Bytes& message) {
  Bytes out;
  Writer(out).varint(type).bytes(message);
  return out;
}

}  // namespace

// The peer's side of a request stream, shared by the task serving the request and the task that
// watches the peer's side once the request is read: each holds it, so neither can outlive it.
struct PeerWatch {
  explicit PeerWatch(StreamPtr stream) : reader(std::move(stream)) {}
  StreamReader reader;
  bool done = false;
  bool reset = false;
  async::Notify changed;
};

namespace {

// Reads the peer's side of a stream to its end, then wakes the serving task.
async::Task<void> watch_peer(std::shared_ptr<PeerWatch> w) {
  try {
    co_await w->reader.drain();
  } catch (const std::exception&) {
    w->reset = true;
  }
  w->done = true;
  w->changed.notify();
}

}  // namespace

Session::Session(TransportPtr transport, SessionOptions options, Version version, bool server)
    : transport_(std::move(transport)),
      options_(std::move(options)),
      version_(version),
      server_(server) {}

Session::~Session() {
  if (!closed_)
    transport_->close(0, "session dropped");
}

async::Task<std::shared_ptr<Session>> Session::connect(TransportPtr transport,
                                                       SessionOptions options) {
  if (auto fixed = version_from_alpn(transport->protocol())) {
    co_return std::shared_ptr<Session>(
        new Session(std::move(transport), std::move(options), *fixed, false));
  }
  auto stream = co_await transport->open_bidi();
  ClientSetup setup;
  setup.versions = {static_cast<std::uint64_t>(Version::lite02),
                    static_cast<std::uint64_t>(Version::lite01)};
  SetupParam impl{.id = kSetupImplementation};
  impl.bytes.assign(options.implementation.begin(), options.implementation.end());
  setup.params.push_back(impl);
  co_await stream->write(setup.encode());
  StreamReader reader(stream);
  const std::uint64_t type = co_await reader.varint();
  if (type != static_cast<std::uint64_t>(StreamType::server_setup)) {
    throw Error(fmt::format("unexpected answer to SETUP: 0x{:x}", type));
  }
  const std::uint16_t size = co_await reader.u16();
  Bytes body = co_await reader.exact(size);
  ServerSetup answer = ServerSetup::decode(body);
  auto version = supported_setup_version(answer.version);
  if (!version)
    throw Error(fmt::format("the relay chose version 0x{:x}", answer.version));
  auto session = std::shared_ptr<Session>(
      new Session(std::move(transport), std::move(options), *version, false));
  session->session_stream_ = stream;
  co_return session;
}

async::Task<std::shared_ptr<Session>> Session::accept(TransportPtr transport,
                                                      SessionOptions options) {
  if (auto fixed = version_from_alpn(transport->protocol())) {
    co_return std::shared_ptr<Session>(
        new Session(std::move(transport), std::move(options), *fixed, true));
  }
  auto stream = co_await transport->accept();
  StreamReader reader(stream);
  const std::uint64_t type = co_await reader.varint();
  if (type != static_cast<std::uint64_t>(StreamType::client_setup)) {
    throw Error(fmt::format("expected SETUP, got stream type 0x{:x}", type));
  }
  const std::uint16_t size = co_await reader.u16();
  Bytes body = co_await reader.exact(size);
  ClientSetup setup = ClientSetup::decode(body);
  std::optional<Version> chosen;
  for (auto v : setup.versions) {
    if ((chosen = supported_setup_version(v)))
      break;
  }
  if (!chosen) {
    transport->close(kCodeUnsupported, "no common version");
    throw Error("no common version");
  }
  ServerSetup answer{.version = static_cast<std::uint64_t>(*chosen)};
  SetupParam impl{.id = kSetupImplementation};
  impl.bytes.assign(options.implementation.begin(), options.implementation.end());
  answer.params.push_back(impl);
  co_await stream->write(answer.encode());
  auto session = std::shared_ptr<Session>(
      new Session(std::move(transport), std::move(options), *chosen, true));
  session->session_stream_ = stream;
  co_return session;
}

void Session::spawn(async::Task<void> task) {
  if (!children_)
    return;
  // A task's error ends that task alone. While the connection runs it is news and is logged as
  // a warning; once the connection has ended, the failed reads and writes that follow are its
  // echo, already told by the reason run() answers.
  children_->spawn(std::move(task), [this](std::exception_ptr error) {
    if (!error)
      return;
    const std::string text = error_text(error);
    if (closed_)
      log::debug(kTarget, "session task ended", {{"error", text}});
    else
      log::warn(kTarget, "session task ended", {{"error", text}});
  });
}

async::Task<std::string> Session::run(async::Clock& clock) {
  executor_ = co_await asio::this_coro::executor;
  clock_ = &clock;
  children_.emplace(executor_);
  spawn(accept_loop());
  if (session_stream_)
    spawn(keep_session_stream());
  if (options_.consume)
    spawn(follow_announces());
  std::string reason;
  std::exception_ptr cancelled;
  try {
    reason = co_await transport_->closed();
  } catch (...) {
    // The run was cancelled: the connection goes, and the tasks still end before the run does.
    cancelled = std::current_exception();
    transport_->close(0, "session cancelled");
    reason = "session cancelled";
  }
  if (cancelled)
    co_await asio::this_coro::reset_cancellation_state();
  closed_ = true;
  close_reason_ = reason;
  closing_.notify();
  withdraw_all(reason);
  children_->cancel();
  // Every child reports its own end through spawn's `done`: the join has no error to bring.
  co_await children_->join();
  if (cancelled)
    std::rethrow_exception(cancelled);
  co_return reason;
}

void Session::close(const std::string& reason) {
  transport_->close(0, reason);
}

async::Task<void> Session::keep_session_stream() {
  StreamReader reader(session_stream_);
  // Later versions of the exchange carry SESSION_INFO (bitrate hints); nothing here uses them.
  for (;;) {
    auto message = co_await reader.message_or_end();
    if (!message)
      break;
  }
}

async::Task<void> Session::accept_loop() {
  for (;;) {
    StreamPtr stream = co_await transport_->accept();
    if (transport::stream_is_uni(stream->id())) {
      spawn(handle_uni(stream));
    } else {
      spawn(handle_bidi(stream));
    }
  }
}

async::Task<void> Session::handle_bidi(StreamPtr stream) {
  auto watch = std::make_shared<PeerWatch>(stream);
  try {
    const std::uint64_t type = co_await watch->reader.varint();
    switch (static_cast<StreamType>(type)) {
      case StreamType::announce:
        co_await serve_announce(stream, watch);
        break;
      case StreamType::subscribe:
        co_await serve_subscribe(stream, watch);
        break;
      case StreamType::probe:
        co_await answer_probe(stream, watch);
        break;
      case StreamType::goaway: {
        co_await watch->reader.message();
        log::info(kTarget, "the relay asked to move to another address");
        stream->finish();
        break;
      }
      default:
        // Fetch and anything unknown: refuse this stream only.
        stream->reset(kCodeUnsupported);
        stream->stop(kCodeUnsupported);
        break;
    }
  } catch (const std::exception&) {
    // A malformed request or a failed answer ends both sides, so that the transport lets the
    // stream go (and a flow-controlled one gives the peer its stream back).
    stream->reset(kCodeUnsupported);
    stream->stop(kCodeUnsupported);
    throw;
  }
}

async::Task<void> Session::handle_uni(StreamPtr stream) {
  StreamReader reader(stream);
  try {
    const std::uint8_t type = co_await reader.u8();
    if (type != kGroupStream) {
      stream->stop(kCodeUnsupported);
      co_return;
    }
    co_await receive_group(stream, reader);
  } catch (const std::exception&) {
    stream->stop(kCodeUnsupported);
    throw;
  }
}

// ---- publishing

async::Task<void> Session::serve_announce(StreamPtr stream, std::shared_ptr<PeerWatch> watch) {
  Bytes body = co_await watch->reader.message();
  AnnouncePlease please = AnnouncePlease::decode(body, version_);
  if (!options_.publish) {
    // Nothing to announce: an empty initial set, and the stream stays open.
    options_.publish.emplace();
  }
  OriginConsumer listener = options_.publish->announced(please.prefix);
  std::set<std::string> active;
  std::vector<std::string> initial;
  while (auto a = listener.try_next()) {
    if (!a->broadcast || a->broadcast->state()->source == this)
      continue;
    auto suffix = strip_prefix(please.prefix, a->path);
    if (suffix && active.insert(*suffix).second)
      initial.push_back(*suffix);
  }
  if (lite012(version_)) {
    Bytes init = AnnounceInit{initial}.encode();
    co_await stream->write(std::move(init));
  } else {
    Bytes out;
    for (const auto& s : initial) {
      Bytes m = Announce{.active = true, .suffix = s}.encode(version_);
      out.insert(out.end(), m.begin(), m.end());
    }
    if (!out.empty())
      co_await stream->write(std::move(out));
  }

  // The request is consumed; the rest of the peer's side only tells when it is done.
  spawn(watch_peer(watch));

  while (!closed_ && !watch->done) {
    auto a = listener.try_next();
    if (!a) {
      if (listener.ended())
        break;
      std::vector<async::Notify*> points{&listener.changed(), &watch->changed, &closing_};
      co_await async::Notify::wait_any(std::move(points));
      continue;
    }
    auto suffix = strip_prefix(please.prefix, a->path);
    if (!suffix)
      continue;
    Bytes out;
    auto put = [&](bool on) {
      Bytes m = Announce{.active = on, .suffix = *suffix}.encode(version_);
      out.insert(out.end(), m.begin(), m.end());
    };
    const bool ours = a->broadcast && a->broadcast->state()->source != this;
    if (ours) {
      if (active.count(*suffix))
        put(false);  // replaced: withdraw the old one first
      put(true);
      active.insert(*suffix);
    } else if (active.erase(*suffix)) {
      put(false);
    }
    if (!out.empty())
      co_await stream->write(std::move(out));
  }
  if (!closed_)
    stream->finish();
}

async::Task<void> Session::ended(std::shared_ptr<PeerWatch> watch) {
  while (!closed_ && !watch->done) {
    std::vector<async::Notify*> points{&watch->changed, &closing_};
    co_await async::Notify::wait_any(std::move(points));
  }
}

async::Task<void> Session::serve_subscribe(StreamPtr stream, std::shared_ptr<PeerWatch> watch) {
  Bytes body = co_await watch->reader.message();
  Subscribe request = Subscribe::decode(body, version_);
  std::optional<BroadcastConsumer> broadcast;
  if (options_.publish)
    broadcast = options_.publish->find(request.broadcast);
  std::optional<TrackConsumer> track;
  if (broadcast && !broadcast->closed() && broadcast->state()->source != this) {
    try {
      track.emplace(broadcast->subscribe(request.track));
    } catch (const std::exception& e) {
      // The peer hears "not found" below; why the track could not be had is ours to tell.
      log::error(
          kTarget, "subscribing to a published track failed",
          {{"broadcast", request.broadcast}, {"track", request.track}, {"error", error_text(e)}});
    }
  }
  if (!track) {
    stream->reset(kCodeNotFound);
    stream->stop(kCodeNotFound);
    co_return;
  }
  SubscribeOk ok{.priority = request.priority};
  Bytes answer = encode_subscribe_ok(ok, version_);
  co_await stream->write(std::move(answer));

  // Updates of priority or range are accepted and not acted on.
  spawn(watch_peer(watch));

  bool failed = false;
  try {
    for (;;) {
      auto next = track->next_group();
      auto stop = ended(watch);
      auto [group, stopped] = co_await async::select(std::move(next), std::move(stop));
      // An end of the subscription or the session wins over a group that came with it.
      if (stopped || !group || !*group)
        break;
      spawn(serve_group(request.id, watch, std::move(**group)));
    }
  } catch (const std::exception& e) {
    failed = true;
    log::warn(kTarget, "track ended with an error", {{"error", error_text(e)}});
  }
  if (!closed_) {
    if (failed) {
      stream->reset(kCodeGroupDropped);
    } else {
      stream->finish();
    }
  }
  track.reset();
}

async::Task<void> Session::serve_group(std::uint64_t subscribe_id, std::shared_ptr<PeerWatch> watch,
                                       GroupConsumer group) {
  if (closed_)
    co_return;
  StreamPtr stream = co_await transport_->open_uni();
  Bytes head{kGroupStream};
  Bytes header = GroupHeader{.subscribe_id = subscribe_id, .sequence = group.sequence()}.encode();
  head.insert(head.end(), header.begin(), header.end());
  try {
    co_await stream->write(std::move(head));
    for (;;) {
      auto next = group.read_frame();
      auto stop = ended(watch);
      auto [read, stopped] = co_await async::select(std::move(next), std::move(stop));
      // A frame read as the wait ended still goes out.
      std::optional<FramePtr> frame = read ? std::move(*read) : std::nullopt;
      if (!frame && watch->done && !group.finished() && !closed_) {
        // The subscription ended while its group goes on: drop the group, so that the peer
        // neither waits for its end nor keeps what was sent of it.
        stream->reset(kCodeCancel);
        co_return;
      }
      if (!frame)
        break;
      Bytes out;
      out.reserve(8 + (*frame)->size());
      Writer(out).varint((*frame)->size()).bytes(**frame);
      co_await stream->write(std::move(out));
    }
    if (closed_)
      co_return;
    stream->finish();
  } catch (const std::exception&) {
    if (!closed_)
      stream->reset(kCodeGroupDropped);
  }
}

async::Task<void> Session::answer_probe(StreamPtr stream, std::shared_ptr<PeerWatch> watch) {
  // The peer asks how fast we can send to it. Without a figure from the connection, or in a
  // version whose probe answer has no form, the answer is a clean end of the stream: a reset
  // would end the whole connection for some peers.
  auto figures = transport_->stats();
  if (!figures.bandwidth_bps || lite012(version_)) {
    stream->finish();
    co_await watch->reader.drain();
    co_return;
  }
  spawn(watch_peer(watch));
  std::uint64_t last = 0;
  while (!closed_ && !watch->done) {
    figures = transport_->stats();
    if (figures.bandwidth_bps) {
      const std::uint64_t now = *figures.bandwidth_bps;
      const std::uint64_t delta = now > last ? now - last : last - now;
      if (last == 0 || delta * 4 > last) {
        Probe p{.bitrate_bps = std::min(now, kMaxVarint)};
        if (figures.rtt) {
          p.rtt_ms = std::max<std::uint64_t>(
              1, static_cast<std::uint64_t>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(*figures.rtt).count()));
        }
        co_await stream->write(p.encode(version_));
        last = now;
      }
    }
    // Ends early only when the session closes and cancels its tasks.
    co_await async::sleep_for(kProbeInterval, *clock_);
  }
  if (!closed_)
    stream->finish();
}

// ---- consuming

async::Task<void> Session::follow_announces() {
  StreamPtr stream = co_await transport_->open_bidi();
  Bytes request = typed(static_cast<std::uint64_t>(StreamType::announce),
                        AnnouncePlease{.prefix = options_.consume_prefix}.encode(version_));
  co_await stream->write(std::move(request));
  StreamReader reader(stream);
  if (lite012(version_)) {
    Bytes body = co_await reader.message();
    AnnounceInit init = AnnounceInit::decode(body);
    for (const auto& suffix : init.suffixes)
      on_announce(suffix, true);
  }
  for (;;) {
    auto body = co_await reader.message_or_end();
    if (!body || closed_)
      break;
    Announce a = Announce::decode(*body, version_);
    on_announce(a.suffix, a.active);
  }
}

void Session::on_announce(const std::string& suffix, bool active) {
  const std::string path = join_path(options_.consume_prefix, suffix);
  if (!valid_path(path))
    return;
  auto old = remote_.find(path);
  if (old != remote_.end()) {
    auto state = old->second;
    remote_.erase(old);
    close_broadcast(*state, std::nullopt);
    if (!active)
      options_.consume->remove(path, state.get());
  }
  if (!active)
    return;
  auto state = std::make_shared<BroadcastState>();
  state->source = this;
  std::weak_ptr<Session> weak_self = weak_from_this();
  std::weak_ptr<BroadcastState> weak_state = state;
  state->request = [weak_self, weak_state,
                    path](const std::string& track) -> std::shared_ptr<TrackState> {
    auto self = weak_self.lock();
    if (!self)
      return nullptr;
    return self->request_track(path, weak_state, track);
  };
  remote_[path] = state;
  options_.consume->publish(path, state);
}

std::shared_ptr<TrackState> Session::request_track(const std::string& path,
                                                   const std::weak_ptr<BroadcastState>& broadcast,
                                                   const std::string& name) {
  auto state = broadcast.lock();
  if (closed_ || !state || state->closed)
    return nullptr;
  auto track = std::make_shared<TrackState>();
  track->name = name;
  state->tracks[name] = track;
  const std::uint64_t id = next_subscribe_id_++;
  subscriptions_[id] = track;
  spawn(run_subscription(path, broadcast, track, id));
  return track;
}

async::Task<void> Session::run_subscription(std::string path,
                                            std::weak_ptr<BroadcastState> broadcast,
                                            std::shared_ptr<TrackState> track, std::uint64_t id) {
  std::optional<std::string> failure;
  std::shared_ptr<PeerWatch> watch;
  StreamPtr stream;
  try {
    stream = co_await transport_->open_bidi();
    Subscribe request{
        .id = id, .broadcast = path, .track = track->name, .priority = track->priority};
    Bytes wire = typed(static_cast<std::uint64_t>(StreamType::subscribe), request.encode(version_));
    co_await stream->write(std::move(wire));
    watch = std::make_shared<PeerWatch>(stream);
    if (lite012(version_)) {
      co_await watch->reader.message();
    } else {
      const std::uint64_t type = co_await watch->reader.varint();
      co_await watch->reader.message();
      if (type != 0)
        throw Error("the publisher dropped the subscription");
    }
    spawn(watch_peer(watch));
    while (!closed_ && !watch->done && track->subscribers > 0 && !track->closed) {
      std::vector<async::Notify*> points{&watch->changed, &closing_, &track->changed};
      co_await async::Notify::wait_any(std::move(points));
    }
    if (watch->reset)
      failure = "the publisher ended the subscription";
  } catch (const std::exception& e) {
    failure = fmt::format("subscribing to {} failed: {}", track->name, error_text(e));
  }
  // Unsubscribing is a clean end of our side; the publisher then ends its own. (A STOP_SENDING
  // would make some publishers report an error.)
  if (stream && !closed_ && (!watch || !watch->done))
    stream->finish();
  subscriptions_.erase(id);
  if (auto state = broadcast.lock()) {
    auto it = state->tracks.find(track->name);
    if (it != state->tracks.end() && it->second == track)
      state->tracks.erase(it);
  }
  if (!track->closed) {
    track->closed = true;
    if (closed_)
      failure = close_reason_;
    track->error = failure;
    track->changed.notify();
  }
}

async::Task<void> Session::receive_group(StreamPtr stream, StreamReader& reader) {
  Bytes head = co_await reader.message();
  GroupHeader header = GroupHeader::decode(head);
  auto it = subscriptions_.find(header.subscribe_id);
  if (it == subscriptions_.end() || it->second->closed ||
      (it->second->last_sequence && header.sequence <= *it->second->last_sequence)) {
    // Unknown, ended, or older than what the subscriber already has.
    stream->stop(kCodeCancel);
    co_return;
  }
  GroupProducer group = TrackProducer(it->second).create_group(header.sequence);
  try {
    for (;;) {
      const bool end = co_await reader.at_end();
      if (end)
        break;
      const std::uint64_t size = co_await reader.varint();
      if (size > 64 * 1024 * 1024)
        throw Error("frame too large");
      Bytes frame = co_await reader.exact(static_cast<std::size_t>(size));
      group.write_frame(std::move(frame));
    }
    group.finish();
  } catch (const std::exception& e) {
    group.abort(error_text(e));
    // Whatever else arrives on it has no reader (the subscription may have ended): tell the
    // publisher to stop, and free what is buffered for the connection's flow credit.
    stream->stop(kCodeCancel);
  }
}

void Session::withdraw_all(const std::string& why) {
  auto remote = std::move(remote_);
  remote_.clear();
  for (auto& [path, state] : remote) {
    close_broadcast(*state, fmt::format("connection lost: {}", why));
    if (options_.consume)
      options_.consume->remove(path, state.get());
  }
  auto subs = std::move(subscriptions_);
  subscriptions_.clear();
  for (auto& [id, track] : subs) {
    if (track->closed)
      continue;
    track->closed = true;
    track->error = fmt::format("connection lost: {}", why);
    track->changed.notify();
  }
}

}  // namespace vellora::relay
