#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/error.hpp"

namespace vellora::files {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vellora-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    if (const char* home = std::getenv("HOME"))
      home_ = home;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home_.c_str(), 1);
    fs::remove_all(root_);
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  fs::path root_;
  std::string home_;
};

TEST_F(FilesTest, AppFolderIsPrivateAndUnderXdgConfigHome) {
  const fs::path folder = app_folder();
  EXPECT_EQ(folder, root_ / "config" / "app.vellora.sharer");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(app_folder(), folder);  // a second call finds it

  // A folder found open to others is made private.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(app_folder(), folder);
  EXPECT_EQ(mode_of(folder), 0700u);

  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored
  ::setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(app_folder(), root_ / ".config" / "app.vellora.sharer");
}

TEST_F(FilesTest, AtomicWriteLeavesOnlyAPrivateFile) {
  const fs::path file = app_folder() / "account.json";
  EXPECT_EQ(read_file(file), std::nullopt);

  write_file_atomically(file, "{\"a\":1}");
  EXPECT_EQ(read_file(file), "{\"a\":1}");
  EXPECT_EQ(mode_of(file), 0600u);

  const std::string big(200000, 'x');
  write_file_atomically(file, big);
  EXPECT_EQ(read_file(file), big);
  write_file_atomically(file, "");
  EXPECT_EQ(read_file(file), "");

  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left behind
}

TEST_F(FilesTest, FailuresAreErrorsNamingThePath) {
  const fs::path missing_folder = root_ / "nowhere" / "live.json";
  EXPECT_THROW(write_file_atomically(missing_folder, "x"), Error);
  EXPECT_EQ(read_file(missing_folder), std::nullopt);
  try {
    read_file(root_);  // a folder cannot be read as a file
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.text().find(root_.string()), std::string::npos) << e.text();
  }
}

// A file written elsewhere in the folder takes the target's place whole, keeping its own mode
// even when that no longer allows writing; a failed replacement leaves both files as they were.
TEST_F(FilesTest, ReplaceFilePutsAWrittenFileInPlace) {
  const fs::path target = root_ / "program";
  const fs::path written = root_ / "next";
  std::ofstream(target) << "old";
  std::ofstream(written) << "new";
  ASSERT_EQ(::chmod(written.c_str(), 0555), 0);
  replace_file(written, target);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0555u);
  EXPECT_FALSE(fs::exists(written));

  // Nothing to move: the error names the target, which keeps its content.
  try {
    replace_file(written, target);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.text().find(target.string()), std::string::npos) << e.text();
  }
  EXPECT_EQ(read_file(target), "new");

  // A target that cannot be replaced (a folder) leaves the written file where it was.
  const fs::path folder = root_ / "folder";
  fs::create_directory(folder);
  std::ofstream(root_ / "next") << "kept";
  EXPECT_THROW(replace_file(root_ / "next", folder), Error);
  EXPECT_EQ(read_file(root_ / "next"), "kept");
}

// The application's files are read without waiting on whatever stands in their place.
TEST_F(FilesTest, OnlySmallRegularFilesAreRead) {
  const fs::path folder = app_folder();
  const fs::path pipe = folder / "account.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path big = folder / "live.json";
  write_file_atomically(big, std::string(kSmallFileLimit + 1, 'x'));
  const fs::path box = folder / "box";
  fs::create_directory(box);
  const std::pair<fs::path, std::string> refused[] = {
      {pipe, "couldn't open " + pipe.string() + ": not a regular file"},
      {big, "couldn't read " + big.string() + ": larger than 1048576 bytes"},
      {box, "couldn't open " + box.string() + ": Is a directory"},
  };
  for (const auto& [path, text] : refused) {
    try {
      read_file(path);
      ADD_FAILURE() << path;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), text);
    }
  }
  EXPECT_EQ(read_file(big, kSmallFileLimit + 1)->size(), kSmallFileLimit + 1);
}

}  // namespace
}  // namespace vellora::files
