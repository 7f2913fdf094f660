/*
 * Answers a request path with one of the embedded assets, names its content type and unpacks its
 * bytes. AssetTable::resolve cleans the raw path into a table key and tries several spellings
 * through find, a linear scan by exact path. The pointers handed out point into the storage the
 * table views, so they last as long as that storage does. Content types come from the path's text
 * alone, without a table lookup.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <array>

#include "base/error.hpp"

namespace vellora::config {

namespace {

std::string_view strip_query(std::string_view path) {
  const auto end = path.find_first_of("?#");
  return end == std::string_view::npos ? path : path.substr(0, end);
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

const Asset* AssetTable::find(std::string_view path) const {
  for (const auto& asset : assets_) {
    if (asset.path == path)
      return &asset;
  }
  return nullptr;
}

const Asset* AssetTable::resolve(std::string_view request_path) const {
  std::string path(strip_query(request_path));
  // Lookups use a leading slash: "about?x=1" becomes "/about", and an empty path or a bare query
  // becomes "/".
  if (path.empty() || path.front() != '/')
    path.insert(path.begin(), '/');
  if (const auto* asset = find(path))
    return asset;
  if (const auto* asset = find(path + ".html"))
    return asset;
  // Without its closing slash "/docs/" looks up "/docs/index.html" rather than
  // "/docs//index.html"; for "/" the folder becomes empty and the lookup is "/index.html".
  std::string folder = path;
  if (folder.ends_with('/'))
    folder.pop_back();
  if (const auto* asset = find(folder + "/index.html"))
    return asset;
  return find("/index.html");
}

std::string_view content_type(std::string_view path) {
  path = strip_query(path);
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Kind, 10> kinds{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
  }};
  // The comparison is case-sensitive, so "/a.PNG" falls through to the octet-stream default.
  for (const auto& kind : kinds) {
    if (ends_with(path, kind.extension))
      return kind.type;
  }
  return "application/octet-stream";
}

bool is_html(std::string_view path) {
  return content_type(path) == "text/html";
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr)
    throw Error("couldn't start the brotli decoder");
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // The decoder has moved next_out past the last byte it wrote, so only the filled part of the
    // chunk is appended.
    out.insert(out.end(), chunk.data(), next_out);
  }
  BrotliDecoderDestroyInstance(state);
  // The whole input was offered at once, so a decoder still asking for input means a truncated
  // stream, and leftover input means extra bytes after its end.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    throw Error("embedded asset is not a complete brotli stream");
  }
  return out;
}

}  // namespace vellora::config
