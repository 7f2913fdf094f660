/*
 * Makes pictures of text whose content is known, some lines carrying a planted secret, and scores
 * how well a reader recognises the words and how well its boxes cover the secrets. A generator
 * writes each line and notes the secret's character range; draw_screen renders the lines and turns
 * that range into a word and a range inside it. read_for_redaction then collects words and boxes
 * from the text regions of the picture, and score compares them with the recorded truth and adds
 * to a Tally. The generators share one random stream, so an added or removed draw changes what
 * follows it.
 */
#include "kit/measuring_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "reading/ocr/chars.hpp"
#include "reading/regions/regions.hpp"
#include "redact/reading/reading.hpp"
#include "secrets/detector.hpp"

namespace vellora::reading::testkit {
namespace {

using Random = std::mt19937;

// One generated line; `secret` is the character range of the line's text that must be hidden.
struct Generated {
  std::string text;
  // Half open and counted in scalars, not bytes; empty when nothing was planted.
  std::optional<std::pair<size_t, size_t>> secret;
};

// The array may also be a braced list of literals of different lengths, which become const char
// pointers. Such a list is a temporary and the result refers into it, so use the result within the
// same full expression or copy it.
template <typename T, size_t N>
const T& pick(Random& random, const T (&items)[N]) {
  return items[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}
// Both ends are included.
int number(Random& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}
bool chance(Random& random, double p) {
  return std::bernoulli_distribution(p)(random);
}

// Characters may repeat. The alphabet must not be empty, since size() - 1 would wrap round.
std::string draw(Random& random, std::string_view alphabet, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
  return out;
}

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kAlnum =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A random body with at least two digits, two lower- and two upper-case letters.
std::string mixed(Random& random, size_t n, std::string_view extra = "") {
  std::string alphabet = std::string(kAlnum) + std::string(extra);
  for (;;) {
    std::string s = draw(random, alphabet, n);
    auto count = [&](std::string_view set) {
      return std::count_if(s.begin(), s.end(),
                           [&](char c) { return set.find(c) != std::string_view::npos; });
    };
    // A failed body is thrown away and drawn again whole. The three demands add up to six
    // characters, so with n below 6 this loop would never end.
    if (count(kDigits) >= 2 && count(kLower) >= 2 && count(kUpper) >= 2)
      return s;
  }
}

std::string token(Random& random) {
  switch (number(random, 0, 6)) {
    case 0:
      return "ghp_" + mixed(random, 36);
    case 1:
      return "sk_live_" + mixed(random, 24);
    case 2:
      return fmt::format("xoxb-{}-{}-{}", draw(random, kDigits, 11), draw(random, kDigits, 12),
                         mixed(random, 24));
    case 3:
      // Has no lower-case letters, which mixed() insists on, so the body is drawn directly.
      return "AKIA" + draw(random, std::string(kUpper) + std::string(kDigits), 16);
    case 4:
      return "glpat-" + mixed(random, 20);
    case 5:
      return "AIza" + mixed(random, 35);
    default:
      return "npm_" + mixed(random, 36);
  }
}

// The alphabet holds no space, quote, colon, slash or @, so a password stays within one word and
// does not end the URL or quoted string it is put into. The punctuation may be absent, as mixed()
// demands just digits and letters.
std::string password(Random& random) {
  return mixed(random, size_t(number(random, 14, 20)), "!#%*-_");
}

// `prefix` + secret + `suffix`, remembering where the secret is.
Generated planted(const std::string& prefix, const std::string& secret,
                  const std::string& suffix = "") {
  // "DB_PASSWORD=" has 12 characters, so a password of 14 gets the range 12 to 26, with 26 the
  // first character after it.
  return Generated{prefix + secret + suffix,
                   std::pair{scalar_count(prefix), scalar_count(prefix) + scalar_count(secret)}};
}

const char* const kUsers[] = {"dev", "sam", "alex", "maria", "build", "ops", "kim"};
const char* const kProjects[] = {"vellora", "billing", "webapp", "infra", "docs", "api-server"};
const char* const kDirs[] = {"src", "lib", "tests", "scripts", "include", "cmd", "pkg"};
const char* const kFiles[] = {"main",    "region", "config", "handler", "parser",
                              "session", "store",  "client", "utils",   "server"};
const char* const kExts[] = {"cpp", "hpp", "py", "ts", "go", "rs", "json", "md", "yaml"};
const char* const kDomains[] = {"example.com", "internal.net", "corp.example", "acme.io"};
const char* const kServices[] = {"api", "worker", "scheduler", "auth", "gateway", "db"};
const char* const kMessages[] = {
    "listening on 0.0.0.0:8080", "connection closed by peer", "retrying in 5s",
    "request completed",         "cache miss for key",        "loaded 42 plugins",
    "timeout after 30000ms",     "health check passed"};

std::string path(Random& random) {
  return fmt::format("{}/{}.{}", pick(random, kDirs), pick(random, kFiles), pick(random, kExts));
}
std::string clock(Random& random) {
  return fmt::format("{:02}:{:02}:{:02}", number(random, 0, 23), number(random, 0, 59),
                     number(random, 0, 59));
}

Generated terminal_line(Random& random, bool secret) {
  const std::string user = pick(random, kUsers), project = pick(random, kProjects);
  if (secret) {
    switch (number(random, 0, 2)) {
      case 0:
        // The closing quote touches the secret and so belongs to the same word, which is why a
        // range inside the word is recorded and not the word alone.
        return planted(
            "$ curl -H \"Authorization: Bearer ", mixed(random, 32),
            fmt::format("\" https://api.{}/v1/{}", pick(random, kDomains), pick(random, kFiles)));
      case 1:
        return planted(fmt::format("$ git clone https://{}:", user), password(random),
                       fmt::format("@git.{}/{}.git", pick(random, kDomains), project));
      default:
        return planted("$ export GITHUB_TOKEN=", token(random));
    }
  }
  // These lines carry numbers, paths and addresses but no planted secret, so the second member
  // stays empty.
  switch (number(random, 0, 7)) {
    case 0:
      return {fmt::format("{}@build:~/src/{}$ git status --short", user, project), {}};
    case 1:
      return {fmt::format(" {} {}", pick(random, {"M", "A", "D", "??"}), path(random)), {}};
    case 2:
      return {fmt::format("[2026-12-{:02} {}] {} {}: {}", number(random, 1, 28), clock(random),
                          pick(random, {"INFO", "WARN", "ERROR", "DEBUG"}), pick(random, kServices),
                          pick(random, kMessages)),
              {}};
    case 3:
      return {fmt::format(" {} files changed, {} insertions(+), {} deletions(-)",
                          number(random, 1, 40), number(random, 1, 900), number(random, 0, 300)),
              {}};
    case 4:
      return {fmt::format("$ docker run -p {}:80 --name {} {}:1.{}.{}", number(random, 3000, 9000),
                          pick(random, kServices), project, number(random, 0, 9),
                          number(random, 0, 20)),
              {}};
    case 5:
      return {fmt::format("   Compiling {} v0.{}.{} (/home/{}/src/{})", pick(random, kFiles),
                          number(random, 1, 9), number(random, 0, 30), user, project),
              {}};
    case 6:
      return {fmt::format("64 bytes from 10.0.{}.{}: icmp_seq={} ttl=64 time={}.{} ms",
                          number(random, 0, 255), number(random, 1, 254), number(random, 1, 99),
                          number(random, 0, 90), number(random, 0, 9)),
              {}};
    default:
      // The doubled brace is an escape in the format string and prints as one.
      return {fmt::format("{}: error: expected ';' before '}}' token (line {})", path(random),
                          number(random, 10, 900)),
              {}};
  }
}

Generated environment_line(Random& random, bool secret) {
  const std::string user = pick(random, kUsers);
  if (secret) {
    switch (number(random, 0, 4)) {
      case 0:
        return planted("AWS_SECRET_ACCESS_KEY=", mixed(random, 40, "+/"));
      case 1:
        // The password has visible text on both sides within one word: it starts at character 28
        // of the line and ends before the @.
        return planted("DATABASE_URL=postgres://app:", password(random),
                       fmt::format("@db.{}:5432/app", pick(random, kDomains)));
      case 2:
        return planted("STRIPE_SECRET_KEY=", "sk_live_" + mixed(random, 24));
      case 3:
        // token() may return a shape that does not belong to this variable's name.
        return planted("SLACK_BOT_TOKEN=", token(random));
      default:
        return planted("DB_PASSWORD=", password(random));
    }
  }
  switch (number(random, 0, 13)) {
    case 0:
      return {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", {}};
    case 1:
      return {fmt::format("HOME=/home/{}", user), {}};
    case 2:
      return {"SHELL=/bin/bash", {}};
    case 3:
      return {pick(random, {"LANG=en_US.UTF-8", "LC_ALL=C.UTF-8", "LANGUAGE=en_GB:en"}), {}};
    case 4:
      return {"TERM=xterm-256color", {}};
    case 5:
      return {fmt::format("PWD=/home/{}/src/{}", user, pick(random, kProjects)), {}};
    case 6:
      return {fmt::format("XDG_RUNTIME_DIR=/run/user/{}", number(random, 1000, 1010)), {}};
    case 7:
      return {fmt::format("DISPLAY=:{}", number(random, 0, 2)), {}};
    case 8:
      return {fmt::format("HOSTNAME={}-{}", pick(random, kServices), number(random, 1, 40)), {}};
    case 9:
      return {fmt::format("LOG_LEVEL={}", pick(random, {"debug", "info", "warn"})), {}};
    case 10:
      return {fmt::format("NODE_ENV={}", pick(random, {"production", "development", "test"})), {}};
    case 11:
      return {fmt::format("GOPATH=/home/{}/go", user), {}};
    case 12:
      return {fmt::format("SSH_AUTH_SOCK=/tmp/ssh-agent/agent.{}", number(random, 1000, 99999)),
              {}};
    default:
      return {fmt::format("EDITOR={}", pick(random, {"vim", "nano", "emacs -nw"})), {}};
  }
}

// Takes no secret flag, because a listing never has one planted.
Generated listing_line(Random& random) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const bool dir = chance(random, 0.25);
  const std::string owner = pick(random, kUsers);
  std::string name = dir ? std::string(pick(random, kDirs))
                         : fmt::format("{}.{}", pick(random, kFiles), pick(random, kExts));
  // The widths fit the longest values: five letters for owners and groups, two digits for link
  // counts and days, and six for sizes in a column of seven. The columns therefore line up from
  // row to row.
  return {fmt::format("{} {:>2} {:<5} {:<5} {:>7} {} {:>2} {:02}:{:02} {}",
                      dir ? "drwxr-xr-x" : pick(random, {"-rw-r--r--", "-rwxr-xr-x", "-rw-------"}),
                      number(random, 1, 12), owner, pick(random, {"dev", "staff", "users"}),
                      dir ? 4096 : number(random, 12, 250000), pick(random, kMonths),
                      number(random, 1, 28), number(random, 0, 23), number(random, 0, 59), name),
          {}};
}

Generated code_line(Random& random, bool secret) {
  static const char* const kNames[] = {"count",  "items", "result", "buffer", "index",
                                       "config", "user",  "total",  "offset", "request"};
  // The two names are drawn independently and may be equal.
  const std::string a = pick(random, kNames), b = pick(random, kNames);
  if (secret) {
    switch (number(random, 0, 2)) {
      case 0:
        return planted("api_key = \"", token(random), "\"");
      case 1:
        return planted("const token = '", token(random), "';");
      default:
        return planted("    password: \"", password(random), "\",");
    }
  }
  switch (number(random, 0, 9)) {
    case 0:
      return {fmt::format("    for (size_t i = 0; i < {}.size(); ++i) {{", a), {}};
    case 1:
      return {
          fmt::format("def {}_{}({}, {}=None):", pick(random, {"load", "parse", "send"}), a, a, b),
          {}};
    case 2:
      return {fmt::format("        return {} + {} * {}", a, b, number(random, 2, 64)), {}};
    case 3:
      return {fmt::format("const {} = await fetch(\"/api/{}/\" + id);", a, b), {}};
    case 4:
      return {fmt::format("  if (!{}) throw new Error(\"missing {}\");", a, b), {}};
    case 5:
      return {fmt::format("        self.{} = {}", a, b), {}};
    case 6:
      return {fmt::format("#include <{}>",
                          pick(random, {"vector", "string", "memory", "algorithm", "cstdint"})),
              {}};
    case 7:
      return {
          fmt::format("// {} the {} before the {} is read", pick(random, {"Check", "Keep"}), a, b),
          {}};
    case 8:
      return {fmt::format("    {}[{}] = {}.get('{}', {});", a, number(random, 0, 9), b, a,
                          number(random, 0, 100)),
              {}};
    default:
      return {fmt::format("}} else if ({} >= {}) {{", a, number(random, 1, 512)), {}};
  }
}

Generated prose_line(Random& random) {
  static const char* const kSentences[] = {
      "The meeting moved to Thursday, so the review waits a day.",
      "Please check the numbers in the second table before we send it.",
      "We shipped the new release last night and nothing broke.",
      "If the build fails again, open an issue and tag the owner.",
      "Most of the slides are done; the charts still need labels.",
      "Remember to update the notes after each call with the client.",
      "The server room was cold this morning, but the fans were quiet.",
      "Could you share your screen and walk us through the changes?",
      "Our team reads every comment, even the short ones.",
      "Lunch is at noon in the small room on the third floor.",
      "This week we focus on speed: fewer steps, shorter pages.",
      "Thanks for the quick reply, it helped a lot.",
  };
  return {pick(random, kSentences), {}};
}

// Listing and prose ignore the flag. Without a default case a compiler can warn when a new
// category is not handled; a value outside the enumerators gives an empty line.
Generated generate(Category category, Random& random, bool secret) {
  switch (category) {
    case Category::terminal:
      return terminal_line(random, secret);
    case Category::environment:
      return environment_line(random, secret);
    case Category::listing:
      return listing_line(random);
    case Category::code:
      return code_line(random, secret);
    case Category::prose:
      return prose_line(random);
  }
  return {};
}

// Names the categories whose generators act on the secret flag; keep it in step with generate().
bool carries_secrets(Category category) {
  return category == Category::terminal || category == Category::environment ||
         category == Category::code;
}

// The word and character range of a secret given as characters of the line's text.
PlantedSecret locate(const std::string& text, std::pair<size_t, size_t> range) {
  auto chars = to_scalars(text);
  size_t word = 0, in_word = 0;
  bool inside = false;
  PlantedSecret out;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == U' ') {
      // A word is counted when it ends, so leading and repeated spaces do not move the index.
      if (inside)
        ++word;
      inside = false;
      in_word = 0;
      continue;
    }
    inside = true;
    // The end comes from the length alone, which is right as long as the secret has no space in
    // it.
    if (i == range.first)
      out = PlantedSecret{word, in_word, in_word + (range.second - range.first)};
    ++in_word;
  }
  return out;
}

Screen draw_screen(Category category, Font font, uint32_t size, bool dark, Random& random,
                   size_t count) {
  std::vector<Generated> generated;
  for (size_t i = 0; i < count; ++i)
    generated.push_back(generate(category, random, carries_secrets(category) && i % 3 == 1));
  std::vector<std::string> texts;
  for (const auto& g : generated)
    texts.push_back(g.text);
  // Terminals and editors leave a few pixels between rows.
  Page page = dark ? render_page(font, size, texts, 215, 34, 2)
                   : render_page(font, size, texts, 28, 248, 2);
  // Takes just the image out of the page; its lines are still needed below and are moved one at a
  // time.
  Screen screen{category, font, size, dark, std::move(page.image), {}};
  for (size_t i = 0; i < count; ++i) {
    TruthLine line{std::move(page.lines[i]), {}};
    if (generated[i].secret)
      line.secret = locate(generated[i].text, *generated[i].secret);
    screen.lines.push_back(std::move(line));
  }
  // Each list needs its full length before the detector's hits are written into it by index.
  for (auto& line : screen.lines)
    line.hidden.assign(line.words.size(), false);
  // The detector runs on the true text, not on a reading. truth_lines keeps the order of lines and
  // words, so a hit's indices apply to the screen directly.
  for (const auto& hit : secrets::find_secrets(truth_lines(screen))) {
    auto& line = screen.lines[hit.line];
    // A hit on a line without a planted secret marks the line, and score_boxes then leaves it out.
    line.flagged = !line.secret;
    line.hidden[hit.word] = true;
  }
  return screen;
}

}  // namespace

