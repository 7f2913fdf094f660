#pragma once
// The publish/subscribe model shared by the session and its users: origins hold broadcasts by
// path, a broadcast holds tracks by name, a track is a sequence of groups in increasing sequence,
// a group an ordered list of frames.
//
// A track keeps its latest group: a new subscriber starts at the beginning of that group, and a
// subscriber that falls behind skips straight to the newest one (live media wants the present).
//
// Everything here belongs to one executor (the stream thread's runtime); call it only from there.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relay/streams.hpp"

namespace vellora::relay {

using FramePtr = std::shared_ptr<const Bytes>;

struct GroupState {
  std::uint64_t sequence = 0;
  std::vector<FramePtr> frames;
  bool finished = false;
  std::optional<std::string> aborted;
  async::Notify changed;
};

struct TrackState {
  std::string name;
  std::uint8_t priority = 0;
  std::shared_ptr<GroupState> latest;
  std::optional<std::uint64_t> last_sequence;
  std::size_t subscribers = 0;
  bool closed = false;
  std::optional<std::string> error;  // set when the track ended abnormally
  async::Notify changed;             // groups, subscribers, closing
};

class GroupProducer {
 public:
  GroupProducer() = default;
  GroupProducer(std::shared_ptr<TrackState> track, std::shared_ptr<GroupState> group);
  GroupProducer(GroupProducer&&) noexcept;
  GroupProducer& operator=(GroupProducer&&) noexcept;
  // A group that is let go unfinished is finished: its frames stay valid for late subscribers.
  ~GroupProducer();

  std::uint64_t sequence() const;
  // Fails when the group was finished or aborted.
  void write_frame(Bytes frame);
  void finish();
  // Drops the group: subscribers that are receiving it see it reset.
  void abort(const std::string& reason);
  bool valid() const { return group_ != nullptr; }

 private:
  std::shared_ptr<TrackState> track_;
  std::shared_ptr<GroupState> group_;
};

class GroupConsumer {
 public:
  explicit GroupConsumer(std::shared_ptr<GroupState> group) : group_(std::move(group)) {}
  std::uint64_t sequence() const { return group_->sequence; }
  // Whether the producer finished the group: every frame is there to read.
  bool finished() const { return group_->finished; }
  // The next frame, or nullopt when the group is finished. Throws when the group was aborted.
  // A wait that must also end on something else selects it against that (async::select).
  async::Task<std::optional<FramePtr>> read_frame();

 private:
  std::shared_ptr<GroupState> group_;
  std::size_t next_ = 0;
};

// Counts as one subscriber of the track while it exists.
class TrackConsumer {
 public:
  explicit TrackConsumer(std::shared_ptr<TrackState> track);
  TrackConsumer(TrackConsumer&&) noexcept;
  TrackConsumer& operator=(TrackConsumer&&) noexcept;
  TrackConsumer(const TrackConsumer&) = delete;
  ~TrackConsumer();

  const std::string& name() const { return track_->name; }
  // The newest group after the last one returned; the first call answers the current group
  // (finished or not) at once. nullopt once the track has ended normally; throws when it ended
  // with an error.
  async::Task<std::optional<GroupConsumer>> next_group();
  const std::shared_ptr<TrackState>& state() const { return track_; }

 private:
  void release();
  std::shared_ptr<TrackState> track_;
  std::optional<std::uint64_t> seen_;
};

class TrackProducer {
 public:
  TrackProducer() = default;
  explicit TrackProducer(std::shared_ptr<TrackState> track) : track_(std::move(track)) {}

  const std::string& name() const { return track_->name; }
  // A group with the given sequence number; it must be greater than every earlier one.
  GroupProducer create_group(std::uint64_t sequence);
  // A group numbered one after the previous one (0 for the first).
  GroupProducer append_group();
  std::size_t subscribers() const { return track_->subscribers; }
  // Completes once the track has at least one subscriber (true) or none (false); at once when it
  // already is so. Throws "track closed" once the track is closed.
  async::Task<void> wait_subscribed(bool subscribed);
  // Ends the track normally: subscribers see its end after the groups already written.
  void close();
  bool closed() const { return track_->closed; }
  // Another handle on the same track, for subscribers inside the process.
  TrackConsumer consume() const { return TrackConsumer(track_); }
  const std::shared_ptr<TrackState>& state() const { return track_; }

