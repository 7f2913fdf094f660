#pragma once
// What the shell does with one call from a page, the same for the desktop shell and the fake:
// only the program's own pages at its own origin may call anything; the shell's own page
// commands are checked against the permission table; every other name goes to the dispatcher.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "config/permissions.hpp"
#include "platform/shell/shell.hpp"

namespace vellora::platform::shell {

// The origin every page of the program is served from.
inline constexpr std::string_view app_scheme = "vellora";
inline constexpr std::string_view app_origin = "vellora://localhost";

// Whether `uri` lies on the application's own origin.
bool is_app_uri(std::string_view uri);

struct PageCall {
  std::string window;       // label of the calling window
  bool own_origin = false;  // the page shows the application's own origin
  std::string name;
  std::variant<std::string, std::vector<std::uint8_t>> payload{std::string("{}")};
  std::string event;          // the shell's event commands: the event's name
  std::string event_payload;  // the shell's emit command: the payload's JSON text
  std::function<void(bool ok, std::string json)> reply;
};

// The window actions behind the shell's own page commands.
class BuiltinActions {
 public:
  virtual ~BuiltinActions() = default;
  virtual void emit(std::string_view event, std::string json) = 0;
  virtual void start_dragging(const std::string& window) = 0;
  virtual void toggle_maximize(const std::string& window) = 0;
};

inline constexpr std::string_view off_origin_text =
    "commands are accepted only from the app's own pages";

// Event names a page may use: letters, digits and "-", "_", ":", "/".
bool valid_event_name(std::string_view name);

void route(const config::PermissionTable& permissions, const InvokeHandler& handler,
           BuiltinActions& actions, PageCall call);

}  // namespace vellora::platform::shell