std::string_view category_name(Category category) {
  switch (category) {
    case Category::terminal:
      return "terminal";
    case Category::environment:
      return "environment";
    case Category::listing:
      return "ls -l";
    case Category::code:
      return "code";
    case Category::prose:
      return "prose";
  }
  return "";
}

// Gives, for example, "terminal dejavu 13px dark".
std::string Screen::label() const {
  return fmt::format("{} {} {}px {}", category_name(category),
                     font == Font::mono ? "dejavu" : "nimbus", pixel_size, dark ? "dark" : "light");
}

std::vector<Screen> measuring_set(Category category, uint32_t seed, size_t lines) {
  // Each category has its own stream, so one category alone is drawn as in the whole set.
  Random random(seed * 31 + uint32_t(category));
  std::vector<Screen> screens;
  // Two fonts, four sizes and two colour schemes make 16 screens. They draw from the same stream
  // in turn, so changing the order of these loops or the line count changes the text of later
  // screens.
  for (Font font : {Font::mono, Font::nimbus_mono})
    for (uint32_t size = 13; size <= 16; ++size)
      for (bool dark : {false, true})
        screens.push_back(draw_screen(category, font, size, dark, random, lines));
  return screens;
}

std::vector<Screen> measuring_set(uint32_t seed, size_t lines) {
  std::vector<Screen> screens;
  for (Category category : kCategories) {
    auto more = measuring_set(category, seed, lines);
    // Moved rather than copied, because each screen owns its image.
    std::move(more.begin(), more.end(), std::back_inserter(screens));
  }
  return screens;
}