 private:
  std::shared_ptr<TrackState> track_;
};

struct BroadcastState {
  std::map<std::string, std::shared_ptr<TrackState>> tracks;
  // For broadcasts of a remote peer: makes the track on demand (by subscribing upstream).
  std::function<std::shared_ptr<TrackState>(const std::string& track)> request;
  // Who brought the broadcast in (a session), so it is not announced back to the same peer.
  const void* source = nullptr;
  bool closed = false;
  async::Notify changed;
};

// Closes every track of the broadcast (with `error`, or normally).
void close_broadcast(BroadcastState& broadcast, std::optional<std::string> error);

class BroadcastConsumer {
 public:
  BroadcastConsumer(std::string path, std::shared_ptr<BroadcastState> state)
      : path_(std::move(path)), state_(std::move(state)) {}
  const std::string& path() const { return path_; }
  // Subscribes to a track by name. Throws "track {} not found" for a track the broadcast lacks,
  // and "broadcast closed" once it is gone.
  TrackConsumer subscribe(const std::string& track);
  bool closed() const { return state_->closed; }
  const std::shared_ptr<BroadcastState>& state() const { return state_; }

 private:
  std::string path_;
  std::shared_ptr<BroadcastState> state_;
};

struct OriginState;
class Origin;

class BroadcastProducer {
 public:
  BroadcastProducer() = default;
  BroadcastProducer(std::string path, std::shared_ptr<BroadcastState> state,
                    std::weak_ptr<OriginState> origin);
  BroadcastProducer(BroadcastProducer&&) noexcept;
  BroadcastProducer& operator=(BroadcastProducer&&) noexcept;
  // Dropping a broadcast closes it.
  ~BroadcastProducer();

  const std::string& path() const { return path_; }
  // Fails with "track {} already exists" or once the broadcast is closed.
  TrackProducer create_track(const std::string& name, std::uint8_t priority = 0);
  bool has_track(const std::string& name) const;
  // Ends every track and withdraws the broadcast from its origin.
  void close();
  BroadcastConsumer consume() const { return BroadcastConsumer(path_, state_); }
  bool valid() const { return state_ != nullptr; }

 private:
  std::string path_;
  std::shared_ptr<BroadcastState> state_;
  std::weak_ptr<OriginState> origin_;
};

struct Announced {
  std::string path;
  std::optional<BroadcastConsumer> broadcast;  // none: withdrawn
};

struct AnnounceQueue {
  std::string prefix;
  std::deque<Announced> pending;
  bool closed = false;
  async::Notify changed;
};

struct OriginState {
  std::map<std::string, std::shared_ptr<BroadcastState>> broadcasts;
  std::vector<std::weak_ptr<AnnounceQueue>> listeners;
  bool closed = false;
};

// Follows the broadcasts of an origin under a prefix.
class OriginConsumer {
 public:
  explicit OriginConsumer(std::shared_ptr<AnnounceQueue> queue) : queue_(std::move(queue)) {}
  // The broadcasts that were active when the consumer was made, and every change since, in order.
  // nullopt once the origin is closed.
  async::Task<std::optional<Announced>> next();
  // Like next, without waiting: nullopt when nothing is pending.
  std::optional<Announced> try_next();
  bool ended() const { return queue_->closed && queue_->pending.empty(); }
  async::Notify& changed() { return queue_->changed; }

 private:
  std::shared_ptr<AnnounceQueue> queue_;
};

class Origin {
 public:
  Origin();
  // Creates a broadcast of our own. Fails with "invalid broadcast path {}" or "broadcast {}
  // already exists".
  BroadcastProducer create_broadcast(const std::string& path);
  // Puts a broadcast in (replacing one of the same path): how sessions bring in remote ones.
  void publish(const std::string& path, std::shared_ptr<BroadcastState> broadcast);
  // Takes the broadcast out if `path` still holds exactly `broadcast`.
  void remove(const std::string& path, const BroadcastState* broadcast);
  std::optional<BroadcastConsumer> find(const std::string& path) const;
  OriginConsumer announced(const std::string& prefix = "") const;
  // Ends every listener; broadcasts stay.
  void close();
  const std::shared_ptr<OriginState>& state() const { return state_; }
  static void remove_from(OriginState& origin, const std::string& path,
                          const BroadcastState* broadcast);

 private:
  std::shared_ptr<OriginState> state_;
};

// Broadcast paths are '/'-separated, without a leading or trailing '/' and without empty segments.
bool valid_path(std::string_view path);
// The part of `path` after `prefix`, matched per segment ("voices" matches "voices/a", not
// "voicesx"); nullopt when it does not match. An empty prefix matches everything.
std::optional<std::string> strip_prefix(std::string_view prefix, std::string_view path);
std::string join_path(std::string_view prefix, std::string_view suffix);

}  // namespace vellora::relay
