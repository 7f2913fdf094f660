/*
 * Pins what generated_context puts together: the program's identity, its main window, the updater
 * settings and the policy sent with the page, plus a few pixels of the built-in icon. The first
 * test passes an empty asset table, so those values must not depend on an embedded interface. The
 * policy test needs the real table, because the script hash is made from it.
 */
#include "config/context.hpp"

#include <gtest/gtest.h>

#include "config/csp.hpp"
#include "config/embedded.hpp"

namespace vellora::config {
namespace {

TEST(Context, IdentityMainWindowAndUpdater) {
  const auto c = generated_context(AssetTable());
  EXPECT_EQ(c.config.product_name, "Vellora");
  EXPECT_EQ(c.config.version, "0.25.0");
  EXPECT_EQ(c.config.identifier, "app.vellora.sharer");
  EXPECT_EQ(c.package.name, "Vellora");
  EXPECT_EQ(c.package.package_name, "vellora-sharer");
  // The middle part of the version text above, so the two change together.
  EXPECT_EQ(c.package.version.minor, 25u);

  const auto& w = c.config.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Vellora");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 820);
  EXPECT_EQ(w.min_width, 640);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_TRUE(w.maximized);

  // The double-braced placeholders are expected verbatim; nothing fills them in at this stage.
  EXPECT_EQ(c.config.updater.endpoint,
            c.config.production_origin +
                "/update?version={{current_version}}&target={{target}}&arch={{arch}}");
  EXPECT_TRUE(c.config.updater.endpoint.starts_with("https://"));
  EXPECT_EQ(c.config.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.config.updater.install_mode, "passive");
}

TEST(Context, PagePolicyCarriesTheScriptBundleHash) {
  const auto table = embedded_assets();
  if (table.entries().empty())
    GTEST_SKIP() << "built without the interface";
  const auto c = generated_context(table);
  ASSERT_EQ(c.script_hashes.size(), 1u);
  const auto policy = c.page_policy();
  EXPECT_TRUE(policy.starts_with(c.config.content_security_policy));
  // The configured policy has no script-src of its own, so the whole directive is added at the
  // end, with the bundle's hash last.
  EXPECT_TRUE(policy.ends_with("; script-src 'self' " + c.script_hashes[0]));
  EXPECT_NE(policy.find("connect-src ipc: http://ipc.localhost"), std::string::npos);
}

TEST(Context, IconIsTheMarkOnATransparentCorner) {
  const auto icon = default_icon();
  // The icon is 32 pixels wide with four bytes per pixel, row by row: pixel (3, 16) starts at byte
  // (16 * 32 + 3) * 4 = 2060.
  auto pixel = [&](int x, int y) { return &icon.rgba[static_cast<size_t>((y * 32 + x) * 4)]; };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "rounded corner";
  const auto* body = pixel(3, 16);
  EXPECT_EQ(body[0], 0x0f);
  EXPECT_EQ(body[1], 0x4c);
  EXPECT_EQ(body[2], 0x5c);
  EXPECT_EQ(body[3], 255);
  const auto* mark = pixel(16, 22);
  EXPECT_EQ(mark[0], 0xff);
  EXPECT_EQ(mark[1], 0xe1);
}

}  // namespace
}  // namespace vellora::config
