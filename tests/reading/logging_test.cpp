// Recognised text is secret-bearing: a reading with every log level on writes the engine's ready
// event and never a word of what it read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log.hpp"
#include "platform/ocr/fake.hpp"
#include "reading/read/job.hpp"

namespace vellora::reading {
namespace {

using platform::ocr::FakeRecognizer;
using platform::ocr::Line;
using platform::ocr::Word;
using platform::ocr::WordBox;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ReadingLogs, ReadyEventNamesTheLanguageAndNoTextIsLogged) {
  setenv("SPDLOG_LEVEL", "debug", 1);
  log::install_once();
  ::testing::internal::CaptureStdout();
  {
    // The engine is made while stdout is captured, so its ready event is in the output. The fake
    // answers the first reading with a word and the second with an error, which puts both the
    // successful and the failing path under the log check.
    auto engine = new_ocr_engine([] {
      auto fake = std::make_unique<FakeRecognizer>(4096, "de-AT");
      fake->script(std::vector<Line>{Line{{Word{"hunter2secret", WordBox{2, 2, 40, 12}}}}});
      fake->script(Error("Tesseract failed to read the image"));
      return fake;
    });
    std::vector<uint8_t> plane(64 * 16, 255);
    auto lines = read_text_job(engine, plane.data(), 64, Rect{0, 0, 64, 16});
    ASSERT_EQ(lines.size(), 1u);
    // Shows that the secret did pass through the reading; without this, its absence from the log
    // would prove nothing.
    EXPECT_EQ(lines[0][0].text, "hunter2secret");
    EXPECT_THROW(read_text_job(engine, plane.data(), 64, Rect{0, 0, 64, 16}), Error);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("text recognition ready"));
  EXPECT_THAT(out, HasSubstr("language=de-AT"));
  // Looks for the first part only, so a shortened copy of the word fails as well.
  EXPECT_THAT(out, Not(HasSubstr("hunter2")));
}

}  // namespace
}  // namespace vellora::reading
