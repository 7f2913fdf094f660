/*
 * Puts together the values the shell starts from: fixed settings, package data, the icon, the
 * permission table and one hash for each JavaScript asset. The hashes are computed once in
 * generated_context; page_policy merges them into the base policy on each call.
 */
#include "config/context.hpp"

#include "base/window_labels.hpp"
#include "config/csp.hpp"

namespace vellora::config {

AppConfig app_config() {
  AppConfig c;
  c.product_name = "Vellora";
  c.version = "0.25.0";
  c.identifier = "app.vellora.sharer";
  c.main_window = WindowConfig{
      std::string(window_labels::kMain), "index.html", "Vellora", 1280, 820, 640, 560, true};
  c.production_origin = VELLORA_PRODUCTION_ORIGIN;
  while (c.production_origin.ends_with('/'))
    c.production_origin.pop_back();
  c.content_security_policy = base_policy(c.production_origin);
  c.updater.endpoint =
      c.production_origin + "/update?version={{current_version}}&target={{target}}&arch={{arch}}";
  c.updater.pubkey = VELLORA_UPDATE_PUBKEY;
  c.updater.install_mode = "passive";
  return c;
}

std::string GeneratedContext::page_policy() const {
  return served_policy(config.content_security_policy, script_hashes);
}

GeneratedContext generated_context(AssetTable assets) {
  std::vector<std::string> hashes;
  for (const auto& asset : assets.entries()) {
    if (content_type(asset.path) != "text/javascript")
      continue;
    // The hash covers the unpacked script, not the stored brotli bytes. A stream that fails to
    // unpack throws from here, and no context is built.
    const auto bytes = decompress(asset.compressed);
    hashes.push_back(
        sha256_source(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  return GeneratedContext{
      app_config(),
      PackageInfo{"Vellora", "0.25.0", SemVer{0, 25, 0}, "", "", "vellora-sharer"},
      default_icon(),
      assets,
      std::move(hashes),
      permission_table(),
  };
}

}  // namespace vellora::config
