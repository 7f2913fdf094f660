/*
 * Publishes a broadcast's catalog in three forms and writes media frames into groups. Each catalog
 * change goes through publish, which writes the whole catalog again as a new group on all three
 * tracks, so a group can be read without the ones before it. LegacyTrackWriter keeps its open
 * group between calls: a keyframe replaces it and other frames join it.
 */
#include "media/producer.hpp"

#include <zlib.h>

#include "base/error.hpp"

namespace vellora::media {

// Only looks the name up and reserves nothing: two calls give the same name unless the track is
// created in between.
std::string next_track_name(const relay::BroadcastProducer& broadcast, const std::string& suffix) {
  for (std::uint64_t n = 0;; ++n) {
    std::string name = std::to_string(n) + suffix;
    if (!broadcast.has_track(name))
      return name;
  }
}

Bytes deflate_catalog_frame(std::string_view json) {
  z_stream z{};
  // Negative window bits ask zlib for raw DEFLATE, with no header or checksum, over a 32 KiB
  // window.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Error("couldn't start the catalog compressor");
  }
  Bytes out(deflateBound(&z, static_cast<uLong>(json.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(json.data()));
  z.avail_in = static_cast<uInt>(json.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // A sync flush ends on a byte boundary without a final block, so success is Z_OK here, not
  // Z_STREAM_END.
  const int rc = deflate(&z, Z_SYNC_FLUSH);
  const std::size_t produced = out.size() - z.avail_out;
  // Ended before rc is checked, so the compressor's memory is freed on failure too.
  deflateEnd(&z);
  if (rc != Z_OK)
    throw Error("couldn't compress the catalog");
  out.resize(produced);
  // The sync flush ends with an empty stored block; viewers expect it left off.
  if (out.size() >= 4 && out[out.size() - 4] == 0 && out[out.size() - 3] == 0 &&
      out[out.size() - 2] == 0xff && out[out.size() - 1] == 0xff) {
    out.resize(out.size() - 4);
  }
  return out;
}

CatalogProducer::CatalogProducer(relay::BroadcastProducer& broadcast)
    : json_(broadcast.create_track("catalog.json", kCatalogPriority)),
      deflated_(broadcast.create_track("catalog.json.z", kCatalogPriority)),
      msf_(broadcast.create_track("catalog", kCatalogPriority)) {
  // The empty catalog goes out at once, so the tracks hold a version before any rendition is
  // added.
  publish();
}

CatalogProducer::~CatalogProducer() = default;

void CatalogProducer::add_video(const std::string& track, VideoConfig config) {
  catalog_.video.emplace_back(track, std::move(config));
  publish();
}

void CatalogProducer::add_audio(const std::string& track, AudioConfig config) {
  catalog_.audio.emplace_back(track, std::move(config));
  publish();
}

void CatalogProducer::set(Catalog catalog) {
  catalog_ = std::move(catalog);
  publish();
}

void CatalogProducer::publish() {
  if (finished_)
    throw Error("the catalog is finished");
  const std::string text = catalog_.to_json();
  json_.append_group().write_frame(Bytes(text.begin(), text.end()));
  deflated_.append_group().write_frame(deflate_catalog_frame(text));
  const std::string msf = msf_catalog_json(catalog_);
  msf_.append_group().write_frame(Bytes(msf.begin(), msf.end()));
}

void CatalogProducer::finish() {
  if (finished_)
    return;
  finished_ = true;
  json_.close();
  deflated_.close();
  msf_.close();
}

bool LegacyTrackWriter::write(std::uint64_t timestamp_us, ByteView payload, bool keyframe) {
  // Encoding comes first: a timestamp that is too large throws before a new group is opened.
  Bytes frame = encode_legacy_frame(timestamp_us, payload);
  if (keyframe) {
    group_ = track_.append_group();
  } else if (!group_.valid()) {
    return false;
  }
  group_.write_frame(std::move(frame));
  return true;
}

void LegacyTrackWriter::finish_group() {
  group_.finish();
  // An empty producer is not valid(), which is what makes write drop frames until the next
  // keyframe.
  group_ = relay::GroupProducer();
}

void LegacyTrackWriter::finish() {
  finish_group();
  if (track_.state())
    track_.close();
}

}  // namespace vellora::media
