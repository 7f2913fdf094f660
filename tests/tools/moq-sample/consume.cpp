// moq-consume: follows the relay's announcements under PREFIX through the relay layer, waits for
// broadcast PATH, reads its catalog.json, subscribes to the first audio (else video) rendition and
// reads FRAMES frames through the ordered frame reader. Prints one JSON line and exits 0; exits 1
// on failure or after the time limit. Used by the interop test.
//
// Usage: moq-consume RELAY_URL PREFIX PATH [FRAMES] [SECONDS]
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "media/reader.hpp"
#include "relay/client.hpp"

namespace {

using namespace vellora;
namespace asio = boost::asio;

// The defaults stand when FRAMES or SECONDS is left off the command line. The seconds bound both
// the client's reconnecting and the whole run.
struct Options {
  std::string url, prefix, path;
  int frames = 5;
  int seconds = 20;
};

// Options come by value, so the coroutine frame owns them across suspensions. Status is written
// only after all the output is out; failures leave by exception and are turned into a status in
// guarded.
async::Task<void> consume(Options options, int* status) {
  auto executor = co_await asio::this_coro::executor;
  relay::Origin seen;
  relay::ClientConfig config;
  config.consume_prefix = options.prefix;
  config.reconnect_timeout = std::chrono::seconds(options.seconds);
  auto client = relay::Client::start(executor, options.url, config, relay::Origin(), seen);
  auto listener = seen.announced();
  std::optional<relay::BroadcastConsumer> broadcast;
  // Announcements of other paths are passed over, and so is one of the right path that carries no
  // broadcast. The path must equal PATH exactly.
  for (;;) {
    auto a = co_await listener.next();
    if (!a)
      throw Error("the consume origin closed");
    if (a->path == options.path && a->broadcast) {
      broadcast = a->broadcast;
      break;
    }
  }
  media::CatalogReader catalogs(broadcast->subscribe("catalog.json"));
  std::optional<media::Catalog> catalog;
  // A catalog without renditions is not an error: a publisher may announce before it has added a
  // track, so the next version is awaited.
  for (;;) {
    catalog = co_await catalogs.next();
    if (!catalog)
      throw Error("the catalog track ended");
    if (!catalog->audio.empty() || !catalog->video.empty())
      break;
  }
  std::string track;
  // Audio wins over video. Among audio tracks the smallest name is taken whatever the catalog's
  // order, compared as text, so "10" comes before "2".
  if (!catalog->audio.empty()) {
    track = catalog->audio.front().first;
    for (const auto& [name, config_entry] : catalog->audio)
      track = std::min(track, name);
  } else {
    track = catalog->video.front().first;
  }
  media::OrderedFrameReader reader(broadcast->subscribe(track), std::chrono::milliseconds(300));
  json::Value timestamps = json::Value::array();
  json::Value sizes = json::Value::array();
  // Each frame adds one entry to both arrays, so the same index in timestamps and sizes means the
  // same frame.
  for (int i = 0; i < options.frames; ++i) {
    auto frame = co_await reader.next();
    if (!frame)
      throw Error("the media track ended early");
    timestamps.push_back(frame->timestamp_us);
    sizes.push_back(static_cast<std::uint64_t>(frame->payload.size()));
  }
  // Printed only after the last frame has been read, so a run that fails earlier leaves standard
  // output empty.
  json::Value out = json::Value::object({{"path", options.path},
                                         {"track", track},
                                         {"catalog", catalog->to_value()},
                                         {"timestamps", std::move(timestamps)},
                                         {"sizes", std::move(sizes)}});
  std::printf("%s\n", json::write(out).c_str());
  std::fflush(stdout);
  client->close();
  *status = 0;
}

async::Task<void> guarded(Options options, int* status, asio::io_context* io) {
  try {
    co_await consume(std::move(options), status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "moq-consume: %s\n", error_text(e).c_str());
    *status = 1;
  }
  // Needed after success and failure alike: work still pending on the context would otherwise keep
  // run_for going until the time limit.
  io->stop();
}

}  // namespace

int main(int argc, char** argv) {
  vellora::log::install_once();
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: moq-consume RELAY_URL PREFIX PATH [FRAMES] [SECONDS]\n");
    return 2;
  }
  Options options{argv[1], argv[2], argv[3]};
  // Text that is not a number reads as 0 and is raised to 1, as are negative values.
  if (argc > 4)
    options.frames = std::max(1, std::atoi(argv[4]));
  if (argc > 5)
    options.seconds = std::max(1, std::atoi(argv[5]));
  asio::io_context io;
  // Starts as failure, so a run cut off by the time limit returns 1 without anyone setting it.
  int status = 1;
  async::spawn(io.get_executor(), guarded(options, &status, &io));
  // Returns early when guarded stops the context. At the time limit the context is not stopped,
  // which is how the check below tells a timeout from an error already reported.
  io.run_for(std::chrono::seconds(options.seconds));
  if (status != 0 && !io.stopped())
    std::fprintf(stderr, "moq-consume: timed out\n");
  return status;
}
