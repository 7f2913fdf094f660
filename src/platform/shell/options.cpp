/*
 * Fills WindowOptions for two kinds of window: overlays that start hidden and unframed, and the
 * main window, whose texts and sizes come from the configuration. Both functions return a plain
 * value and create no window.
 */
#include "platform/shell/shell.hpp"

#include "config/context.hpp"

namespace vellora::platform::shell {

WindowOptions secondary_window(std::string label, std::string page, std::string title,
                               LogicalSize size) {
  WindowOptions o;
  o.label = std::move(label);
  o.page = std::move(page);
  o.title = std::move(title);
  o.size = size;
  o.visible = false;
  o.focus_when_shown = false;
  o.decorated = false;
  o.resizable = false;
  o.maximizable = false;
  o.minimizable = false;
  o.transparent = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.shadow = false;
  o.exclude_from_capture = true;
  return o;
}

WindowOptions main_window(const config::GeneratedContext& context) {
  const auto& m = context.config.main_window;
  // Flags not set here keep the defaults of WindowOptions, so this window is visible, framed and
  // resizable.
  WindowOptions main;
  main.label = m.label;
  main.page = m.page;
  main.title = m.title;
  main.size = {m.width, m.height};
  main.min_size = LogicalSize{m.min_width, m.min_height};
  main.maximized = m.maximized;
  return main;
}

}  // namespace vellora::platform::shell
