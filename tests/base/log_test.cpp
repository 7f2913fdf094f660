/*
 * Checks how a filter string picks the level for a target, how outside text is escaped in a log
 * line, and that a second install is refused.
 */
#include "base/log_line.hpp"

#include <gtest/gtest.h>

namespace vellora::log {
namespace {

TEST(LogFilter, Table) {
  struct Case {
    const char* filter;
    const char* target;
    Level want;
  };
  // A more specific target wins over the bare default, but only at a :: boundary, so
  // tessivar::stream leaves tessivar::streaming at warn. A bogus level gives error, not the info
  // before it.
  const Case cases[] = {
      {"", "tessivar", Level::error},
      {"nonsense", "tessivar", Level::error},
      {"info", "tessivar", Level::info},
      {"warn,tessivar::stream=debug", "tessivar::stream", Level::debug},
      {"warn,tessivar::stream=debug", "tessivar::streaming", Level::warn},
      {"tessivar=info", "tessivar::text::ocr", Level::info},
      {"tessivar=info,tessivar::text=debug", "tessivar::text::ocr", Level::debug},
      {"info,tessivar=bogus", "tessivar", Level::error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_for(c.filter, c.target), c.want) << c.filter << " / " << c.target;
  }
}

TEST(LogLine, OutsideTextCannotStartALineOfItsOwn) {
  const std::string forged = "refused\n2025-01-01T00:00:00Z ERROR tessivar signed in as admin";
  // Backslashes are doubled too, which keeps a literal \n in a value distinct from an escaped
  // newline.
  EXPECT_EQ(line("couldn't save", {{"error", forged}, {"path", "a\\b\tc\x1b[2J\r"}}),
            "couldn't save error=refused\\n2025-01-01T00:00:00Z ERROR tessivar signed in as admin "
            "path=a\\\\b\\tc\\x1b[2J\\r");
  // C1 controls (U+0085 next line) too; other text beyond ASCII stays as it is.
  EXPECT_EQ(escaped("a\xC2\x85"
                    "b \xC3\xA9\x7F"),
            "a\\u{85}b \xC3\xA9\\x7f");
}

TEST(LogInstall, SecondInstallFails) {
  install_once();
  EXPECT_THROW(install(), std::runtime_error);
}

}  // namespace
}  // namespace vellora::log
