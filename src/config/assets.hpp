#pragma once
// The interface's files as the program carries them: brotli-compressed bytes by path, and the
// rules by which the window shell answers a request for one of them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::config {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-….js", …
  std::span<const std::uint8_t> compressed;
};

// A read-only view of the embedded files; the table itself lives in static storage.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

  std::span<const Asset> entries() const { return assets_; }
  const Asset* find(std::string_view path) const;

  // The asset that answers a request path: the path itself, then the path with ".html", then
  // the path with "/index.html", else the page "/index.html". The query and fragment are
  // ignored. Null only when the table has no page at all.
  const Asset* resolve(std::string_view request_path) const;

 private:
  std::span<const Asset> assets_;
};

// The content type that an asset is served with, chosen by its extension.
std::string_view content_type(std::string_view path);

// True for the page kind of asset, which is served with the content security policy.
bool is_html(std::string_view path);

// The original bytes of an asset. Throws vellora::Error when the stored bytes are not a
// complete brotli stream.
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> compressed);

}  // namespace vellora::config
