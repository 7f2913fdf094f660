/*
 * Picks the web views' drawing mode from the caller's answer about a render node, without probing
 * for one.
 */
#include "windows/web_views.hpp"

namespace vellora::windows {

platform::shell::WebAcceleration web_view_acceleration(bool has_render_node) {
  return has_render_node ? platform::shell::WebAcceleration::on_demand
                         : platform::shell::WebAcceleration::never;
}

}  // namespace vellora::windows