// Plain sums, so tallies of separate screens can be merged in any order.
void Tally::add(const Tally& o) {
  words += o.words, exact += o.exact, secrets += o.secrets, leaked += o.leaked;
  clean_lines += o.clean_lines, covered_clean += o.covered_clean;
}

namespace {

struct Band {
  // Starts inside out, so the first word's ink replaces both values.
  uint32_t top = UINT32_MAX, bottom = 0;  // inclusive ink rows
};

Band band_of(const TruthLine& line) {
  Band band;
  for (const auto& w : line.words) {
    band.top = std::min(band.top, w.ink.y);
    // Ink at y 10 with height 9 ends on row 18, hence the minus one.
    band.bottom = std::max(band.bottom, w.ink.y + w.ink.h - 1);
  }
  return band;
}

// Doubling keeps centres on half pixels exact, and 64 bits keep the doubled sums from overflowing.
// Ink at x 10 with width 5 gives 25, which a box at 12 with width 1 holds, as 24 <= 25 < 26. The
// far edge is outside, and ink without width is never held.
bool holds_centre(const Rect& box, const Rect& ink) {
  const uint64_t cx2 = 2 * uint64_t(ink.x) + ink.w, cy2 = 2 * uint64_t(ink.y) + ink.h;
  return ink.w > 0 && 2 * uint64_t(box.x) <= cx2 && cx2 < 2 * (uint64_t(box.x) + box.w) &&
         2 * uint64_t(box.y) <= cy2 && cy2 < 2 * (uint64_t(box.y) + box.h);
}

// One box has to hold the centre by itself; it need not reach the edges of the glyph.
bool covered(const std::vector<Rect>& boxes, const Rect& ink) {
  return std::any_of(boxes.begin(), boxes.end(),
                     [&](const Rect& box) { return holds_centre(box, ink); });
}

}  // namespace

