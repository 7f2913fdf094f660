/*
 * Sends log lines to standard output through spdlog, with a level per target taken from a text
 * filter. install() or install_once() publishes one Subscriber through an atomic pointer; until
 * then write() does nothing and enabled() answers false. A write finds or makes the target's
 * logger, checks its level, then passes the text built by line() to the sink the loggers share.
 * The environment is read when the subscriber is made, so later changes to it have no effect.
 */
#include "base/log.hpp"

#include "base/log_line.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace vellora::log {

namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view name) {
  static const std::map<std::string_view, spdlog::level::level_enum> names = {
      {"trace", spdlog::level::trace},  {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},    {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
      {"err", spdlog::level::err},      {"critical", spdlog::level::critical},
      {"off", spdlog::level::off}};
  auto it = names.find(name);
  if (it == names.end())
    return std::nullopt;
  return it->second;
}

// A filter is "level" or "target=level" entries separated by commas. The longest target prefix
// that names the logger (exactly or as "prefix::...") wins; an invalid filter means errors only.
struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::err;
  std::map<std::string, spdlog::level::level_enum, std::less<>> targets;

  // Entries gather in `parsed` while `f` keeps its defaults, so one bad entry drops the whole
  // filter rather than leaving half of it in force. "info,net=debug" gives fallback info and net
  // at debug; "info,net=loud" gives errors only. Empty entries are skipped, and a target named
  // twice takes its last level.
  static Filter parse(std::string_view text) {
    Filter f;
    if (text.empty())
      return f;
    Filter parsed;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(',', start);
      if (end == std::string_view::npos)
        end = text.size();
      std::string_view entry = text.substr(start, end - start);
      start = end + 1;
      if (entry.empty())
        continue;
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(entry);
        if (!level)
          return f;
        parsed.fallback = *level;
      } else {
        auto level = parse_level(entry.substr(eq + 1));
        // An entry such as "=debug" names no target and counts as invalid.
        if (!level || eq == 0)
          return f;
        parsed.targets[std::string(entry.substr(0, eq))] = *level;
      }
      if (end == text.size())
        break;
    }
    return parsed;
  }

  spdlog::level::level_enum level_of(std::string_view target) const {
    auto best = fallback;
    size_t best_len = 0;
    for (const auto& [prefix, level] : targets) {
      // The "::" test keeps a prefix to whole path parts: "net" covers "net::tcp" but not
      // "network".
      bool matches =
          target == prefix || (target.size() > prefix.size() + 1 && target.starts_with(prefix) &&
                               target.substr(prefix.size(), 2) == "::");
      if (matches && prefix.size() >= best_len) {
        best = level;
        best_len = prefix.size();
      }
    }
    return best;
  }
};

struct Subscriber {
  Filter filter;
  spdlog::sink_ptr sink;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  // The level is worked out once, when a target is first asked for, and the logger is then kept
  // for as long as the subscriber. The lock covers the map, since several threads may ask for a
  // new target at the same moment.
  std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    std::lock_guard lock(mutex);
    auto it = loggers.find(target);
    if (it != loggers.end())
      return it->second;
    auto made = std::make_shared<spdlog::logger>(std::string(target), sink);
    made->set_level(filter.level_of(target));
    loggers.emplace(std::string(target), made);
    return made;
  }
};

// Leaked on purpose: worker threads may still log while static destructors run at exit.
std::atomic<Subscriber*> subscriber{nullptr};
// Makes the check and the store in install() and install_once() one step, so two threads cannot
// both install. Logging itself does not take it and only loads the pointer.
std::mutex install_mutex;

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
  }
  // Reached only by a value outside the enumerators, which is treated as an error.
  return spdlog::level::err;
}

Subscriber* make_subscriber() {
  auto* s = new Subscriber;
  const char* filter = std::getenv("SPDLOG_LEVEL");
  s->filter = Filter::parse(filter ? filter : "");
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  if (no_color && *no_color) {
    s->sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  } else {
    auto color = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    s->sink = color;
  }
  // The Z in the pattern is plain text; it is true only because the formatter is told to use UTC.
  // The level stands between %^ and %$, which mark the part a colour sink paints.
  s->sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n %v", spdlog::pattern_time_type::utc));
  return s;
}

}  // namespace

void install() {
  std::lock_guard lock(install_mutex);
  if (subscriber.load())
    throw std::runtime_error("Unable to install global subscriber");
  subscriber.store(make_subscriber());
}

void install_once() {
  std::lock_guard lock(install_mutex);
  if (!subscriber.load())
    subscriber.store(make_subscriber());
}

// Asking also creates and keeps the target's logger, just as a write would.
bool enabled(Level level, std::string_view target) {
  auto* s = subscriber.load();
  return s && s->logger(target)->should_log(to_spdlog(level));
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
  auto* s = subscriber.load();
  if (!s)
    return;
  auto logger = s->logger(target);
  auto lvl = to_spdlog(level);
  if (!logger->should_log(lvl))
    return;
  // The text goes in as an argument to "{}", so braces in a message are not taken for format
  // fields.
  logger->log(lvl, "{}", line(message, fields));
  // Warnings and errors are pushed out at once, so they are not left in a buffer if the program
  // dies soon after.
  if (lvl >= spdlog::level::warn)
    logger->flush();
}

std::string escaped(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls arrive as two UTF-8 bytes, C2 80 to C2 9F; some terminals obey them too.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      const auto code = static_cast<unsigned char>(text[i + 1]);
      out += "\\u{";
      out += digits[code >> 4];
      out += digits[code & 0xF];
      out += '}';
      ++i;
      continue;
    }
    switch (byte) {
      // Doubling the backslash keeps real escapes apart from text that merely looks like one: a
      // line break gives \n, while a typed backslash and n give \\n.
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    // Bytes from 0x80 up pass unchanged, which keeps other UTF-8 text readable; a bell, 0x07,
    // becomes \x07.
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string line(std::string_view message, Fields fields) {
  std::string out = escaped(message);
  for (const auto& field : fields) {
    out += ' ';
    out += escaped(field.name);
    out += '=';
    out += escaped(field.value);
  }
  return out;
}

Level level_for(std::string_view filter, std::string_view target) {
  // Level has no trace, critical or off, so trace comes back as debug and the other two as error.
  switch (Filter::parse(filter).level_of(target)) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return Level::debug;
    case spdlog::level::info:
      return Level::info;
    case spdlog::level::warn:
      return Level::warn;
    default:
      return Level::error;
  }
}

}  // namespace vellora::log
