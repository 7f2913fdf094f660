/*
 * Implements the live model as shared state objects with producer and consumer handles on top.
 * Producers change a state and notify it; consumers loop, testing the state and waiting on its
 * Notify only when there is nothing to return. Content is tested before the end flags, so whatever
 * is still available is handed out before an end or error is reported. Broadcasts reach followers
 * separately, through one queue per listener that deliver fills. There is no locking, so calls
 * must stay on the one executor.
 */
#include "relay/model.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace vellora::relay {

// ---- groups

GroupProducer::GroupProducer(std::shared_ptr<TrackState> track, std::shared_ptr<GroupState> group)
    : track_(std::move(track)), group_(std::move(group)) {}

// Moving leaves the other handle with null pointers, so its destructor does not finish the group
// that was handed over.
GroupProducer::GroupProducer(GroupProducer&& other) noexcept
    : track_(std::move(other.track_)), group_(std::move(other.group_)) {}

GroupProducer& GroupProducer::operator=(GroupProducer&& other) noexcept {
  if (this != &other) {
    // The group held so far must be ended here: once this handle lets go of it, its readers could
    // wait forever.
    if (group_)
      finish();
    track_ = std::move(other.track_);
    group_ = std::move(other.group_);
  }
  return *this;
}

GroupProducer::~GroupProducer() {
  if (group_)
    finish();
}

std::uint64_t GroupProducer::sequence() const {
  return group_ ? group_->sequence : 0;
}

void GroupProducer::write_frame(Bytes frame) {
  if (!group_)
    throw Error("group not open");
  if (group_->finished || group_->aborted)
    throw Error("group already finished");
  // The track can be closed while a group is still open. From then on writing fails, though finish
  // and abort still work.
  if (track_ && track_->closed)
    throw Error("track closed");
  // Frames are stored as shared immutable buffers, so readers share one copy of the data.
  group_->frames.push_back(std::make_shared<const Bytes>(std::move(frame)));
  group_->changed.notify();
}

// The first ending wins: finish and abort both do nothing on a group that has already ended. This
// lets the destructor call finish after an abort without hiding the reason.
void GroupProducer::finish() {
  if (!group_ || group_->finished || group_->aborted)
    return;
  group_->finished = true;
  group_->changed.notify();
}

void GroupProducer::abort(const std::string& reason) {
  if (!group_ || group_->finished || group_->aborted)
    return;
  group_->aborted = reason;
  group_->changed.notify();
}

// Each consumer has its own position, so several can read the same group independently. Frames
// already stored are returned even after an abort; with three frames written, the fourth call is
// the one that throws, returns nullopt or waits.
async::Task<std::optional<FramePtr>> GroupConsumer::read_frame() {
  for (;;) {
    if (next_ < group_->frames.size())
      co_return group_->frames[next_++];
    if (group_->aborted)
      throw Error(fmt::format("group dropped: {}", *group_->aborted));
    if (group_->finished)
      co_return std::nullopt;
    co_await group_->changed.wait();
  }
}

// ---- tracks

TrackConsumer::TrackConsumer(std::shared_ptr<TrackState> track) : track_(std::move(track)) {
  // The notification wakes a producer waiting in wait_subscribed.
  ++track_->subscribers;
  track_->changed.notify();
}

// The subscriber count is left alone, since the one subscription only changes hands; the emptied
// source releases nothing when it is destroyed.
TrackConsumer::TrackConsumer(TrackConsumer&& other) noexcept
    : track_(std::move(other.track_)), seen_(other.seen_) {}

TrackConsumer& TrackConsumer::operator=(TrackConsumer&& other) noexcept {
  if (this != &other) {
    release();
    track_ = std::move(other.track_);
    seen_ = other.seen_;
  }
  return *this;
}

TrackConsumer::~TrackConsumer() {
  release();
}

// Gives the subscription back once: the reset makes a second call a no-op. It comes last because
// the count and the notification need the state.
void TrackConsumer::release() {
  if (!track_)
    return;
  if (track_->subscribers > 0)
    --track_->subscribers;
  track_->changed.notify();
  track_.reset();
}

async::Task<std::optional<GroupConsumer>> TrackConsumer::next_group() {
  // Keeps the track state, and with it the Notify being waited on, alive while the coroutine is
  // suspended.
  auto track = track_;
  for (;;) {
    auto& latest = track_->latest;
    // Only the latest group is looked at. A consumer that last saw group 4 and returns after 5, 6
    // and 7 were created gets 7. Testing this before closed means the last group is still
    // delivered after the track ends.
    if (latest && (!seen_ || latest->sequence > *seen_)) {
      seen_ = latest->sequence;
      co_return GroupConsumer(latest);
    }
    if (track_->closed) {
      if (track_->error)
        throw Error(*track_->error);
      co_return std::nullopt;
    }
    co_await track->changed.wait();
  }
}

