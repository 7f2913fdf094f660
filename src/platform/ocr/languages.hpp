#pragma once
// Which recognition language to load: the user's languages from the locale environment, mapped to
// the language data files that are installed.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::platform::ocr {

// Reads an environment variable; empty or unset give nullopt.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The user's languages, most preferred first, as tags such as "de-AT" or "en": LANGUAGE (a
// colon-separated list, honoured only when the locale is not C or POSIX), then the first set of
// LC_ALL, LC_MESSAGES and LANG. Duplicates are removed; C and POSIX give nothing.
std::vector<std::string> user_language_tags(const EnvLookup& env);

// The recogniser's data name for a language tag ("en-US" -> "eng", "zh-TW" -> "chi_tra"), or
// nullopt when there is none.
std::optional<std::string> data_name_for(std::string_view tag);

struct LanguageChoice {
  std::string tag;        // the user's tag that matched, or "en" for the fallback
  std::string data_name;  // "eng", "deu", ...
};

// The first of `tags` whose data is installed (`installed` tells by data name); English when
// none is. nullopt when not even English is installed.
std::optional<LanguageChoice> choose_language(
    const std::vector<std::string>& tags, const std::function<bool(const std::string&)>& installed);

}  // namespace vellora::platform::ocr
