// moq-watch: shows what a relay receives. Follows the broadcasts the relay announces under PREFIX
// (all when empty) and, once a second, prints for every rendition of each one its frame rate and
// bitrate as the frames arrive, with the size the catalog gives for the video ones. With --write
// FILE, the widest video rendition of the first broadcast is written to FILE, from its first
// keyframe, as a raw H.264 stream that a video player opens, each frame as soon as it arrives.
// Runs until interrupted.
//
// Usage: moq-watch RELAY_URL [PREFIX] [--write FILE]
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/error.hpp"
#include "base/log.hpp"
#include "media/reader.hpp"
#include "platform/encoder/nal_units.hpp"
#include "relay/client.hpp"

namespace {

using namespace vellora;
namespace asio = boost::asio;

// An access unit delimiter: a picture of any type follows.
constexpr std::uint8_t kDelimiter[] = {0, 0, 0, 1, 9, 0xf0};

struct Counts {
  std::string label;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::uint64_t first_us = 0;
  std::uint64_t first_bytes = 0;
  std::uint64_t last_us = 0;
  bool ended = false;
};

struct Watch {
  std::string url;
  std::string prefix;
  std::string write_path;
  std::FILE* written = nullptr;
  // Every rendition seen, by broadcast and track.
  std::map<std::string, std::shared_ptr<Counts>> counts;
};

async::Task<void> read_track(Watch& watch, relay::TrackConsumer track,
                             std::shared_ptr<Counts> counts, bool write) {
  media::OrderedFrameReader reader(std::move(track), std::chrono::milliseconds(500));
  bool started = false;
  try {
    while (auto frame = co_await reader.next()) {
      if (counts->frames++ == 0) {
        counts->first_us = frame->timestamp_us;
        counts->first_bytes = frame->payload.size();
      }
      counts->last_us = frame->timestamp_us;
      counts->bytes += frame->payload.size();
      started = started || frame->keyframe;
      // Each frame goes to the file as it comes: a player reading it shows the picture now, not
      // once the stream's buffer has filled with later ones. A player's parser ends a picture
      // where the next one begins, so a frame without delimiters of its own is followed by one
      // (the next picture's): else each picture would wait in the player for the next, which a
      // still screen does not send.
      if (write && started) {
        std::fwrite(frame->payload.data(), 1, frame->payload.size(), watch.written);
        if (!platform::encoder::annexb::has_nal(frame->payload, platform::encoder::annexb::kAud))
          std::fwrite(kDelimiter, 1, sizeof kDelimiter, watch.written);
        std::fflush(watch.written);
      }
    }
  } catch (const std::exception& e) {
    std::printf("%s: %s\n", counts->label.c_str(), error_text(e).c_str());
  }
  counts->ended = true;
}

std::string video_label(const std::string& path, const std::string& name,
                        const media::VideoConfig& config) {
  std::string label = path + " " + name + " (" + config.codec;
  if (config.coded_width && config.coded_height)
    label += " " + std::to_string(*config.coded_width) + "x" + std::to_string(*config.coded_height);
  return label + ")";
}

async::Task<void> watch_broadcast(Watch& watch, std::string path,
                                  relay::BroadcastConsumer broadcast) {
  auto executor = co_await asio::this_coro::executor;
  try {
    media::CatalogReader catalogs(broadcast.subscribe("catalog.json"));
    while (auto catalog = co_await catalogs.next()) {
      const media::VideoConfig* widest = nullptr;
      std::string widest_name;
      for (const auto& [name, config] : catalog->video) {
        if (widest == nullptr || config.coded_width.value_or(0) > widest->coded_width.value_or(0)) {
          widest = &config;
          widest_name = name;
        }
      }
      const auto follow = [&](const std::string& name, std::string label) {
        auto& counts = watch.counts[path + " " + name];
        if (counts && !counts->ended)
          return;
        counts = std::make_shared<Counts>(Counts{std::move(label)});
        std::printf("%s\n", counts->label.c_str());
        bool write = false;
        if (!watch.write_path.empty() && watch.written == nullptr && name == widest_name) {
          watch.written = std::fopen(watch.write_path.c_str(), "wb");
          if (watch.written == nullptr)
            std::printf("can't write %s\n", watch.write_path.c_str());
          else
            std::printf("writing %s to %s\n", counts->label.c_str(), watch.write_path.c_str());
          write = watch.written != nullptr;
        }
        async::spawn(executor, read_track(watch, broadcast.subscribe(name), counts, write));
      };
      for (const auto& [name, config] : catalog->video)
        follow(name, video_label(path, name, config));
      for (const auto& [name, config] : catalog->audio)
        follow(name, path + " " + name + " (" + config.codec + ")");
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::printf("%s: %s\n", path.c_str(), error_text(e).c_str());
  }
}

async::Task<void> follow(Watch& watch) {
  auto executor = co_await asio::this_coro::executor;
  relay::Origin seen;
  relay::ClientConfig config;
  config.consume_prefix = watch.prefix;
  config.reconnect_timeout = std::chrono::milliseconds(0);
  auto client = relay::Client::start(executor, watch.url, config, relay::Origin(), seen);
  auto listener = seen.announced();
  std::printf("watching %s for broadcasts under \"%s\"\n", watch.url.c_str(), watch.prefix.c_str());
  std::fflush(stdout);
  while (auto announced = co_await listener.next()) {
    if (!announced->broadcast) {
      std::printf("%s ended\n", announced->path.c_str());
      std::fflush(stdout);
      continue;
    }
    std::printf("%s announced\n", announced->path.c_str());
    async::spawn(executor, watch_broadcast(watch, announced->path, *announced->broadcast));
  }
}

// Once a second: each rendition's frame rate and bitrate over the frames that arrived since the
// last line, measured on their timestamps, since a new subscriber first gets the frames of the
// current group at once.
async::Task<void> report(Watch& watch) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::map<std::string, Counts> last;
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    for (const auto& [key, counts] : watch.counts) {
      auto& before = last[key];
      if (counts->ended && before.ended)
        continue;
      // The first line starts at the first frame, which it does not count.
      const bool first = before.frames == 0;
      const auto frames = counts->frames - before.frames - (first && counts->frames > 0 ? 1 : 0);
      const auto bytes = counts->bytes - before.bytes - (first ? counts->first_bytes : 0);
      const double seconds =
          static_cast<double>(counts->last_us - (first ? counts->first_us : before.last_us)) / 1e6;
      const double fps = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
      const double kbit = seconds > 0 ? static_cast<double>(bytes) * 8 / 1000 / seconds : 0;
      std::printf("%s: %.1f fps, %.0f kbit/s%s\n", counts->label.c_str(), fps, kbit,
                  counts->ended ? ", ended" : "");
      before = *counts;
    }
    std::fflush(stdout);
  }
}

async::Task<void> guarded(Watch& watch, asio::io_context& io) {
  try {
    co_await follow(watch);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "moq-watch: %s\n", error_text(e).c_str());
  }
  io.stop();
}

}  // namespace

int main(int argc, char** argv) {
  vellora::log::install_once();
  Watch watch;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write" && i + 1 < argc)
      watch.write_path = argv[++i];
    else
      positional.push_back(arg);
  }
  if (positional.empty() || positional.size() > 2) {
    std::fprintf(stderr, "usage: moq-watch RELAY_URL [PREFIX] [--write FILE]\n");
    return 2;
  }
  watch.url = positional[0];
  if (positional.size() > 1)
    watch.prefix = positional[1];
  // Broadcast paths are matched by whole segments: "sample/" means "sample".
  while (watch.prefix.ends_with('/'))
    watch.prefix.pop_back();
  asio::io_context io;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, auto) { io.stop(); });
  async::spawn(io.get_executor(), guarded(watch, io));
  async::spawn(io.get_executor(), report(watch));
  io.run();
  if (watch.written != nullptr)
    std::fclose(watch.written);
  return 0;
}
