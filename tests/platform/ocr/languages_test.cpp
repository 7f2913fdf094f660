/*
 * Follows the choice of a text recognition language through its three steps: environment variables
 * become language tags, a tag becomes the name of a data set, and the first tag whose data is
 * installed wins. The environment and the installed set are passed in as functions, so the results
 * do not depend on the machine that runs the tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/ocr/languages.hpp"

namespace vellora::platform::ocr {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The map is copied into the lookup, which can therefore outlive the argument.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    // An empty variable counts as unset.
    if (it == vars.end() || it->second.empty())
      return std::nullopt;
    return it->second;
  };
}

TEST(UserLanguages, LanguageListThenTheMessagesLocale) {
  EXPECT_THAT(user_language_tags(env_of({{"LANGUAGE", "de_AT:de:en"}, {"LANG", "de_AT.UTF-8"}})),
              ElementsAre("de-AT", "de", "en"));
  // LC_ALL wins over LC_MESSAGES over LANG; modifiers and encodings are dropped.
  EXPECT_THAT(user_language_tags(env_of({{"LC_ALL", "fr_CA.UTF-8@euro"}, {"LANG", "de_DE"}})),
              ElementsAre("fr-CA"));
  EXPECT_THAT(user_language_tags(env_of({{"LC_MESSAGES", "pt_BR"}, {"LANG", "de_DE"}})),
              ElementsAre("pt-BR"));
  // LANGUAGE is ignored under the C locale; C and POSIX name no language.
  EXPECT_THAT(user_language_tags(env_of({{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}})), IsEmpty());
  EXPECT_THAT(user_language_tags(env_of({{"LANG", "POSIX"}})), IsEmpty());
  EXPECT_THAT(user_language_tags(env_of({})), IsEmpty());
  // Unlike @euro above, @latin names a script, so it is kept and placed between language and
  // region.
  EXPECT_THAT(user_language_tags(env_of({{"LANG", "sr_RS@latin"}})), ElementsAre("sr-Latn-RS"));
  EXPECT_THAT(user_language_tags(env_of({{"LANG", "../../etc"}})), IsEmpty());
}

TEST(UserLanguages, TagsMapToDataNames) {
  struct Case {
    const char* tag;
    std::optional<std::string> data;
  };
  // "xx" has no data, and "eng" is a data name, not a tag, so neither maps.
  const Case cases[] = {{"en-US", "eng"},     {"de", "deu"},        {"zh-CN", "chi_sim"},
                        {"zh-TW", "chi_tra"}, {"nb-NO", "nor"},     {"sr-Latn-RS", "srp_latn"},
                        {"fil", "fil"},       {"xx", std::nullopt}, {"eng", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(data_name_for(c.tag), c.data) << c.tag;
}

TEST(UserLanguages, FirstInstalledLanguageThenEnglish) {
  auto only = [](std::set<std::string> names) {
    return [names](const std::string& n) { return names.count(n) > 0; };
  };
  // de-AT needs "deu", which is not installed, so fr comes next, ahead of English.
  auto choice = choose_language({"de-AT", "fr", "en"}, only({"eng", "fra"}));
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->tag, "fr");
  EXPECT_EQ(choice->data_name, "fra");
  choice = choose_language({"de-AT"}, only({"eng"}));
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->tag, "en");
  // Without English data there is no last resort and the result is empty.
  EXPECT_FALSE(choose_language({"de-AT"}, only({"fra"})));
}

}  // namespace
}  // namespace vellora::platform::ocr
