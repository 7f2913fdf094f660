// The read-image tool reads a rendered terminal screenshot back as lines of words with boxes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "kit/render.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vellora::reading::testkit::Font;

struct Run {
  int status;
  std::string out;
};

Run run_tool(const std::string& args) {
  const std::string command =
      "LC_ALL=C.UTF-8 " + std::string(READ_IMAGE_TOOL) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  return Run{WEXITSTATUS(pclose(pipe)), out};
}

std::filesystem::path write_pgm(const vellora::reading::GreyImage& image, const std::string& name) {
  // Several test runs may share the temporary folder: keep each process's files apart.
  auto path = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << image.width << " " << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.pixels->size()));
  return path;
}

TEST(ReadImageTool, PrintsOneLinePerLineOfText) {
  auto page = vellora::reading::testkit::render_page(
      Font::mono, 14, {"$ ls -la /var/log", "total 4812", "drwxr-xr-x  syslog"}, 220, 25, 3);
  auto path = write_pgm(page.image, "vellora-read-image.pgm");
  auto plain = run_tool(path.string());
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(plain.out, "$ ls -la /var/log\ntotal 4812\ndrwxr-xr-x syslog\n");

  auto boxed = run_tool("--boxes " + path.string());
  ASSERT_EQ(boxed.status, 0);
  const auto& ink = page.lines[1][0].ink;
  EXPECT_THAT(boxed.out, HasSubstr("total@" + std::to_string(ink.x) + ","));
  std::filesystem::remove(path);
}

// A screenshot in colour is read with its colour, as the capture hands a screen over: a brown of
// the grey's brightness (by the broadcast weights and by the grey conversion's alike) has no
// contrast in grey levels alone.
TEST(ReadImageTool, ReadsTextThatOnlyColourSetsApart) {
  vellora::reading::testkit::Canvas canvas(300, 40, 255);
  canvas.text(Font::mono, 16, 8, 26, "password = hidden", 0);
  const auto coverage = canvas.image();
  auto path = std::filesystem::temp_directory_path() /
              (std::to_string(::getpid()) + "-vellora-read-image-colour.ppm");
  {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << coverage.width << " " << coverage.height << "\n255\n";
    for (uint32_t y = 0; y < coverage.height; ++y) {
      for (uint32_t x = 0; x < coverage.width; ++x) {
        const double ink = 1.0 - coverage.at(x, y) / 255.0;
        const auto mix = [&](double page, double text) {
          return char(page + ink * (text - page) + 0.5);
        };
        out << mix(54, 107) << mix(54, 44) << mix(54, 0);
      }
    }
  }
  auto run = run_tool(path.string());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("password ="));
  std::filesystem::remove(path);
}

TEST(ReadImageTool, BadInputGivesAClearError) {
  auto path = std::filesystem::temp_directory_path() /
              (std::to_string(::getpid()) + "-vellora-not-an-image.png");
  std::ofstream(path) << "no picture here";
  auto run = run_tool(path.string());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("as a PNG or PGM image"));
  EXPECT_EQ(run_tool("").status, 2);
  std::filesystem::remove(path);
}

}  // namespace
