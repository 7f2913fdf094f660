/*
 * Turns locale variables into an ordered list of language tags and picks the first one whose data
 * file is installed. user_language_tags() collects raw locale names, and split_locale() and
 * tag_of() bring each into the form language[-Script][-REGION]. choose_language() then passes each
 * tag through data_name_for() and asks the caller's predicate about the result. Names that cannot
 * be parsed or mapped are skipped, so one bad entry does not spoil the rest of the list.
 */
#include "platform/ocr/languages.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vellora::platform::ocr {
namespace {

struct Split {
  std::string language;  // lower case
  std::string region;    // upper case, may be empty
  std::string script;    // from a modifier such as "@latin", may be empty
};

// "de_AT.UTF-8@euro" -> {de, AT, ""}. Nothing for C, POSIX or a malformed name.
std::optional<Split> split_locale(std::string_view name) {
  std::string_view modifier;
  if (auto at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  // The encoding must go before the search for a separator: in "de.UTF-8" the dash of "UTF-8"
  // would otherwise split the name into "de.UTF" and "8".
  if (auto dot = name.find('.'); dot != std::string_view::npos)
    name = name.substr(0, dot);
  std::string_view region;
  if (auto sep = name.find_first_of("_-"); sep != std::string_view::npos) {
    region = name.substr(sep + 1);
    name = name.substr(0, sep);
  }
  if (name.size() < 2 || name.size() > 3)
    return std::nullopt;
  Split out;
  for (char c : name) {
    if (!std::isalpha(static_cast<unsigned char>(c)))
      return std::nullopt;
    out.language += char(std::tolower(static_cast<unsigned char>(c)));
  }
  // Digits are allowed, so a numeric region such as "419" passes; a second separator makes the
  // whole name malformed.
  for (char c : region) {
    if (!std::isalnum(static_cast<unsigned char>(c)))
      return std::nullopt;
    out.region += char(std::toupper(static_cast<unsigned char>(c)));
  }
  // The only modifier that matters here: "sr_RS@latin" becomes sr-Latn-RS, while "@euro" is
  // dropped.
  if (modifier == "latin")
    out.script = "Latn";
  return out;
}

std::string tag_of(const Split& s) {
  std::string tag = s.language;
  if (!s.script.empty())
    tag += "-" + s.script;
  if (!s.region.empty())
    tag += "-" + s.region;
  return tag;
}

// The "C." prefix covers names with an encoding, such as "C.UTF-8".
bool is_c_locale(std::string_view name) {
  return name == "C" || name == "POSIX" || name.starts_with("C.");
}

// Several codes may share one data file: nb, nn and no all load "nor", and iw loads "heb" just as
// he does. Chinese is not listed because data_name_for() settles it before it searches this table.
constexpr std::pair<std::string_view, std::string_view> kTwoLetter[] = {
    {"af", "afr"}, {"am", "amh"}, {"ar", "ara"}, {"as", "asm"}, {"az", "aze"}, {"be", "bel"},
    {"bg", "bul"}, {"bn", "ben"}, {"bo", "bod"}, {"br", "bre"}, {"bs", "bos"}, {"ca", "cat"},
    {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"dv", "div"}, {"dz", "dzo"},
    {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"},
    {"fa", "fas"}, {"fi", "fin"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"}, {"ga", "gle"},
    {"gd", "gla"}, {"gl", "glg"}, {"gu", "guj"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"},
    {"ht", "hat"}, {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"}, {"is", "isl"}, {"it", "ita"},
    {"iu", "iku"}, {"iw", "heb"}, {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"}, {"kk", "kaz"},
    {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"}, {"ky", "kir"}, {"la", "lat"}, {"lb", "ltz"},
    {"lo", "lao"}, {"lt", "lit"}, {"lv", "lav"}, {"mi", "mri"}, {"mk", "mkd"}, {"ml", "mal"},
    {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"}, {"my", "mya"}, {"nb", "nor"},
    {"ne", "nep"}, {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"oc", "oci"}, {"or", "ori"},
    {"pa", "pan"}, {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"}, {"qu", "que"}, {"ro", "ron"},
    {"ru", "rus"}, {"sa", "san"}, {"sd", "snd"}, {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"},
    {"sq", "sqi"}, {"sr", "srp"}, {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"},
    {"te", "tel"}, {"tg", "tgk"}, {"th", "tha"}, {"ti", "tir"}, {"tl", "fil"}, {"to", "ton"},
    {"tr", "tur"}, {"tt", "tat"}, {"ug", "uig"}, {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"},
    {"vi", "vie"}, {"yi", "yid"}, {"yo", "yor"},
};
// Three-letter codes that name their data file directly.
constexpr std::string_view kThreeLetter[] = {"ceb", "chr", "fil", "syr"};

}  // namespace

std::vector<std::string> user_language_tags(const EnvLookup& env) {
  std::optional<std::string> locale;
  for (auto name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // An empty value counts as unset, so an empty LC_ALL lets LC_MESSAGES or LANG decide.
    if (auto v = env(name); v && !v->empty()) {
      locale = v;
      break;
    }
  }
  std::vector<std::string> names;
  // With no locale set at all, LANGUAGE is ignored just as under C.
  bool c_locale = !locale || is_c_locale(*locale);
  if (auto list = env("LANGUAGE"); list && !c_locale) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      // Without a colon, substr takes all that is left and the loop ends. An empty entry, as in
      // "de::en", is stored here and rejected later by split_locale().
      names.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  // The locale ranks after the list: LANGUAGE "de:en" with LANG "de_AT.UTF-8" gives de, en, de-AT.
  if (locale)
    names.push_back(*locale);

  std::vector<std::string> tags;
  for (const auto& name : names) {
    if (is_c_locale(name))
      continue;
    auto split = split_locale(name);
    if (!split)
      continue;
    auto tag = tag_of(*split);
    // Finished tags are compared, not raw names, so "en_US" and "en_US.UTF-8" count once, at the
    // earlier place.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end())
      tags.push_back(std::move(tag));
  }
  return tags;
}

std::optional<std::string> data_name_for(std::string_view tag) {
  // language[-Script][-REGION]
  std::vector<std::string_view> parts;
  // Adds at least one part even for an empty tag, so parts[0] below is valid. The parts are views
  // into the caller's tag.
  for (std::string_view rest = tag;;) {
    auto dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos)
      break;
    rest = rest.substr(dash + 1);
  }
  const std::string lang(parts[0]);
  std::string_view script, region;
  // Length alone tells the two apart: in "sr-Latn-RS" the four-letter part is the script and "RS"
  // the region.
  for (size_t i = 1; i < parts.size(); ++i)
    (parts[i].size() == 4 ? script : region) = parts[i];
  // Chinese data is split by script, not language. Plain "zh" gives chi_sim; "zh-HK" or "zh-Hant"
  // gives chi_tra.
  if (lang == "zh") {
    bool traditional = region == "TW" || region == "HK" || region == "MO" || script == "Hant";
    return traditional ? "chi_tra" : "chi_sim";
  }
  // Must come before the table, which would give "srp" for every sr tag.
  if (lang == "sr" && script == "Latn")
    return "srp_latn";
  if (lang.size() == 3) {
    for (auto code : kThreeLetter)
      if (code == lang)
        return std::string(code);
    return std::nullopt;
  }
  for (auto [two, data] : kTwoLetter)
    if (two == lang)
      return std::string(data);
  return std::nullopt;
}

std::optional<LanguageChoice> choose_language(
    const std::vector<std::string>& tags,
    const std::function<bool(const std::string&)>& installed) {
  // The user's order decides: for de-AT, en-GB with only "eng" installed, the result keeps the tag
  // en-GB. The bare "en" appears when no tag matched.
  for (const auto& tag : tags) {
    auto data = data_name_for(tag);
    if (data && installed(*data))
      return LanguageChoice{tag, *data};
  }
  if (installed("eng"))
    return LanguageChoice{"en", "eng"};
  return std::nullopt;
}

}  // namespace vellora::platform::ocr
