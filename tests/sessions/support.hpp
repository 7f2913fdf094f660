#pragma once
// What the session book's tests share: a private folder per test, and the loopback service.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vellora::testing {

// A fresh folder under the test temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "vellora-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` into `name` and gives the file's path.
  std::string file(std::string_view name, std::string_view bytes) const {
    const auto where = path_ / name;
    std::ofstream(where, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return where.string();
  }
  // A sparse file of `size` bytes.
  std::string sized(std::string_view name, std::uintmax_t size) const {
    const auto where = path_ / name;
    std::ofstream(where, std::ios::binary).flush();
    std::filesystem::resize_file(where, size);
    return where.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vellora::testing
