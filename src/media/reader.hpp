#pragma once
// Consuming side of the media packaging: the catalog reader and an ordered frame reader that
// keeps within a latency bound by skipping to newer groups.
#include <chrono>
#include <optional>

#include "media/catalog.hpp"
#include "media/legacy.hpp"
#include "relay/model.hpp"

namespace vellora::media {

class CatalogReader {
 public:
  explicit CatalogReader(relay::TrackConsumer track) : track_(std::move(track)) {}
  // The next version of the catalog: the newest group's first frame with the merge patches of
  // the frames after it. nullopt when the track has ended; throws when it failed or a catalog is
  // malformed.
  async::Task<std::optional<Catalog>> next();

 private:
  relay::TrackConsumer track_;
  std::optional<relay::GroupConsumer> group_;
  json::Value current_;
};

struct MediaFrame {
  std::uint64_t timestamp_us = 0;
  Bytes payload;
  bool keyframe = false;  // first frame of its group
};

class OrderedFrameReader {
 public:
  OrderedFrameReader(relay::TrackConsumer track, std::chrono::milliseconds max_latency)
      : track_(std::move(track)), max_latency_(max_latency) {}
  // Frames in order. When a newer group has begun and the reader is behind it by more than the
  // latency bound, the rest of the current group is skipped. Frames older than the last one
  // given out are dropped unless a new group starts over (timestamps rewound). nullopt when the
  // track has ended.
  async::Task<std::optional<MediaFrame>> next();

 private:
  relay::TrackConsumer track_;
  std::chrono::milliseconds max_latency_;
  std::optional<relay::GroupConsumer> group_;
  std::optional<std::uint64_t> last_timestamp_;
  bool at_group_start_ = false;
};

}  // namespace vellora::media
