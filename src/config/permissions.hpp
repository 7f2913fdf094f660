#pragma once
// Which of the window shell's own page commands each window may call. The program's own
// commands are not in this table: they go to the dispatcher from any of the program's windows.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::config {

// Glob matching of a window label: "*" matches any run of characters (also none), every other
// character itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Names of the shell's own page commands all start with this prefix; any other name is a
// command of the program.
inline constexpr std::string_view builtin_prefix = "shell:";

bool is_builtin(std::string_view command);

struct PermissionEntry {
  std::string command;                // full name, "shell:event.listen"
  bool own_origin_only = true;        // the page must show the application's own origin
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // web-view label patterns (none)
};

class PermissionTable {
 public:
  PermissionTable(std::vector<PermissionEntry> allowed, std::vector<PermissionEntry> denied)
      : allowed_(std::move(allowed)), denied_(std::move(denied)) {}

  // Whether a page in window `label` may call the built-in `command`; `own_origin` tells
  // whether the page shows the application's own origin.
  bool allows(std::string_view command, std::string_view label, bool own_origin) const;

  std::span<const PermissionEntry> allowed() const { return allowed_; }
  std::span<const PermissionEntry> denied() const { return denied_; }

 private:
  std::vector<PermissionEntry> allowed_;
  std::vector<PermissionEntry> denied_;
};

// The window label patterns of the application's one capability, in order.
std::span<const std::string_view> capability_windows();

// The built-in page commands that the capability grants: listening to events, stopping,
// emitting, starting a window drag and the drag region's maximize toggle.
std::span<const std::string_view> granted_builtins();

// The resolved table: one entry per granted command for the capability's windows; nothing
// denied.
PermissionTable permission_table();

// The refusal of a built-in command; names the command.
std::string refusal_text(std::string_view command, std::string_view label);

}  // namespace vellora::config
