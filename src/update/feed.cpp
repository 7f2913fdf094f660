/*
 * Builds the address the update feed is asked at and judges what comes back. read_feed parses the
 * answer, compares versions and only then reads the remaining fields; check_signed_release ties an
 * offer to the signature's trusted comment, which must have been verified beforehand; update_info
 * shapes the offer for the interface. Publication times go through render_pub_date on reading as
 * well as on display, so an offer with an unreadable one is refused early.
 */
#include "update/feed.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <cstdio>

#include "base/error.hpp"
#include "base/json_record.hpp"
#include "update/version.hpp"

namespace vellora::update {

namespace {

// The search resumes behind the inserted text, so a value that itself contains the placeholder
// cannot loop. what must not be empty: an empty text is found everywhere and the loop would not
// end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Escapes everything but letters, digits and - . _ ~, so 1.2.0+b3 becomes 1.2.0%2Bb3 and its plus
// cannot be taken for a space.
std::string query_value(std::string_view value) {
  return boost::urls::encode(value, boost::urls::unreserved_chars);
}

// The feed's answer is judged in two steps: its version first, and the rest only when that
// version is newer, so that an answer offering nothing need not say where to fetch it.
struct OfferedVersion {
  std::string version;

  static OfferedVersion read_json(const json::Value& value) {
    json::RecordReader r(value, "struct Feed");
    OfferedVersion out{r.required<std::string>("version")};
    r.finish();
    return out;
  }
};

struct FeedAnswer {
  app::AvailableUpdate update;

