/*
 * Opens the OCR engine with an environment lookup and a data folder passed in as arguments, so the
 * process's own locale doesn't decide the language. Three outcomes are told apart: a working
 * engine, a null pointer when the folder holds no language data, and a thrown Error when the data
 * is there but can't be loaded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>
#include <fstream>

#include "base/error.hpp"
#include "platform/ocr/tesseract.hpp"

namespace vellora::platform::ocr {
namespace {

// Asks for German and reports other variables as unset, so an engine tagged "en" shows the
// fallback at work.
EnvLookup klingon() {
  return [](std::string_view name) -> std::optional<std::string> {
    if (name == "LANG")
      return "de_DE.UTF-8";
    return std::nullopt;
  };
}

TEST(Tesseract, FallsBackToEnglishAndReadsItsLimits) {
  auto engine = open_tesseract(klingon(), system_data_folder());
  ASSERT_TRUE(engine) << "English language data is installed by the setup";
  EXPECT_EQ(engine->language_tag(), "en");
  EXPECT_EQ(engine->max_image_dimension(), 32767u);
  // A blank page reads as nothing; an empty one too.
  std::vector<uint8_t> blank(64 * 32, 255);
  // One byte per pixel: 64 * 32 = 2048 bytes, all white.
  EXPECT_TRUE(engine->recognize(blank.data(), 64, 32).empty());
  EXPECT_TRUE(engine->recognize(blank.data(), 0, 0).empty());
}

TEST(Tesseract, NoLanguageDataMeansNoEngine) {
  // The process id keeps test processes that run at the same time out of each other's folders.
  auto empty = std::filesystem::temp_directory_path() /
               (std::to_string(::getpid()) + "-vellora-no-tessdata");
  std::filesystem::create_directories(empty);
  EXPECT_EQ(open_tesseract(klingon(), empty.string()), nullptr);
}

TEST(Tesseract, UnreadableLanguageDataIsAnError) {
  auto folder = std::filesystem::temp_directory_path() /
                (std::to_string(::getpid()) + "-vellora-broken-tessdata");
  std::filesystem::create_directories(folder);
  { std::ofstream(folder / "eng.traineddata") << "not language data"; }
  // Tesseract's own complaints stay out of the program's output.
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(open_tesseract(klingon(), folder.string()), Error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vellora::platform::ocr
