/*
 * Checks how a media type is chosen from a file name and how that name is taken from a path, each
 * with a table of cases and without touching a file.
 */
#include "files/mime.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "files/upload.hpp"

namespace vellora::files {
namespace {

TEST(MimeType, ByLastExtensionWithoutCase) {
  // Only what follows the last dot counts: archive.tar.gz is judged by "gz", and ".md" has an
  // extension though nothing precedes the dot. A non-ASCII letter before PNG makes it another,
  // unknown extension.
  const std::pair<const char*, const char*> cases[] = {
      {"report.PDF", "application/pdf"},
      {"Clip.MP4", "video/mp4"},
      {"song.mp3", "audio/mpeg"},
      {"deck.pptx", "application/vnd.ms-powerpoint"},
      {"sheet.XLSX", "application/vnd.ms-excel"},
      {"letter.docx", "application/msword"},
      {"photo.JPEG", "image/jpeg"},
      {"logo.svg", "image/svg+xml"},
      {"data.csv", "text/csv"},
      {".md", "text/plain"},
      {"track.mp5", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"memo.", "application/octet-stream"},
      {"x.\xC3\x84PNG", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases)
    EXPECT_EQ(mime_type_for(name), type) << name;
}

TEST(FileName, LastComponentOrRefused) {
  // A trailing slash or "/." is dropped, and a backslash is an ordinary character.
  const std::pair<const char*, const char*> named[] = {
      {"/home/a/notes.txt", "notes.txt"},
      {"notes.txt", "notes.txt"},
      {"/home/a/folder/", "folder"},
      {"/home/a/folder/.", "folder"},
      {"/home/a/back\\slash.txt", "back\\slash.txt"},
  };
  for (const auto& [path, name] : named)
    EXPECT_EQ(file_name_of(path), name) << path;
  // Nothing is left to name these by, so each must throw; ADD_FAILURE catches one that returns.
  for (const char* path : {"", "/", "///", "/home/..", "..", "."}) {
    try {
      file_name_of(path);
      ADD_FAILURE() << path;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "that file has no name") << path;
    }
  }
}

}  // namespace
}  // namespace vellora::files
