/*
 * Turns a media catalog into JSON and back, writes it in a second, flat track-list form, and
 * applies JSON patches to such values. Reading goes from text through `parse` to `from_value`,
 * which checks the number of values before it builds anything; writing goes through `to_value`.
 * `merge_patch` works on plain JSON values and knows nothing of catalogs, so its result has to
 * pass through `from_value` to become one.
 */
#include "media/catalog.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>

#include "base/error.hpp"
#include "base/json_record.hpp"

namespace vellora::media {
namespace {

json::Value container_value(const std::string& kind) {
  return json::Value::object({{"kind", kind}});
}

// Optional fields go through `add_present` and required ones through `add_member`, matching
// `read_video`; a new field has to be added to both. The container is written even when it is
// "legacy", so a catalog read without one gains it when written again.
json::Value video_value(const VideoConfig& c) {
  json::Value v = json::Value::object();
  v.add_present("broadcast", c.broadcast);
  v.add_member("codec", c.codec);
  v.add_present("description", c.description)
      .add_present("codedWidth", c.coded_width)
      .add_present("codedHeight", c.coded_height)
      .add_present("displayAspectWidth", c.display_aspect_width)
      .add_present("displayAspectHeight", c.display_aspect_height)
      .add_present("bitrate", c.bitrate)
      .add_present("stalled", c.stalled)
      .add_present("framerate", c.framerate)
      .add_present("optimizeForLatency", c.optimize_for_latency);
  v.add_member("container", container_value(c.container));
  v.add_present("jitter", c.jitter);
  return v;
}

json::Value audio_value(const AudioConfig& c) {
  json::Value v = json::Value::object();
  v.add_present("broadcast", c.broadcast);
  v.add_member("codec", c.codec);
  v.add_present("description", c.description);
  v.add_member("sampleRate", c.sample_rate);
  v.add_member("numberOfChannels", c.channels);
  v.add_present("bitrate", c.bitrate);
  v.add_member("container", container_value(c.container));
  v.add_present("jitter", c.jitter);
  return v;
}

// The member `key` of an object when it is an object itself; viewers read past anything else in
// the catalog's frame (a missing or odd "video", "audio" or "renditions").
const json::Value* object_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v != nullptr && v->is_object() ? v : nullptr;
}

// A rendition's container: "legacy" unless it names another kind.
std::string container_kind(json::RecordReader& r) {
  struct Container {
    std::string kind;
    static Container read_json(const json::Value& value) {
      json::RecordReader c(value, "struct Container");
      Container out{c.required<std::string>("kind")};
      c.finish();
      return out;
    }
  };
  const auto container = r.optional<Container>("container");
  return container ? container->kind : "legacy";
}

VideoConfig read_video(const json::Value& value) {
  json::RecordReader r(value, "struct VideoConfig");
  VideoConfig v;
  v.broadcast = r.optional<std::string>("broadcast");
  v.codec = r.required<std::string>("codec");
  v.description = r.optional<std::string>("description");
  v.coded_width = r.optional<std::uint32_t>("codedWidth");
  v.coded_height = r.optional<std::uint32_t>("codedHeight");
  v.display_aspect_width = r.optional<std::uint32_t>("displayAspectWidth");
  v.display_aspect_height = r.optional<std::uint32_t>("displayAspectHeight");
  v.bitrate = r.optional<std::uint64_t>("bitrate");
  v.stalled = r.optional<bool>("stalled");
  v.framerate = r.optional<double>("framerate");
  v.optimize_for_latency = r.optional<bool>("optimizeForLatency");
  v.container = container_kind(r);
  v.jitter = r.optional<double>("jitter");
  r.finish();
  return v;
}

AudioConfig read_audio(const json::Value& value) {
  json::RecordReader r(value, "struct AudioConfig");
  AudioConfig a;
  a.broadcast = r.optional<std::string>("broadcast");
  a.codec = r.required<std::string>("codec");
  a.description = r.optional<std::string>("description");
  a.sample_rate = r.required<std::uint32_t>("sampleRate");
  a.channels = r.required<std::uint32_t>("numberOfChannels");
  a.bitrate = r.optional<std::uint64_t>("bitrate");
  a.container = container_kind(r);
  a.jitter = r.optional<double>("jitter");
  r.finish();
  return a;
}

// The video section's own members besides its renditions.
struct VideoFrame {
  std::optional<double> rotation;
  std::optional<bool> flip;
  static VideoFrame read_json(const json::Value& value) {
    json::RecordReader r(value, "struct Video");
    VideoFrame out{r.optional<double>("rotation"), r.optional<bool>("flip")};
    r.finish();
    return out;
  }
};

// A missing dimension reads as 0, so `{"width": 1280}` becomes 1280 x 0 rather than no display at
// all.
DisplaySize read_display(const json::Value& value) {
  json::RecordReader r(value, "struct Display");
  DisplaySize out{r.optional<std::uint32_t>("width").value_or(0),
                  r.optional<std::uint32_t>("height").value_or(0)};
  r.finish();
  return out;
}

}  // namespace

