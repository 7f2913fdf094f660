#include "windows/web_views.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/render_node.hpp"

namespace vellora::windows {
namespace {

namespace fs = std::filesystem;
using platform::shell::WebAcceleration;

// The choice from what a machine's DRM folder holds: only a render node counts as a GPU (a
// card node alone is a display controller the web views cannot render with).
TEST(WebViews, AccelerationFollowsTheRenderNode) {
  struct Case {
    const char* name;
    bool folder;
    std::vector<std::string> nodes;
    WebAcceleration expected;
  } const cases[] = {
      {"no DRM folder", false, {}, WebAcceleration::never},
      {"empty DRM folder", true, {}, WebAcceleration::never},
      {"card node only", true, {"card0", "by-path"}, WebAcceleration::never},
      {"render node", true, {"card0", "renderD128"}, WebAcceleration::on_demand},
      {"second render node only", true, {"renderD129"}, WebAcceleration::on_demand},
  };
  const fs::path root = fs::path(testing::TempDir()) / "web_views_dri";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    const fs::path dri = root / "dri";
    if (c.folder)
      fs::create_directories(dri);
    for (const auto& node : c.nodes)
      std::ofstream(dri / node).put('\0');
    EXPECT_EQ(web_view_acceleration(platform::shell::has_render_node(dri)), c.expected);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vellora::windows