GroupProducer TrackProducer::create_group(std::uint64_t sequence) {
  if (track_->closed)
    throw Error(fmt::format("track {} is closed", track_->name));
  // Numbers may skip but not repeat or go back: after 5, both 6 and 9 are accepted and 5 is
  // refused. next_group depends on this, as it takes a higher number to mean a newer group.
  if (track_->last_sequence && sequence <= *track_->last_sequence) {
    throw Error(fmt::format("group {} of track {} is not after group {}", sequence, track_->name,
                            *track_->last_sequence));
  }
  if (sequence > kMaxVarint)
    throw Error(fmt::format("group sequence {} is too large", sequence));
  auto group = std::make_shared<GroupState>();
  group->sequence = sequence;
  track_->last_sequence = sequence;
  // The previous group is replaced, not ended. Its producer can go on writing, and consumers that
  // hold it can read it to the end.
  track_->latest = group;
  track_->changed.notify();
  return GroupProducer(track_, group);
}

GroupProducer TrackProducer::append_group() {
  return create_group(track_->last_sequence ? *track_->last_sequence + 1 : 0);
}

// Closing is tested first, so a closed track throws even when the count already matches. The
// current count is what matters: a subscriber that comes and goes before the task resumes is not
// noticed.
async::Task<void> TrackProducer::wait_subscribed(bool subscribed) {
  auto track = track_;
  for (;;) {
    if (track->closed)
      throw Error(track->error ? *track->error : "track closed");
    if ((track->subscribers > 0) == subscribed)
      co_return;
    co_await track->changed.wait();
  }
}

// Leaves error unset, which is how next_group tells a normal end from a failure. The latest group
// is not ended here; its producer still has to finish it.
void TrackProducer::close() {
  if (!track_ || track_->closed)
    return;
  track_->closed = true;
  track_->changed.notify();
}

// ---- broadcasts

void close_broadcast(BroadcastState& broadcast, std::optional<std::string> error) {
  if (broadcast.closed)
    return;
  broadcast.closed = true;
  for (auto& [name, track] : broadcast.tracks) {
    if (track->closed)
      continue;
    track->closed = true;
    track->error = error;
    // Groups still being written by a peer that went away can never finish.
    if (error && track->latest && !track->latest->finished && !track->latest->aborted) {
      track->latest->aborted = *error;
      track->latest->changed.notify();
    }
    track->changed.notify();
  }
  broadcast.changed.notify();
}

// A live track is shared by all its subscribers. A missing or closed one is asked for again
// through request, if set; a null result there ends in the same not found error as having no
// request.
TrackConsumer BroadcastConsumer::subscribe(const std::string& track) {
  if (state_->closed)
    throw Error("broadcast closed");
  auto it = state_->tracks.find(track);
  if (it != state_->tracks.end() && !it->second->closed)
    return TrackConsumer(it->second);
  if (state_->request) {
    auto made = state_->request(track);
    if (made)
      return TrackConsumer(made);
  }
  throw Error(fmt::format("track {} not found", track));
}

BroadcastProducer::BroadcastProducer(std::string path, std::shared_ptr<BroadcastState> state,
                                     std::weak_ptr<OriginState> origin)
    : path_(std::move(path)), state_(std::move(state)), origin_(std::move(origin)) {}

BroadcastProducer::BroadcastProducer(BroadcastProducer&& other) noexcept
    : path_(std::move(other.path_)),
      state_(std::move(other.state_)),
      origin_(std::move(other.origin_)) {}

BroadcastProducer& BroadcastProducer::operator=(BroadcastProducer&& other) noexcept {
  if (this != &other) {
    // Must run before the members are overwritten, because withdrawing the old broadcast needs its
    // path, state and origin.
    close();
    path_ = std::move(other.path_);
    state_ = std::move(other.state_);
    origin_ = std::move(other.origin_);
  }
  return *this;
}

BroadcastProducer::~BroadcastProducer() {
  close();
}

TrackProducer BroadcastProducer::create_track(const std::string& name, std::uint8_t priority) {
  if (!state_ || state_->closed)
    throw Error("broadcast closed");
  if (name.empty())
    throw Error("a track needs a name");
  auto it = state_->tracks.find(name);
  // A closed track that is still in the map keeps its name taken.
  if (it != state_->tracks.end())
    throw Error(fmt::format("track {} already exists", name));
  auto track = std::make_shared<TrackState>();
  track->name = name;
  track->priority = priority;
  state_->tracks.emplace(name, track);
  state_->changed.notify();
  return TrackProducer(track);
}

bool BroadcastProducer::has_track(const std::string& name) const {
  return state_ && state_->tracks.count(name) != 0;
}

// Can be called repeatedly. The withdrawal runs even if the state was closed elsewhere, so the
// origin does not keep a dead entry; if the origin itself is gone, there is nothing to withdraw
// from.
void BroadcastProducer::close() {
  if (!state_)
    return;
  if (!state_->closed)
    close_broadcast(*state_, std::nullopt);
  if (auto origin = origin_.lock())
    Origin::remove_from(*origin, path_, state_.get());
}

// ---- origins

