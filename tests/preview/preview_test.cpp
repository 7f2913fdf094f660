/*
 * Checks the base64 encoder, the size rule for previews and the JPEG previews of monitors, first
 * on a fake desktop and then on a real X server if DISPLAY is set. A preview image arrives as a
 * data URL, which two helpers take apart again, from base64 to bytes and from bytes to pixels, so
 * the tests compare the size of a picture that really decodes.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

#include "platform/desktop/fake.hpp"
#include "platform/x11/x11_desktop.hpp"
#include "preview/jpeg.hpp"
#include "preview/previews.hpp"

namespace vellora::preview {
namespace {

using platform::desktop::FakeDesktop;
using platform::desktop::FakeScreen;
using platform::desktop::monitor;

// Characters outside the alphabet, padding included, are skipped, and leftover bits that do not
// fill a byte are dropped.
std::vector<uint8_t> unbase64(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) {
      continue;
    }
    bits = (bits << 6) | static_cast<uint32_t>(v);
    // For "Zg==" the values 25 and 32 give 12 bits, 1632; count falls to 4, and 1632 >> 4 is 102,
    // the letter f.
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

// The size of the JPEG in a data URL, or 0 x 0 when it does not decode.
std::pair<int, int> jpeg_size(const std::string& url) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  if (url.rfind(kPrefix, 0) != 0) {
    return {0, 0};
  }
  std::vector<uint8_t> jpeg = unbase64(std::string_view(url).substr(kPrefix.size()));
  tjhandle h = tjInitDecompress();
  int w = 0, ht = 0, sub = 0, space = 0;
  std::vector<uint8_t> rgb;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &ht, &sub, &space) != 0) {
    w = ht = 0;
  } else {
    rgb.resize(size_t(w) * ht * 3);
    // The header alone would pass for a JPEG with damaged image data, so the pixels are decoded
    // too.
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), rgb.data(), w, 0, ht, TJPF_RGB, 0) != 0) {
      w = ht = 0;
    }
  }
  tjDestroy(h);
  return {w, ht};
}

TEST(Base64, StandardAlphabetWithPadding) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64(std::span(reinterpret_cast<const uint8_t*>(in.data()), in.size())), out);
  }
}

TEST(Previews, AtMost640WideKeepingTheShapeAndOneRowAtLeast) {
  // 4000 x 4 scales to a height of 0.64, which has to become 1; 500 x 300 is narrow enough to stay
  // as it is.
  const std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> cases{
      {3840, 2160, 640, 360}, {1280, 1024, 640, 512}, {500, 300, 500, 300}, {4000, 4, 640, 1}};
  for (const auto& [w, h, pw, ph] : cases) {
    EXPECT_EQ(preview_size(w, h), std::pair(pw, ph)) << w << "x" << h;
  }
}

TEST(Previews, DecodableJpegsInEnumerationOrderSkippingFailures) {
  auto screen = std::make_shared<FakeScreen>();
  // The monitor without width sits between the two good ones, so the test shows that skipping it
  // leaves the others in order.
  screen->monitors = {monitor("DP-2", 1280, 0, 1280, 1024), monitor("flat", 0, 2000, 0, 10),
                      monitor("DP-1", 0, 0, 1280, 720, true)};
  FakeDesktop desktop(screen);
  const auto entries = preview_entries(desktop);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "monitor:DP-2");
  EXPECT_EQ(jpeg_size(entries[0].image), std::pair(640, 512));
  EXPECT_EQ(entries[1].id, "monitor:DP-1");
  EXPECT_EQ(jpeg_size(entries[1].image), std::pair(640, 360));
  try {
    render_preview(desktop, screen->monitors[1]);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "flat has no area");
  }
  screen->grab_fails = true;
  EXPECT_TRUE(preview_entries(desktop).empty());
}

TEST(Previews, OfTheXServerDecode) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no X server";
  }
  // The display has to offer exactly one monitor, with a preview of 640 x 360.
  const auto entries = display_previews(platform::x11::open_desktop);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id.rfind("monitor:", 0), 0u);
  EXPECT_EQ(jpeg_size(entries[0].image), std::pair(640, 360));
}

}  // namespace
}  // namespace vellora::preview