// Assigns each word read to a true line by height, then matches texts within that line. Horizontal
// position and reading order play no part, and surplus words read cost nothing.
void score_words(const Screen& screen, const std::vector<TextLine>& read, Tally& tally) {
  std::vector<Band> bands;
  for (const auto& line : screen.lines)
    bands.push_back(band_of(line));
  std::vector<std::vector<std::string>> read_by_line(screen.lines.size());
  for (const auto& line : read) {
    for (const auto& word : line) {
      // The nearest line by centre, which is the one holding the centre when there is one.
      const double centre = word.y + word.h / 2.0;
      size_t best = 0;
      double distance = 1e18;
      for (size_t i = 0; i < bands.size(); ++i) {
        // The bottom row is inclusive, so one is added: rows 10 to 18 have their middle at 14.5,
        // the same as a word at y 10 with height 9.
        const double mid = (bands[i].top + bands[i].bottom + 1) / 2.0;
        // The comparison is strict, so between two equally near lines the earlier one wins.
        if (std::abs(mid - centre) < distance)
          distance = std::abs(mid - centre), best = i;
      }
      if (!bands.empty())
        read_by_line[best].push_back(word.text);
    }
  }
  for (size_t i = 0; i < screen.lines.size(); ++i) {
    auto& pool = read_by_line[i];
    const auto& line = screen.lines[i];
    for (size_t w = 0; w < line.words.size(); ++w) {
      // Planted secrets and words the detector hit count neither as words nor as exact matches.
      if (line.hidden[w] || (line.secret && line.secret->word == w))
        continue;
      ++tally.words;
      auto found = std::find(pool.begin(), pool.end(), line.words[w].text);
      if (found != pool.end()) {
        ++tally.exact;
        // Each word read can match once: if a line holds "count" twice and it was read once, one
        // of the two is exact.
        pool.erase(found);
      }
    }
  }
}