namespace {

// Queues one change for each listener whose prefix matches; a null broadcast means withdrawn.
// Listeners are held weakly, so queues of dropped consumers are cleared out here. The stripped
// suffix serves only as a test: the announcement carries the full path.
void deliver(OriginState& origin, const std::string& path,
             const std::shared_ptr<BroadcastState>& broadcast) {
  std::erase_if(origin.listeners, [](const auto& w) { return w.expired(); });
  for (auto& weak : origin.listeners) {
    auto queue = weak.lock();
    if (!queue || queue->closed)
      continue;
    auto suffix = strip_prefix(queue->prefix, path);
    if (!suffix)
      continue;
    Announced a{path, std::nullopt};
    if (broadcast)
      a.broadcast.emplace(path, broadcast);
    queue->pending.push_back(std::move(a));
    queue->changed.notify();
  }
}

}  // namespace

void Origin::remove_from(OriginState& origin, const std::string& path,
                         const BroadcastState* broadcast) {
  auto it = origin.broadcasts.find(path);
  // The identity check protects a replacement: if A was replaced by B under the same path, a late
  // close of A must not withdraw B.
  if (it == origin.broadcasts.end() || it->second.get() != broadcast)
    return;
  origin.broadcasts.erase(it);
  deliver(origin, path, nullptr);
}

Origin::Origin() : state_(std::make_shared<OriginState>()) {}

BroadcastProducer Origin::create_broadcast(const std::string& path) {
  if (!valid_path(path))
    throw Error(fmt::format("invalid broadcast path {}", path));
  if (state_->broadcasts.count(path))
    throw Error(fmt::format("broadcast {} already exists", path));
  auto broadcast = std::make_shared<BroadcastState>();
  state_->broadcasts.emplace(path, broadcast);
  deliver(*state_, path, broadcast);
  return BroadcastProducer(path, broadcast, state_);
}

// Listeners of a replaced path get a second active announcement with no withdrawal in between, and
// the old broadcast is not closed.
void Origin::publish(const std::string& path, std::shared_ptr<BroadcastState> broadcast) {
  state_->broadcasts[path] = broadcast;
  deliver(*state_, path, broadcast);
}

void Origin::remove(const std::string& path, const BroadcastState* broadcast) {
  remove_from(*state_, path, broadcast);
}

std::optional<BroadcastConsumer> Origin::find(const std::string& path) const {
  auto it = state_->broadcasts.find(path);
  if (it == state_->broadcasts.end())
    return std::nullopt;
  return BroadcastConsumer(path, it->second);
}

OriginConsumer Origin::announced(const std::string& prefix) const {
  auto queue = std::make_shared<AnnounceQueue>();
  queue->prefix = prefix;
  queue->closed = state_->closed;
  // Queues the present broadcasts, in path order, before the listener is registered. Nothing
  // suspends in between, so no change is missed or reported twice.
  for (auto& [path, broadcast] : state_->broadcasts) {
    if (strip_prefix(prefix, path))
      queue->pending.push_back({path, BroadcastConsumer(path, broadcast)});
  }
  state_->listeners.push_back(queue);
  return OriginConsumer(queue);
}

// Queues are marked closed but not emptied, so next still hands out what is pending before it
// returns nullopt.
void Origin::close() {
  state_->closed = true;
  for (auto& weak : state_->listeners) {
    if (auto queue = weak.lock()) {
      queue->closed = true;
      queue->changed.notify();
    }
  }
  state_->listeners.clear();
}

async::Task<std::optional<Announced>> OriginConsumer::next() {
  for (;;) {
    if (auto a = try_next())
      co_return a;
    if (queue_->closed)
      co_return std::nullopt;
    co_await queue_->changed.wait();
  }
}

std::optional<Announced> OriginConsumer::try_next() {
  if (queue_->pending.empty())
    return std::nullopt;
  Announced a = std::move(queue_->pending.front());
  queue_->pending.pop_front();
  return a;
}

// ---- paths

bool valid_path(std::string_view path) {
  // The empty test has to come first, since front and back are undefined on an empty view.
  if (path.empty() || path.front() == '/' || path.back() == '/')
    return false;
  return path.find("//") == std::string_view::npos;
}

std::optional<std::string> strip_prefix(std::string_view prefix, std::string_view path) {
  if (prefix.empty())
    return std::string(path);
  if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  // An exact match gives an empty string, not nullopt. It also has to be handled before the next
  // test, which reads the character just past the prefix. With prefix "room", "room/a/b" has '/'
  // at index 4 and gives "a/b", while "rooms" has 's' there and does not match.
  if (path.size() == prefix.size())
    return std::string();
  if (path[prefix.size()] != '/')
    return std::nullopt;
  return std::string(path.substr(prefix.size() + 1));
}

// Undoes strip_prefix for valid paths. The separator is left out when either side is empty, so
// "room" and "" give "room" and not "room/".
std::string join_path(std::string_view prefix, std::string_view suffix) {
  if (prefix.empty())
    return std::string(suffix);
  if (suffix.empty())
    return std::string(prefix);
  std::string out(prefix);
  out += '/';
  out += suffix;
  return out;
}

}  // namespace vellora::relay
