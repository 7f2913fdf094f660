#pragma once
// Publishing side of the media packaging: the catalog producer of a broadcast and the writer of a
// media track in the legacy container.
#include <cstdint>
#include <optional>
#include <string>

#include "media/catalog.hpp"
#include "media/legacy.hpp"
#include "relay/model.hpp"

namespace vellora::media {

// Track priorities that viewers' subscriptions use.
inline constexpr std::uint8_t kCatalogPriority = 100;
inline constexpr std::uint8_t kAudioPriority = 80;
inline constexpr std::uint8_t kVideoPriority = 60;

// "{n}{suffix}" with the first n from 0 whose name the broadcast does not have yet.
std::string next_track_name(const relay::BroadcastProducer& broadcast, const std::string& suffix);

// Keeps a broadcast's catalog on its tracks "catalog.json" (one full JSON catalog per group),
// "catalog.json.z" (the same, raw DEFLATE) and "catalog" (the MSF form). Every change publishes
// a new version.
class CatalogProducer {
 public:
  // Fails when the broadcast already has catalog tracks or is closed.
  explicit CatalogProducer(relay::BroadcastProducer& broadcast);
  CatalogProducer(CatalogProducer&&) = default;
  CatalogProducer& operator=(CatalogProducer&&) = default;
  ~CatalogProducer();

  const Catalog& catalog() const { return catalog_; }
  void add_video(const std::string& track, VideoConfig config);
  void add_audio(const std::string& track, AudioConfig config);
  // Replaces the whole catalog and publishes it.
  void set(Catalog catalog);
  // Ends the catalog tracks.
  void finish();

 private:
  void publish();
  Catalog catalog_;
  relay::TrackProducer json_;
  relay::TrackProducer deflated_;
  relay::TrackProducer msf_;
  bool finished_ = false;
};

// Raw DEFLATE of one catalog frame: sync-flushed, without the trailing 00 00 ff ff.
Bytes deflate_catalog_frame(std::string_view json);

// Writes encoded media frames into a track: a keyframe starts a new group (finishing the open
// one), every other frame joins the open group. Frames before the first keyframe are dropped,
// since a viewer could not decode them.
class LegacyTrackWriter {
 public:
  LegacyTrackWriter() = default;
  explicit LegacyTrackWriter(relay::TrackProducer track) : track_(std::move(track)) {}
  LegacyTrackWriter(LegacyTrackWriter&&) = default;
  LegacyTrackWriter& operator=(LegacyTrackWriter&&) = default;

  // Answers false when the frame was dropped for want of a keyframe.
  bool write(std::uint64_t timestamp_us, ByteView payload, bool keyframe);
  // Finishes the open group, so the next frame must be a keyframe again.
  void finish_group();
  // Finishes the open group and ends the track.
  void finish();
  relay::TrackProducer& track() { return track_; }

 private:
  relay::TrackProducer track_;
  relay::GroupProducer group_;
};

}  // namespace vellora::media
