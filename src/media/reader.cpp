/*
 * Turns relay groups back into catalogs and media frames. Both readers keep the open group between
 * calls and loop until they have something to give: without a group they wait for the next one,
 * and a group that runs out is let go. CatalogReader also keeps the current JSON, which later
 * patches build on, while OrderedFrameReader keeps the last timestamp given out.
 */
#include "media/reader.hpp"

#include "base/error.hpp"

namespace vellora::media {

async::Task<std::optional<Catalog>> CatalogReader::next() {
  for (;;) {
    if (!group_) {
      auto group = co_await track_.next_group();
      if (!group)
        co_return std::nullopt;
      group_.emplace(std::move(*group));
      auto first = co_await group_->read_frame();
      // A group that ended without a frame holds no catalog, so it is passed over.
      if (!first) {
        group_.reset();
        continue;
      }
      const auto& bytes = **first;
      current_ =
          json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      Catalog catalog = Catalog::from_value(current_);
      co_return catalog;
    }
    // Later frames of the group patch the catalog; a newer group replaces it.
    const bool newer =
        track_.state()->latest && track_.state()->latest->sequence > group_->sequence();
    if (newer) {
      group_.reset();
      continue;
    }
    auto patch = co_await group_->read_frame();
    if (!patch) {
      group_.reset();
      continue;
    }
    const auto& bytes = **patch;
    json::Value p =
        json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // A patch over the bound cannot give a catalog within it; refuse it before spending on it.
    check_catalog_size(p);
    // The patch goes onto the kept JSON, not onto a Catalog, so keys that from_value ignores are
    // still there for later patches.
    current_ = merge_patch(std::move(current_), p);
    Catalog catalog = Catalog::from_value(current_);
    co_return catalog;
  }
}

async::Task<std::optional<MediaFrame>> OrderedFrameReader::next() {
  for (;;) {
    if (!group_) {
      auto group = co_await track_.next_group();
      if (!group)
        co_return std::nullopt;
      group_.emplace(std::move(*group));
      at_group_start_ = true;
    }
    auto& state = track_.state();
    std::optional<relay::FramePtr> frame;
    try {
      frame = co_await group_->read_frame();
    } catch (const Error&) {
      // A dropped group: go on with the next one.
      group_.reset();
      continue;
    }
    if (!frame) {
      group_.reset();
      continue;
    }
    LegacyFrame decoded = decode_legacy_frame(**frame);
    const bool first = at_group_start_;
    at_group_start_ = false;
    // Behind a newer group by more than the bound: jump to it.
    if (state->latest && state->latest->sequence > group_->sequence() &&
        !state->latest->frames.empty()) {
      const LegacyFrame newest = decode_legacy_frame(*state->latest->frames.front());
      // Milliseconds become microseconds: with a bound of 500 ms, a newest group starting at
      // 2,000,000 and a frame at 1,400,000 are 600,000 apart, over 500,000, so the group is left.
      // The first comparison keeps the unsigned subtraction from wrapping.
      const auto bound = static_cast<std::uint64_t>(max_latency_.count()) * 1000;
      if (newest.timestamp_us > decoded.timestamp_us &&
          newest.timestamp_us - decoded.timestamp_us > bound) {
        group_.reset();
        continue;
      }
    }
    // Equal timestamps are dropped as well. A group's first frame is let through whatever its
    // time, and last_timestamp_ then follows it, even backwards.
    if (last_timestamp_ && decoded.timestamp_us <= *last_timestamp_ && !first)
      continue;
    last_timestamp_ = decoded.timestamp_us;
    MediaFrame out;
    out.timestamp_us = decoded.timestamp_us;
    // Copied because the decoded payload is only a view into the relay's frame.
    out.payload.assign(decoded.payload.begin(), decoded.payload.end());
    out.keyframe = first;
    co_return out;
  }
}

}  // namespace vellora::media
