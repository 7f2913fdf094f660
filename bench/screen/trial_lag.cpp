// The lag a viewer of the trial sees: a clock drawn on $DISPLAY (the screen a running program
// shares), read back from the pictures of the broadcast's widest rendition at two places:
//  - "relay": a viewer of its own on the relay, reading the track as scripts/moq-watch does;
//  - "written": the raw H.264 that scripts/moq-watch --write puts in FILE (a named pipe), as a
//    video player's parser reading that file would have each picture.
// The clock is the monotonic clock's milliseconds, drawn every 5 ms as two rows of black and white
// blocks (a picture caught while it was redrawn shows rows that differ and is left out), so that
// every decoded picture says when what it shows was on the screen. The monotonic clock is the
// machine's, so the program's own timings of a picture (its log's "picture out" lines at debug
// level, by timestamp) line up with these.
//   bench_trial_lag RELAY_URL BROADCAST [--written FILE] [--seconds N] [--pictures]
// Prints a summary per place; --pictures also prints one line per picture:
//   "picture PLACE TIMESTAMP_US SHOWN_MS RECEIVED_MS DECODED_MS".
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/error.hpp"
#include "media/reader.hpp"
#include "relay/client.hpp"
#include "support/h264_decoder.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vellora;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The clock's blocks: 24 bits of milliseconds (4.6 hours before it wraps), each a 32-pixel block,
// in two rows from (kLeft, kTop); large enough to survive the encoder at a low bitrate.
constexpr int kBits = 24;
constexpr int kBlock = 32;
constexpr int kLeft = 32;
constexpr int kTop = 32;
constexpr uint32_t kMask = (1u << kBits) - 1;

uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

double now_ms_exact() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

class ClockDrawer {
 public:
  ClockDrawer() : thread_([this] { run(); }) {}
  ~ClockDrawer() {
    quit_ = true;
    thread_.join();
  }

 private:
  void run() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
      std::fprintf(stderr, "no X display to draw the clock on\n");
      std::exit(2);
    }
    const Window root = DefaultRootWindow(d);
    // A window of its own above the others, so that the program's windows never cover it.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(d, 0);
    const Window w = XCreateWindow(d, root, kLeft - 8, kTop - 8, kBits * kBlock + 16,
                                   2 * kBlock + 16, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    while (!quit_) {
      const uint32_t value = static_cast<uint32_t>(now_ms()) & kMask;
      for (int row = 0; row < 2; ++row) {
        for (int bit = 0; bit < kBits; ++bit) {
          XSetForeground(d, gc, (value >> bit) & 1 ? WhitePixel(d, 0) : BlackPixel(d, 0));
          XFillRectangle(d, w, gc, 8 + bit * kBlock, 8 + row * kBlock, kBlock, kBlock);
        }
      }
      XSync(d, False);
      std::this_thread::sleep_for(5ms);
    }
    XFreeGC(d, gc);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  }

  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// The milliseconds the picture shows, when both rows agree.
std::optional<uint32_t> read_clock(const testing::DecodedPicture& p) {
  uint32_t rows[2] = {0, 0};
  for (int row = 0; row < 2; ++row) {
    const int y = kTop + row * kBlock + kBlock / 2;
    if (y >= p.height) {
      return std::nullopt;
    }
    for (int bit = 0; bit < kBits; ++bit) {
      const int x = kLeft + bit * kBlock + kBlock / 2;
      if (x >= p.width) {
        return std::nullopt;
      }
      if (p.y[static_cast<std::size_t>(y) * p.width + x] > 128) {
        rows[row] |= 1u << bit;
      }
    }
  }
  if (rows[0] != rows[1]) {
    return std::nullopt;
  }
  return rows[0];
}

struct Sample {
  double lag_ms;      // shown on the screen to decoded here
  double receive_ms;  // of which: shown to the bytes' arrival here
};

class Place {
 public:
  Place(std::string name, bool print) : name_(std::move(name)), print_(print) {}

