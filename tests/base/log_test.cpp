#include "base/log.hpp"

#include <gtest/gtest.h>

namespace vellora::log {
namespace {

TEST(LogFilter, Table) {
  struct Case {
    const char* filter;
    const char* target;
    Level want;
  };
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

TEST(LogInstall, SecondInstallFails) {
  install_once();
  EXPECT_THROW(install(), std::runtime_error);
}

}  // namespace
}  // namespace vellora::log