// Lines with a planted secret are scored for leaks, and the remaining unflagged lines for boxes
// that should not be there.
void score_boxes(const Screen& screen, const std::vector<Rect>& boxes, Tally& tally) {
  for (const auto& line : screen.lines) {
    if (line.flagged)
      continue;
    if (!line.secret) {
      ++tally.clean_lines;
      bool any = false;
      for (const auto& w : line.words)
        for (const auto& c : w.chars)
          any = any || covered(boxes, c);
      // Counts the line once, however many of its characters are covered.
      tally.covered_clean += any ? 1 : 0;
      continue;
    }
    ++tally.secrets;
    const auto& word = line.words[line.secret->word];
    size_t run = 0, longest = 0;
    for (size_t c = line.secret->start; c < line.secret->end && c < word.chars.size(); ++c) {
      // A covered character starts the run afresh, so what counts is the longest stretch left
      // readable, not the total.
      run = covered(boxes, word.chars[c]) ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    // Uncovered runs of 5 and 6 in one secret make a leak through the second; runs of 5 alone do
    // not. The shortest planted secret has 14 characters, so one missed entirely is counted.
    tally.leaked += longest >= 6 ? 1 : 0;
  }
}

ScreenReading read_for_redaction(ReadingEngine& engine, const Screen& screen) {
  const auto& image = screen.image;
  const auto grid = TileGrid::of(image.width, image.height);
  std::vector<uint32_t> all(grid.tile_count());
  // Lists every tile index, so the search for text takes in the whole picture.
  std::iota(all.begin(), all.end(), 0u);
  const redact::FrameCopy frame{image.pixels, image.width, image.height};
  ScreenReading out;
  for (const Rect& region :
       text_regions(grid, all, LumaView{image.data(), image.width, image.height})) {
    auto reading = redact::read_for_redaction(engine, frame, region);
    // Results of all regions go into the same two lists; scoring does not depend on their order.
    out.boxes.insert(out.boxes.end(), reading.rects.begin(), reading.rects.end());
    out.lines.insert(out.lines.end(), reading.lines.begin(), reading.lines.end());
  }
  return out;
}

// Adds to the tally without clearing it, so one tally can gather many screens.
void score(const Screen& screen, const ScreenReading& reading, Tally& tally) {
  score_words(screen, reading.lines, tally);
  score_boxes(screen, reading.boxes, tally);
}

// Gives one output line per true line, even one without words, and keeps the words in order,
// because draw_screen uses the detector's indices on the screen itself. Secrets appear here in
// plain text.
std::vector<TextLine> truth_lines(const Screen& screen) {
  std::vector<TextLine> lines;
  for (const auto& line : screen.lines) {
    TextLine out;
    for (const auto& w : line.words)
      out.push_back(TextWord{w.text, w.ink.x, w.ink.y, w.ink.w, w.ink.h});
    lines.push_back(std::move(out));
  }
  return lines;
}

}  // namespace vellora::reading::testkit