  // One access unit whose last byte arrived at `received` (monotonic ms). What it shows counts
  // as seen once it is decoded: at `received` and the time its decoding takes.
  void picture(const std::vector<uint8_t>& unit, double received, uint64_t timestamp_us) {
    std::optional<testing::DecodedPicture> decoded;
    const double from = now_ms_exact();
    try {
      decoded = decoder_.decode(unit);
    } catch (const std::exception&) {
      ++errors_;
      return;
    }
    if (!decoded) {
      return;
    }
    const double done = received + (now_ms_exact() - from);
    const auto shown = read_clock(*decoded);
    if (!shown) {
      ++unread_;
      return;
    }
    // The clock's value is the low bits of the monotonic milliseconds when it was drawn.
    const uint64_t now = now_ms();
    const uint32_t back = (static_cast<uint32_t>(now) - *shown) & kMask;
    const double shown_ms = static_cast<double>(now - back);
    if (back > 10'000) {
      ++unread_;
      return;
    }
    std::lock_guard lock(mutex_);
    samples_.push_back({done - shown_ms, received - shown_ms});
    if (print_) {
      std::printf("picture %s %llu %.0f %.1f %.1f\n", name_.c_str(),
                  static_cast<unsigned long long>(timestamp_us), shown_ms, received, done);
    }
  }

  void summary() {
    std::lock_guard lock(mutex_);
    if (samples_.empty()) {
      std::printf("%-8s no picture read (%u not decoded, %u without a clock)\n", name_.c_str(),
                  errors_, unread_);
      return;
    }
    auto at = [](std::vector<double> v, double p) {
      std::sort(v.begin(), v.end());
      return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
    };
    std::vector<double> lag;
    std::vector<double> receive;
    for (const auto& s : samples_) {
      lag.push_back(s.lag_ms);
      receive.push_back(s.receive_ms);
    }
    std::printf(
        "%-8s screen to decoded picture: median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms; "
        "screen to arrival: median %.1f ms (%zu pictures, %u not decoded, %u without a clock)\n",
        name_.c_str(), at(lag, 0.5), at(lag, 0.9), at(lag, 0.0), at(lag, 1.0), at(receive, 0.5),
        lag.size(), errors_, unread_);
  }

 private:
  std::string name_;
  bool print_;
  testing::H264Decoder decoder_;
  std::mutex mutex_;
  std::vector<Sample> samples_;
  uint32_t errors_ = 0;
  uint32_t unread_ = 0;
};

// A viewer of the broadcast's first video rendition ("0.avc3", the widest) on the relay.
async::Task<void> watch_relay(std::string url, std::string path, Place& place) {
  auto executor = co_await asio::this_coro::executor;
  relay::Origin seen;
  relay::ClientConfig config;
  config.reconnect_timeout = 0ms;
  auto client = relay::Client::start(executor, url, config, relay::Origin(), seen);
  auto listener = seen.announced();
  for (;;) {
    auto announced = co_await listener.next();
    if (!announced) {
      co_return;
    }
    if (announced->path != path || !announced->broadcast) {
      continue;
    }
    media::CatalogReader catalogs(announced->broadcast->subscribe("catalog.json"));
    auto catalog = co_await catalogs.next();
    while (catalog && catalog->video.empty()) {
      catalog = co_await catalogs.next();
    }
    // Read as scripts/moq-watch reads it.
    media::OrderedFrameReader reader(announced->broadcast->subscribe("0.avc3"), 500ms);
    while (auto frame = co_await reader.next()) {
      const double received = now_ms_exact();
      std::vector<uint8_t> unit(frame->payload.begin(), frame->payload.end());
      place.picture(unit, received, frame->timestamp_us);
    }
  }
}

// The type of the NAL unit whose start code is at `at`; -1 while its header has not arrived.
int nal_type(const std::vector<uint8_t>& bytes, std::size_t at) {
  const std::size_t header = at + (bytes[at + 2] == 1 ? 3 : 4);
  return header < bytes.size() ? bytes[header] & 0x1f : -1;
}

bool is_slice(const std::vector<uint8_t>& bytes, std::size_t at) {
  const int type = nal_type(bytes, at);
  return type == 1 || type == 5;
}