// Both "renditions" objects are written even when empty: a catalog with no tracks gives
// `{"video":{"renditions":{}},"audio":{"renditions":{}}}`. Display, rotation and flip appear only
// when set.
json::Value Catalog::to_value() const {
  json::Value video_renditions = json::Value::object();
  for (const auto& [name, config] : video)
    video_renditions.add_member(name, video_value(config));
  json::Value video_object = json::Value::object({{"renditions", std::move(video_renditions)}});
  if (display) {
    video_object.add_member(
        "display", json::Value::object({{"width", display->width}, {"height", display->height}}));
  }
  if (rotation)
    video_object.add_member("rotation", *rotation);
  if (flip)
    video_object.add_member("flip", *flip);
  json::Value audio_renditions = json::Value::object();
  for (const auto& [name, config] : audio)
    audio_renditions.add_member(name, audio_value(config));
  return json::Value::object(
      {{"video", std::move(video_object)},
       {"audio", json::Value::object({{"renditions", std::move(audio_renditions)}})}});
}

std::string Catalog::to_json() const {
  return json::write(to_value());
}

// Missing sections leave their lists empty. The leniency of `object_member` ends at the sections:
// each rendition's value goes to its reader whatever its type.
Catalog Catalog::from_value(const json::Value& root) {
  if (!root.is_object())
    throw Error("a catalog must be a JSON object");
  check_catalog_size(root);
  Catalog out;
  if (const auto* video = object_member(root, "video")) {
    if (const auto* r = object_member(*video, "renditions")) {
      for (const auto& [name, c] : r->as_object())
        out.video.emplace_back(name, read_video(c));
    }
    if (const auto* d = object_member(*video, "display"))
      out.display = read_display(*d);
    // Decodes the whole video object a second time, so this reader also meets the "renditions" and
    // "display" members handled above.
    const VideoFrame frame = json::decode<VideoFrame>(*video);
    out.rotation = frame.rotation;
    out.flip = frame.flip;
  }
  if (const auto* audio = object_member(root, "audio")) {
    if (const auto* r = object_member(*audio, "renditions")) {
      for (const auto& [name, c] : r->as_object())
        out.audio.emplace_back(name, read_audio(c));
    }
  }
  return out;
}

Catalog Catalog::parse(std::string_view text) {
  return from_value(json::parse(text));
}

// Flattens both rendition lists into one array, video tracks first, each with its name and role
// inside it. The channel count is written as text, so 2 channels become "2". Display size,
// rotation and flip are not carried over.
std::string msf_catalog_json(const Catalog& catalog) {
  json::Value tracks = json::Value::array();
  for (const auto& [name, v] : catalog.video) {
    json::Value t = json::Value::object({{"name", name},
                                         {"packaging", "legacy"},
                                         {"isLive", true},
                                         {"role", "video"},
                                         {"codec", v.codec}});
    t.add_present("width", v.coded_width);
    t.add_present("height", v.coded_height);
    t.add_present("framerate", v.framerate);
    t.add_present("bitrate", v.bitrate);
    tracks.push_back(std::move(t));
  }
  for (const auto& [name, a] : catalog.audio) {
    json::Value t = json::Value::object({{"name", name},
                                         {"packaging", "legacy"},
                                         {"isLive", true},
                                         {"role", "audio"},
                                         {"codec", a.codec},
                                         {"samplerate", a.sample_rate},
                                         {"channelConfig", std::to_string(a.channels)}});
    t.add_present("bitrate", a.bitrate);
    tracks.push_back(std::move(t));
  }
  return json::write(json::Value::object({{"version", "draft-01"}, {"tracks", std::move(tracks)}}));
}

