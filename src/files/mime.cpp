/*
 * Folds the text after a name's last full stop to lower case and searches a fixed table for it
 * from the top; the file itself is never opened.
 */
#include "files/mime.hpp"

#include <array>
#include <utility>

namespace vellora::files {

namespace {

// Keys must be in lower case, because the lookup folds only the name's side before comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
    {"md", "text/plain"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {"docx", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.ms-powerpoint"},
    {"mp4", "video/mp4"},
    {"mp3", "audio/mpeg"},
}};

}  // namespace

std::string mime_type_for(std::string_view name) {
  constexpr std::string_view fallback = "application/octet-stream";
  const auto dot = name.rfind('.');
  // A trailing full stop counts as no extension: "notes." gets the fallback, while "a.b.PDF" goes
  // on with "PDF" and ".png" with "png".
  if (dot == std::string_view::npos || dot + 1 == name.size())
    return std::string(fallback);
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [known, type] : kTypes) {
    if (known == extension)
      return std::string(type);
  }
  return std::string(fallback);
}

}  // namespace vellora::files