// Whether the NAL unit at `at` begins an access unit: a delimiter, parameter sets or SEI, or a
// slice whose first macroblock is the picture's first.
bool starts_access_unit(const std::vector<uint8_t>& bytes, std::size_t at) {
  const int type = nal_type(bytes, at);
  if (type == 6 || type == 7 || type == 8 || type == 9) {
    return true;
  }
  const std::size_t header = at + (bytes[at + 2] == 1 ? 3 : 4);
  return is_slice(bytes, at) && header + 1 < bytes.size() && (bytes[header + 1] & 0x80) != 0;
}

// The raw H.264 written to `file`, cut into access units as a player's parser cuts them: one
// ends where the next begins, so it counts as arrived when the next one's first unit did.
void read_written(const std::string& file, Place& place, const std::atomic<bool>& quit) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "can't read %s\n", file.c_str());
    return;
  }
  std::vector<uint8_t> pending;
  // Where in the stream `pending` starts, and the stream's end after each read with its time.
  uint64_t base = 0;
  std::deque<std::pair<uint64_t, double>> reads;
  // The offset of the next start code from `from` on (its leading zero byte included).
  auto start_code = [&](std::size_t from) -> std::size_t {
    for (std::size_t i = from; i + 4 <= pending.size(); ++i) {
      if (pending[i] == 0 && pending[i + 1] == 0 && pending[i + 2] == 1) {
        return i > from && pending[i - 1] == 0 ? i - 1 : i;
      }
    }
    return std::string::npos;
  };
  auto arrival = [&](uint64_t last_byte) {
    for (const auto& [end, at] : reads) {
      if (end > last_byte) {
        return at;
      }
    }
    return reads.back().second;
  };
  uint8_t buffer[1 << 16];
  while (!quit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) == 0) {
      continue;
    }
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      std::this_thread::sleep_for(2ms);  // no writer yet, or between writers
      continue;
    }
    pending.insert(pending.end(), buffer, buffer + got);
    reads.emplace_back(base + pending.size(), now_ms_exact());
    std::vector<std::size_t> starts;
    for (std::size_t i = start_code(0); i != std::string::npos; i = start_code(i + 3)) {
      starts.push_back(i);
    }
    if (starts.empty()) {
      continue;
    }
    // Every whole access unit: its units up to the next unit that starts another.
    std::size_t cut = starts.front();
    bool slice = false;
    for (const std::size_t at : starts) {
      if (slice && starts_access_unit(pending, at)) {
        const std::vector<uint8_t> unit(pending.begin() + static_cast<long>(cut),
                                        pending.begin() + static_cast<long>(at));
        place.picture(unit, arrival(base + at + 4), 0);
        cut = at;
        slice = false;
      }
      slice = slice || is_slice(pending, at);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(cut));
    base += cut;
    while (reads.size() > 1 && reads.front().first <= base) {
      reads.pop_front();
    }
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string written;
  int seconds = 20;
  bool pictures = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--written" && i + 1 < argc) {
      written = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (arg == "--pictures") {
      pictures = true;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2 || seconds <= 0) {
    std::fprintf(stderr,
                 "usage: bench_trial_lag RELAY_URL BROADCAST [--written FILE] [--seconds N] "
                 "[--pictures]\n");
    return 2;
  }
  const ClockDrawer clock;
  Place relay_place("relay", pictures);
  Place written_place("written", pictures);
  std::atomic<bool> quit{false};
  std::optional<std::thread> reader;
  if (!written.empty()) {
    reader.emplace([&] { read_written(written, written_place, quit); });
  }
  asio::io_context io;
  async::spawn(io.get_executor(), watch_relay(positional[0], positional[1], relay_place),
               [&](std::exception_ptr error) {
                 if (error) {
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     std::fprintf(stderr, "relay viewer: %s\n", error_text(e).c_str());
                   }
                 }
               });
  asio::steady_timer timer(io, std::chrono::seconds(seconds));
  timer.async_wait([&](auto) { io.stop(); });
  io.run();
  quit = true;
  if (reader) {
    reader->join();
  }
  relay_place.summary();
  if (!written.empty()) {
    written_place.summary();
  }
  std::fflush(stdout);
  std::_Exit(0);  // the relay client's tasks go with the process
}