  static FeedAnswer read_json(const json::Value& value) {
    json::RecordReader r(value, "struct Feed");
    FeedAnswer out;
    out.update.version = r.required<std::string>("version");
    out.update.notes = r.optional<std::string>("notes");
    out.update.pub_date = r.optional<std::string>("pub_date");
    out.update.url = r.required<std::string>("url");
    out.update.signature = r.required<std::string>("signature");
    r.finish();
    return out;
  }
};

template <class T>
T read_answer(const json::Value& feed) {
  try {
    return json::decode<T>(feed);
  } catch (const json::Error& e) {
    throw Error(e.text()).context("the update feed's answer does not read");
  }
}

// Reads exactly count decimal digits starting at index at: "07" gives 7. Text that is too short or
// holds another character gives false, and out is then not to be used. The largest count asked for
// here is 4, so int cannot overflow.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size())
    return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9')
      return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string feed_url(std::string_view endpoint_template, std::string_view version,
                     std::string_view target, std::string_view arch,
                     std::string_view production_origin, std::string_view base) {
  std::string url(endpoint_template);
  // Only an endpoint that begins with the production origin is moved to base; another address
  // stays as configured. The text behind the origin is kept.
  if (!base.empty() && url.compare(0, production_origin.size(), production_origin) == 0)
    url = std::string(base) + url.substr(production_origin.size());
  replace_all(url, "{{current_version}}", query_value(version));
  replace_all(url, "{{target}}", query_value(target));
  replace_all(url, "{{arch}}", query_value(arch));
  return url;
}

std::string_view update_target() {
  return "linux";
}

std::string_view update_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

std::optional<app::AvailableUpdate> read_feed(std::string_view body, std::string_view current) {
  json::Value feed;
  try {
    feed = json::parse(body);
  } catch (const json::Error& e) {
    throw Error(e.text()).context("the update feed's answer does not read");
  }
  const std::string version = read_answer<OfferedVersion>(feed).version;
  std::string_view offered = version;
  // v1.4.0 is compared as 1.4.0, while the returned update keeps the version as the feed wrote it.
  if (!offered.empty() && offered.front() == 'v')
    offered.remove_prefix(1);
  const auto candidate = parse_version(offered);
  if (!candidate)
    throw Error("the update feed's version " + version + " is not a version");
  const auto running = parse_version(current);
  // With 1.4.0 running, an offered 1.4.0 ends here, before a missing url or signature could raise
  // an error. If the running version does not parse, the comparison is skipped and the offer goes
  // on.
  if (running && !newer(*candidate, *running))
    return std::nullopt;
  auto update = read_answer<FeedAnswer>(feed).update;
  if (update.pub_date)
    render_pub_date(*update.pub_date);  // refuse it now rather than at install
  return update;
}

void check_signed_release(std::string_view trusted_comment, const app::AvailableUpdate& update) {
  std::optional<std::string_view> version;
  std::optional<std::string_view> file;
  for (std::string_view rest = trusted_comment; !rest.empty();) {
    const auto tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    // rest moves on before the field is judged, so the continue below cannot loop forever. Without
    // a tab the field is the whole remainder and rest becomes empty.
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    std::optional<std::string_view>* slot = nullptr;
    if (field.starts_with("version:"))
      slot = &version;
    else if (field.starts_with("file:"))
      slot = &file;
    else
      continue;
    // A repeated field is refused instead of letting the first or last one win, so the comment can
    // name just one release.
    if (*slot)
      throw Error("the update's signature names its release twice");
    *slot = field.substr(field.find(':') + 1);
  }
  const auto bare = [](std::string_view v) { return v.starts_with('v') ? v.substr(1) : v; };
  if (!version || bare(*version) != bare(update.version))
    throw Error("the update's signature is not for version " + update.version);
  const auto url = boost::urls::parse_uri(update.url);
  std::string name;
  if (url) {
    // Segments come back percent-decoded and without the query: a path ending in app%20x.bin gives
    // "app x.bin". An address that does not parse or ends in a slash leaves name empty and is
    // refused below.
    const auto segments = url->segments();
    if (!segments.empty())
      name = segments.back();
  }
  if (name.empty() || !file || *file != name)
    throw Error("the update's signature is not for the file it downloads");
}

std::string render_pub_date(std::string_view s) {
  int year, month, day, hour, minute, second;
  const bool head = digits(s, 0, 4, year) && s.size() > 4 && s[4] == '-' &&
                    digits(s, 5, 2, month) && s.size() > 7 && s[7] == '-' && digits(s, 8, 2, day) &&
                    s.size() > 10 && (s[10] == 'T' || s[10] == 't' || s[10] == ' ') &&
                    digits(s, 11, 2, hour) && s.size() > 13 && s[13] == ':' &&
                    digits(s, 14, 2, minute) && s.size() > 16 && s[16] == ':' &&
                    digits(s, 17, 2, second);
  // head is tested first because a failed match can leave later numbers unset. Second 60 admits a
  // leap second.
  if (!head || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    throw Error("the update's publication time is not a date and time");
  std::size_t at = 19;
  std::string nanos = "000000000";
  if (at < s.size() && s[at] == '.') {
    std::size_t n = 0;
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Digits past the ninth are read but dropped, so the fraction is cut, not rounded. A
      // fraction of .25 makes 250000000, which the trimming below turns into 25; a fraction of
      // zeros keeps one.
      if (n < 9)
        nanos[n] = s[at];
      ++n;
      ++at;
    }
    if (n == 0)
      throw Error("the update's publication time is not a date and time");
  }
  while (nanos.size() > 1 && nanos.back() == '0')
    nanos.pop_back();
  char sign = '+';
  int off_h = 0, off_m = 0;
  const std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
             digits(zone, 1, 2, off_h) && digits(zone, 4, 2, off_m) && off_h <= 23 && off_m <= 59) {
    // An offset of -00:00 is printed with a plus.
    if (zone[0] == '-' && (off_h != 0 || off_m != 0))
      sign = '-';
  } else {
    throw Error("the update's publication time is not a date and time");
  }
  char out[96];
  // 2025-03-07T09:00:00.25+02:00 ends as "2025-03-07 9:00:00.25 +02:00:00": the hour loses its
  // leading zero and the offset gains seconds.
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, month, day,
                hour, minute, second, nanos.c_str(), sign, off_h, off_m);
  return out;
}

json::Value update_info(const app::AvailableUpdate& update) {
  json::Value date;
  if (update.pub_date)
    date = render_pub_date(*update.pub_date);
  return json::Value::object(
      {{"version", update.version}, {"notes", update.notes}, {"date", std::move(date)}});
}

}  // namespace vellora::update
