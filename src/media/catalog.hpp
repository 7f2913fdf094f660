#pragma once
// The catalog that viewers read from a broadcast's "catalog.json" track: the video and audio
// renditions by track name, in the form the browser viewer's schema accepts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace vellora::media {

struct VideoConfig {
  std::optional<std::string> broadcast;
  std::string codec;
  std::optional<std::string> description;  // hex
  std::optional<std::uint32_t> coded_width;
  std::optional<std::uint32_t> coded_height;
  std::optional<std::uint32_t> display_aspect_width;
  std::optional<std::uint32_t> display_aspect_height;
  std::optional<std::uint64_t> bitrate;
  std::optional<bool> stalled;
  std::optional<double> framerate;
  std::optional<bool> optimize_for_latency;
  std::string container = "legacy";
  std::optional<double> jitter;
  bool operator==(const VideoConfig&) const = default;
};

struct AudioConfig {
  std::optional<std::string> broadcast;
  std::string codec;
  std::optional<std::string> description;  // hex
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::optional<std::uint64_t> bitrate;
  std::string container = "legacy";
  std::optional<double> jitter;
  bool operator==(const AudioConfig&) const = default;
};

struct DisplaySize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const DisplaySize&) const = default;
};

struct Catalog {
  // In the order added; the JSON object keeps that order.
  std::vector<std::pair<std::string, VideoConfig>> video;
  std::optional<DisplaySize> display;
  std::optional<double> rotation;
  std::optional<bool> flip;
  std::vector<std::pair<std::string, AudioConfig>> audio;

  json::Value to_value() const;
  // Compact JSON, keys in a fixed order, absent values left out.
  std::string to_json() const;
  // Reads a catalog as viewers do: unknown keys are ignored; a rendition without its required
  // keys fails the whole catalog, and so does one holding more than kMaxCatalogValues values.
  static Catalog from_value(const json::Value& value);
  static Catalog parse(std::string_view text);
  bool operator==(const Catalog&) const = default;
};

// The MSF form served on the "catalog" track.
std::string msf_catalog_json(const Catalog& catalog);

// Catalogs come from viewers as well, through the relay: what one may hold is bounded so that
// reading and patching it stays cheap. Every JSON value counts, containers and scalars alike.
inline constexpr std::size_t kMaxCatalogValues = 10000;

// The number of values in `value`, counted up to one past kMaxCatalogValues.
std::size_t catalog_values(const json::Value& value);

// Fails with "a catalog may hold at most 10000 values" when `value` holds more.
void check_catalog_size(const json::Value& value);

// What a merge did, for tests of its cost.
struct MergeCounters {
  std::uint64_t key_comparisons = 0;
};

// RFC 7396: applies `patch` to `target`. Each key of the patch acts on the first member of the
// target with that key (duplicates kept by the reader stay in order). Costs O((n + m) log(n + m))
// key comparisons for n target and m patch members, at each level.
json::Value merge_patch(json::Value target, const json::Value& patch,
                        MergeCounters* counters = nullptr);

std::string to_hex(std::string_view bytes);

}  // namespace vellora::media