namespace {

// Orders the keys of the index in `merge_patch`. The counter is held by pointer, so copies of the
// comparator add to the same total; a null pointer turns counting off.
struct CountedLess {
  MergeCounters* counters;
  bool operator()(std::string_view a, std::string_view b) const {
    if (counters)
      ++counters->key_comparisons;
    return a < b;
  }
};

// The members holding one key, oldest first, linked through `next` so that duplicates (which the
// reader keeps) are met in the order a linear search would meet them.
struct Chain {
  std::size_t head;
  std::size_t tail;
};

// Marks the end of a chain. The largest `size_t` cannot be the index of a real member.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

}  // namespace

// Applies `patch` recursively: null removes a member, an object merges into it, and anything else
// replaces it. Patching `{"a":1,"b":{"c":2}}` with `{"a":null,"b":{"d":3}}` gives
// `{"b":{"c":2,"d":3}}`. The target is taken by value so that nested calls can move members in and
// out without copying them.
json::Value merge_patch(json::Value target, const json::Value& patch, MergeCounters* counters) {
  if (!patch.is_object())
    return patch;
  if (!target.is_object())
    target = json::Value::object();
  const json::Object& changes = patch.as_object();
  json::Object& members = target.as_object();
  // Room for every member the patch can add, so the keys the index views never move.
  members.reserve(members.size() + changes.size());
  // Sized for the largest possible result, so members appended below have valid entries too. They
  // start unlinked and not removed.
  std::vector<std::size_t> next(members.size() + changes.size(), kNone);
  std::vector<bool> removed(next.size(), false);
  // The keys are views into the members' own strings. A short string may keep its characters
  // inside the string object, so moving a member while the index is in use could leave its key
  // dangling.
  std::map<std::string_view, Chain, CountedLess> index(CountedLess{counters});
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto [it, fresh] = index.try_emplace(members[i].first, Chain{i, i});
    if (!fresh) {
      // With keys a, b, a at 0, 1 and 2, the chain for "a" has head 0 and tail 2, and `next[0]` is
      // 2.
      next[it->second.tail] = i;
      it->second.tail = i;
    }
  }
  for (const auto& [key, value] : changes) {
    auto it = index.find(key);
    if (value.is_null()) {
      if (it == index.end())
        continue;
      // One null removes one member: the oldest left under that key, after which the next
      // duplicate becomes the head. The member is only marked, since the index key may still view
      // its string and erasing it would shift every later index.
      removed[it->second.head] = true;
      it->second.head = next[it->second.head];
      if (it->second.head == kNone)
        index.erase(it);
    } else if (it != index.end()) {
      auto& slot = members[it->second.head].second;
      slot = merge_patch(std::move(slot), value, counters);
    } else {
      // Merging into a null value, instead of copying, strips nulls from new objects as well:
      // adding `{"x":{"y":null}}` gives `{"x":{}}`.
      members.emplace_back(key, merge_patch(json::Value(), value, counters));
      const std::size_t at = members.size() - 1;
      // Indexed at once, so a repeat of the key later in the same patch merges into this member or
      // removes it.
      index.try_emplace(members[at].first, Chain{at, at});
    }
  }
  // Closes the gaps in one pass and keeps the order. This has to follow the last lookup, because
  // moving members invalidates the index keys.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (removed[i])
      continue;
    // Skips moving a member onto itself, which could lose its contents.
    if (kept != i)
      members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
  return target;
}

// Counts the value itself and everything nested in it, but not the keys: `{"a":[1,2]}` counts 4.
// The explicit stack keeps deep nesting off the call stack. Past the limit the result is just
// `kMaxCatalogValues + 1`, not the true total.
std::size_t catalog_values(const json::Value& value) {
  // Counted as they are found, so a huge array stops the walk before it is all queued.
  std::size_t count = 1;
  std::vector<const json::Value*> pending{&value};
  while (!pending.empty() && count <= kMaxCatalogValues) {
    const json::Value* v = pending.back();
    pending.pop_back();
    if (v->is_array()) {
      for (const auto& item : v->as_array()) {
        if (++count > kMaxCatalogValues)
          break;
        pending.push_back(&item);
      }
    } else if (v->is_object()) {
      for (const auto& member : v->as_object()) {
        if (++count > kMaxCatalogValues)
          break;
        pending.push_back(&member.second);
      }
    }
  }
  return count;
}

// Exactly `kMaxCatalogValues` values still pass.
void check_catalog_size(const json::Value& value) {
  if (catalog_values(value) > kMaxCatalogValues)
    throw Error(fmt::format("a catalog may hold at most {} values", kMaxCatalogValues));
}

std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned so that bytes from 0x80 up do not give a negative index. 0xAF splits into 10
  // and 15 and is written "af".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace vellora::media
