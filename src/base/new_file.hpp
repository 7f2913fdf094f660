#pragma once
// A file written in pieces beside the file it is to replace, and put in its place whole: the
// program's own executable is replaced this way by the updater. Failures throw vellora::Error
// "{path}: {the system's reason}".
#include <filesystem>
#include <functional>
#include <string_view>

namespace vellora::files {

class NewFile {
 public:
  // A new empty file in the folder of `target`, on its file system so that it can be renamed
  // over it: without a name where the file system makes unnamed files, else under a fresh
  // hidden name "{prefix}XXXXXX". Dropped before it is put in place, it leaves nothing behind.
  static NewFile beside(const std::filesystem::path& target, std::string_view prefix);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile();

  // Open for reading and writing.
  int fd() const { return fd_; }
  // A path that opens the file, named or not.
  std::filesystem::path file() const;

  // Appends all of `bytes`.
  void append(std::string_view bytes);
  // Hands `read` the file's whole content, mapped into memory rather than copied into it.
  void read_whole(const std::function<void(std::string_view)>& read) const;

  // Gives the file the permissions of `target` and renames it over `target`, flushed as
  // files::replace_file does; `target` stays as it was when anything fails. Failures of
  // replace_file come as it throws them.
  void put_in_place_of(const std::filesystem::path& target);

 private:
  NewFile(int fd, std::filesystem::path named, std::string prefix);
  // The file's name beside `target`, given now when it has none yet.
  std::filesystem::path name_beside(const std::filesystem::path& target);

  int fd_ = -1;
  std::filesystem::path named_;
  std::string prefix_;
};

}  // namespace vellora::files
