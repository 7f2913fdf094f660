#pragma once
// The application context: everything the window shell needs before the first window opens,
// compiled into the program. Built once per process and never changed afterwards.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/permissions.hpp"

namespace vellora::config {

struct WindowConfig {
  std::string label;
  std::string page;  // path with optional query at the application's own origin
  std::string title;
  double width = 0;  // inner, logical pixels
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool maximized = false;
};

struct UpdaterConfig {
  std::string endpoint;  // with {{current_version}}, {{target}}, {{arch}} placeholders
  std::string pubkey;    // base64 of a minisign public-key file
  std::string install_mode;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  std::string version_text;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user configuration folder
  WindowConfig main_window;
  std::string content_security_policy;
  std::string production_origin;
  UpdaterConfig updater;
};

// The default window icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom.
struct Icon {
  static constexpr int size = 32;
  std::array<std::uint8_t, size * size * 4> rgba{};
};

struct GeneratedContext {
  AppConfig config;
  PackageInfo package;
  Icon icon;
  AssetTable assets;
  // Hash sources of every script among the assets, added to the policy of every page.
  std::vector<std::string> script_hashes;
  PermissionTable permissions;

  // The policy sent with an HTML answer.
  std::string page_policy() const;
};

AppConfig app_config();
Icon default_icon();

// Builds the context around the embedded-asset table. Fails only when memory runs out (or when
// a stored asset is not a valid brotli stream, which the build never produces).
GeneratedContext generated_context(AssetTable assets);

}  // namespace vellora::config
