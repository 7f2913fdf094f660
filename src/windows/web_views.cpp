#include "windows/web_views.hpp"

namespace vellora::windows {

shell::WebAcceleration web_view_acceleration(bool has_render_node) {
  return has_render_node ? shell::WebAcceleration::on_demand : shell::WebAcceleration::never;
}

}  // namespace vellora::windows
