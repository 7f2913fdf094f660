/*
 * Converts a Catalog to and from JSON, and applies merge patches to JSON values. Writing goes
 * through to_value, which leaves unset options out; reading goes through from_value, which bounds
 * the number of values before it copies any and throws Error when a setting it reads has the wrong
 * type. The opt_ helpers share one rule, that a missing key and a null mean the same. merge_patch
 * works on plain JSON values and knows nothing of Catalog, so a patched catalog is checked only
 * when from_value reads it.
 */
#include "platform/media/catalog.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>

#include "base/error.hpp"

namespace vellora::media {
namespace {

json::Value container_value(const std::string& kind) {
  return json::Value::object({{"kind", kind}});
}

// Leaves the key out when the value is unset instead of writing null; the readers below take both
// as unset, so a round trip keeps the meaning.
template <typename T>
void put(json::Value& object, const char* key, const std::optional<T>& value) {
  if (value)
    object.add_member(key, json::Value(*value));
}

json::Value video_value(const VideoConfig& c) {
  json::Value v = json::Value::object();
  put(v, "broadcast", c.broadcast);
  v.add_member("codec", c.codec);
  put(v, "description", c.description);
  put(v, "codedWidth", c.coded_width);
  put(v, "codedHeight", c.coded_height);
  put(v, "displayAspectWidth", c.display_aspect_width);
  put(v, "displayAspectHeight", c.display_aspect_height);
  put(v, "bitrate", c.bitrate);
  put(v, "stalled", c.stalled);
  put(v, "framerate", c.framerate);
  put(v, "optimizeForLatency", c.optimize_for_latency);
  v.add_member("container", container_value(c.container));
  put(v, "jitter", c.jitter);
  return v;
}

json::Value audio_value(const AudioConfig& c) {
  json::Value v = json::Value::object();
  put(v, "broadcast", c.broadcast);
  v.add_member("codec", c.codec);
  put(v, "description", c.description);
  v.add_member("sampleRate", c.sample_rate);
  v.add_member("numberOfChannels", c.channels);
  put(v, "bitrate", c.bitrate);
  v.add_member("container", container_value(c.container));
  put(v, "jitter", c.jitter);
  return v;
}

// Gives null for a value that is not an object as well as for a missing key, so lookups can be
// chained without checking each level first.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

std::optional<std::string> opt_string(const json::Value& o, std::string_view key) {
  const auto* v = member(o, key);
  if (!v || v->is_null())
    return std::nullopt;
  if (!v->is_string())
    throw Error(fmt::format("catalog key {} is not a string", key));
  return v->as_string();
}

// Accepts only values the JSON reader holds as unsigned integers, then checks them against the
// target type. For a 32-bit field 4294967295 passes, while 4294967296 throws instead of wrapping
// round to 0.
template <typename T>
std::optional<T> opt_uint(const json::Value& o, std::string_view key) {
  const auto* v = member(o, key);
  if (!v || v->is_null())
    return std::nullopt;
  if (v->kind() != json::Kind::unsigned_integer) {
    throw Error(fmt::format("catalog key {} is not a whole number", key));
  }
  const std::uint64_t n = v->as_u64();
  if (n > std::numeric_limits<T>::max())
    throw Error(fmt::format("catalog key {} is too large", key));
  return static_cast<T>(n);
}

std::optional<double> opt_number(const json::Value& o, std::string_view key) {
  const auto* v = member(o, key);
  if (!v || v->is_null())
    return std::nullopt;
  if (!v->is_number())
    throw Error(fmt::format("catalog key {} is not a number", key));
  return v->as_f64();
}

std::optional<bool> opt_bool(const json::Value& o, std::string_view key) {
  const auto* v = member(o, key);
  if (!v || v->is_null())
    return std::nullopt;
  if (!v->is_bool())
    throw Error(fmt::format("catalog key {} is not a boolean", key));
  return v->as_bool();
}

// A missing or null container means "legacy", but one that is present must be an object with a
// string kind: a bare string such as "legacy" throws, because the lookup of kind in it finds
// nothing.
std::string container_kind(const json::Value& o) {
  const auto* v = member(o, "container");
  if (!v || v->is_null())
    return "legacy";
  const auto* kind = member(*v, "kind");
  if (!kind || !kind->is_string())
    throw Error("catalog container has no kind");
  return kind->as_string();
}

// Null counts as missing here because opt_string folds the two together; an empty string is
// accepted.
std::string required_string(const json::Value& o, std::string_view key) {
  auto s = opt_string(o, key);
  if (!s)
    throw Error(fmt::format("catalog rendition has no {}", key));
  return *s;
}

}  // namespace

// Both renditions objects are written even when they are empty, while display, rotation and flip
// appear only when set. They describe the video as a whole, so they sit beside its renditions and
// not inside them.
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

// Keys that are not known here are ignored. A section or renditions value of the wrong kind reads
// as having no renditions, whereas a wrong type inside a rendition throws and abandons the whole
// catalog.
Catalog Catalog::from_value(const json::Value& root) {
  if (!root.is_object())
    throw Error("a catalog must be a JSON object");
  // Checked before the loops below, so their work and the copies they make are bounded.
  check_catalog_size(root);
  Catalog out;
  if (const auto* video = member(root, "video"); video && !video->is_null()) {
    if (const auto* r = member(*video, "renditions"); r && r->is_object()) {
      for (const auto& [name, c] : r->as_object()) {
        VideoConfig v;
        v.broadcast = opt_string(c, "broadcast");
        // Also catches a rendition that is not an object: every lookup in it finds nothing, so the
        // required codec is reported missing.
        v.codec = required_string(c, "codec");
        v.description = opt_string(c, "description");
        v.coded_width = opt_uint<std::uint32_t>(c, "codedWidth");
        v.coded_height = opt_uint<std::uint32_t>(c, "codedHeight");
        v.display_aspect_width = opt_uint<std::uint32_t>(c, "displayAspectWidth");
        v.display_aspect_height = opt_uint<std::uint32_t>(c, "displayAspectHeight");
        v.bitrate = opt_uint<std::uint64_t>(c, "bitrate");
        v.stalled = opt_bool(c, "stalled");
        v.framerate = opt_number(c, "framerate");
        v.optimize_for_latency = opt_bool(c, "optimizeForLatency");
        v.container = container_kind(c);
        v.jitter = opt_number(c, "jitter");
        out.video.emplace_back(name, std::move(v));
      }
    }
    if (const auto* d = member(*video, "display"); d && d->is_object()) {
      // A side that is missing becomes 0, so a display holding only a width of 640 reads as 640 by
      // 0.
      out.display = DisplaySize{opt_uint<std::uint32_t>(*d, "width").value_or(0),
                                opt_uint<std::uint32_t>(*d, "height").value_or(0)};
    }
    out.rotation = opt_number(*video, "rotation");
    out.flip = opt_bool(*video, "flip");
  }
  if (const auto* audio = member(root, "audio"); audio && !audio->is_null()) {
    if (const auto* r = member(*audio, "renditions"); r && r->is_object()) {
      for (const auto& [name, c] : r->as_object()) {
        AudioConfig a;
        a.broadcast = opt_string(c, "broadcast");
        a.codec = required_string(c, "codec");
        a.description = opt_string(c, "description");
        // Both numbers are required, but they are read as optional first so that the error can
        // tell a missing key from one of the wrong type.
        auto rate = opt_uint<std::uint32_t>(c, "sampleRate");
        auto channels = opt_uint<std::uint32_t>(c, "numberOfChannels");
        if (!rate)
          throw Error("catalog rendition has no sampleRate");
        if (!channels)
          throw Error("catalog rendition has no numberOfChannels");
        a.sample_rate = *rate;
        a.channels = *channels;
        a.bitrate = opt_uint<std::uint64_t>(c, "bitrate");
        a.container = container_kind(c);
        a.jitter = opt_number(c, "jitter");
        out.audio.emplace_back(name, std::move(a));
      }
    }
  }
  return out;
}

Catalog Catalog::parse(std::string_view text) {
  return from_value(json::parse(text));
}

// Flattens the two rendition lists into one array of tracks, video before audio, with role telling
// them apart. The key names differ from those of to_value: codedWidth becomes width and sampleRate
// becomes samplerate. The channel count is written as text, so 2 becomes "2".
std::string msf_catalog_json(const Catalog& catalog) {
  json::Value tracks = json::Value::array();
  for (const auto& [name, v] : catalog.video) {
    json::Value t = json::Value::object({{"name", name},
                                         {"packaging", "legacy"},
                                         {"isLive", true},
                                         {"role", "video"},
                                         {"codec", v.codec}});
    put(t, "width", v.coded_width);
    put(t, "height", v.coded_height);
    put(t, "framerate", v.framerate);
    put(t, "bitrate", v.bitrate);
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
    put(t, "bitrate", a.bitrate);
    tracks.push_back(std::move(t));
  }
  return json::write(json::Value::object({{"version", "draft-01"}, {"tracks", std::move(tracks)}}));
}

namespace {

// Orders keys by their bytes and counts each comparison when counters are given. The map keeps its
// own copy of the comparer, so the count lives behind a pointer that the copies share.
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
  // Positions in the member list: head is the oldest member of the key not yet removed, and tail
  // is where the next duplicate is linked.
  std::size_t head;
  std::size_t tail;
};

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

}  // namespace

