/*
 * Compares the interface files built into the program with the build directory they came from, and
 * checks the rules that turn a request path into one of them. The first two tests read the real
 * embedded table and skip themselves when it is empty, so a build without the interface still
 * passes. The remaining tests supply their own data: a small table whose paths alone matter, a
 * list of file names, and a text compressed on the spot with the Brotli encoder.
 */
#include "config/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "base/error.hpp"
#include "config/embedded.hpp"

namespace vellora::config {
namespace {

// Binary mode and the stream buffer iterators keep newlines and whitespace as they are, which a
// byte-for-byte comparison needs. A file that cannot be opened gives an empty vector rather than
// an error, so it shows up as a mismatch in the caller.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EmbeddedAssets, MatchTheInterfaceBuildByteForByte) {
  const std::filesystem::path dist = VELLORA_UI_DIST;
  const auto table = embedded_assets();
  if (table.entries().empty())
    GTEST_SKIP() << "built without the interface";

  std::map<std::string, int> kinds;
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file())
      continue;
    ++files;
    // Table paths begin with a slash and use forward slashes, so the relative path is brought into
    // that form on every platform before the lookup.
    const auto path = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    const auto* asset = table.find(path);
    ASSERT_NE(asset, nullptr) << path;
    // Compression can make small or already compressed files, such as woff2 fonts, slightly
    // larger; the 64 bytes leave room for that.
    EXPECT_LT(asset->compressed.size(), entry.file_size() + 64) << path;
    EXPECT_EQ(decompress(asset->compressed), read_file(entry.path())) << path;
    ++kinds[std::string(content_type(path))];
  }
  // The loop shows that each built file is in the table; equal counts then rule out leftover
  // entries with no file behind them.
  EXPECT_EQ(table.entries().size(), files);
  // The build is expected to hold exactly these five files, so adding a font or splitting the
  // script means changing this map too.
  const std::map<std::string, int> want{
      {"text/html", 1}, {"text/javascript", 1}, {"text/css", 1}, {"font/woff2", 2}};
  EXPECT_EQ(kinds, want);
  ASSERT_NE(table.find("/index.html"), nullptr);
}

TEST(EmbeddedAssets, PageRefersToTheEmbeddedScriptAndStyleSheet) {
  const auto table = embedded_assets();
  if (table.entries().empty())
    GTEST_SKIP() << "built without the interface";
  const auto bytes = decompress(table.find("/index.html")->compressed);
  const std::string page(bytes.begin(), bytes.end());
  // Only scripts and style sheets must be named in the page, by their full path with the leading
  // slash. Fonts are passed over.
  for (const auto& asset : table.entries()) {
    const auto type = content_type(asset.path);
    if (type == "text/javascript" || type == "text/css") {
      EXPECT_NE(page.find(std::string(asset.path)), std::string::npos) << asset.path;
    }
  }
  EXPECT_NE(page.find("<title>Vellora</title>"), std::string::npos);
  EXPECT_NE(page.find("type=\"module\""), std::string::npos);
  // Matches only a tag without attributes, so the module script's own tag does not trip it.
  EXPECT_EQ(page.find("<script>"), std::string::npos) << "the page must carry no inline script";
}

TEST(AssetTable, ResolvesWithFallbacksAndIgnoresTheQuery) {
  static const std::uint8_t none[1] = {0};
  static const Asset assets[] = {
      {"/index.html", {none, 1}},      {"/about.html", {none, 1}},
      {"/docs/index.html", {none, 1}}, {"/assets/index-x.js", {none, 1}},
      {"/about", {none, 1}},
  };
  // "/about" exists both bare and with ".html", which shows that an exact match wins. Otherwise
  // "/index" gains ".html", "/docs" gains "/index.html", and whatever still has no match gets the
  // root page, even a missing script.
  const AssetTable table(assets);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/assets/index-x.js", "/assets/index-x.js"},
      {"/about", "/about"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/index", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html?overlay=abc", "/index.html"},
      {"/index.html?overlay=", "/index.html"},
      {"/assets/index-x.js#frag", "/assets/index-x.js"},
      {"/nothing/here", "/index.html"},
      {"/assets/missing.js", "/index.html"},
  };
  for (const auto& [request, want] : cases) {
    const auto* got = table.resolve(request);
    ASSERT_NE(got, nullptr) << request;
    EXPECT_EQ(got->path, want) << request;
  }
  // The last fallback is itself a lookup, so an empty table has nothing to give and the result is
  // null.
  EXPECT_EQ(AssetTable().resolve("/index.html"), nullptr);
}

TEST(AssetTable, ContentTypeByExtension) {
  // The query has to be cut off before the extension is read: "/index.html?x=.js" would otherwise
  // count as a script.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-CNOrqJ44.js", "text/javascript"},
      {"/assets/index-k2MRF5En.css", "text/css"},
      {"/assets/font-latin.woff2", "font/woff2"},
      {"/index.html?x=.js", "text/html"},
      {"/blob", "application/octet-stream"},
  };
  for (const auto& [path, want] : cases)
    EXPECT_EQ(content_type(path), want) << path;
  EXPECT_TRUE(is_html("/index.html"));
  EXPECT_FALSE(is_html("/assets/a.css"));
}

TEST(AssetTable, DecompressRefusesATruncatedStream) {
  const std::string text(5000, 'v');
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
  // Goes in as the buffer's capacity and comes back as the number of bytes written, to which the
  // buffer is then cut.
  size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, packed.data()));
  packed.resize(size);
  EXPECT_EQ(decompress(packed), std::vector<std::uint8_t>(text.begin(), text.end()));
  // Without its last byte the stream never reaches its end, and decompress must throw instead of
  // returning what it has so far. Empty input is refused too, since even empty content takes at
  // least one byte in Brotli.
  packed.pop_back();
  EXPECT_THROW(decompress(packed), Error);
  EXPECT_THROW(decompress({}), Error);
}

}  // namespace
}  // namespace vellora::config