// A patch that is not an object replaces the target outright, and an object patch starts from an
// empty object when the target is not one. Otherwise null removes a member, and other values merge
// recursively. For {"a":1,"b":2} patched with {"a":null,"c":3}, a is marked removed, c is appended
// at position 2, and closing the gap leaves {"b":2,"c":3}. The index replaces a scan of all
// members for each change.
json::Value merge_patch(json::Value target, const json::Value& patch, MergeCounters* counters) {
  if (!patch.is_object())
    return patch;
  if (!target.is_object())
    target = json::Value::object();
  const json::Object& changes = patch.as_object();
  json::Object& members = target.as_object();
  // Room for every member the patch can add, so the keys the index views never move.
  members.reserve(members.size() + changes.size());
  std::vector<std::size_t> next(members.size() + changes.size(), kNone);
  // Removals are only marked until the end, since erasing at once would shift the positions that
  // index and next hold.
  std::vector<bool> removed(next.size(), false);
  // The index keys are views into the members' own strings. A short string may keep its characters
  // inside the string object, so moving a member would leave its view dangling.
  std::map<std::string_view, Chain, CountedLess> index(CountedLess{counters});
  // For the keys a, b, a this gives a the head 0 and the tail 2, with next[0] set to 2.
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto [it, fresh] = index.try_emplace(members[i].first, Chain{i, i});
    if (!fresh) {
      next[it->second.tail] = i;
      it->second.tail = i;
    }
  }
  for (const auto& [key, value] : changes) {
    auto it = index.find(key);
    if (value.is_null()) {
      if (it == index.end())
        continue;
      // One null removes one member. If a stands at 0 and 2, this marks 0 and makes 2 the head, so
      // a further change to a in the same patch acts on 2.
      removed[it->second.head] = true;
      it->second.head = next[it->second.head];
      // With no member of the key left, a later change to it must append a new member instead of
      // reaching a removed one.
      if (it->second.head == kNone)
        index.erase(it);
    } else if (it != index.end()) {
      auto& slot = members[it->second.head].second;
      slot = merge_patch(std::move(slot), value, counters);
    } else {
      // Merged into a fresh value and not copied, so that nulls nested in the patch are dropped:
      // adding {"x":{"y":null}} gives x an empty object.
      members.emplace_back(key, merge_patch(json::Value(), value, counters));
      const std::size_t at = members.size() - 1;
      // Indexed at once, so that a repeated key in the patch merges into the member just added.
      index.try_emplace(members[at].first, Chain{at, at});
    }
  }
  // Closes the gaps in one pass and keeps the order. The members move from here on, so the index
  // and its views must not be used any more.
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

// Counts the value itself and everything nested in it, but not the keys: {"a":[1,2]} counts 4, for
// the object, the array and two numbers. The result is exact only up to the limit; beyond it the
// walk stops at one more. The explicit stack keeps deep nesting off the call stack.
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

// A catalog of exactly the limit passes.
void check_catalog_size(const json::Value& value) {
  if (catalog_values(value) > kMaxCatalogValues)
    throw Error(fmt::format("a catalog may hold at most {} values", kMaxCatalogValues));
}

std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes must be unsigned: a negative char would shift to a negative index. The byte 0xAB
  // gives 10 and 11, written as "ab".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace vellora::media
