/*
 * Decides whether a page may call one of the shell's own commands, by exact command name, origin
 * and window label. permission_table expands the fixed lists of commands and label patterns into
 * entries, and PermissionTable::allows tests a call against them. A call that matches no entry is
 * refused.
 */
#include "config/permissions.hpp"

#include <array>

#include "base/window_labels.hpp"

namespace vellora::config {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with backtracking to the last star: linear in practice, no recursion.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison, so that a "*" in the text cannot use up
    // the pattern's star as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching restarts behind it. With
      // "a*bc" and "abbc" the star first takes nothing, "c" fails against the second "b", then the
      // star takes the first "b" and the rest matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up, and only stars can match nothing: "main*" accepts "main", while "main-*"
  // does not.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool is_builtin(std::string_view command) {
  return command.starts_with(builtin_prefix);
}

namespace {

bool entry_matches(const PermissionEntry& entry, std::string_view command, std::string_view label,
                   bool own_origin) {
  if (entry.command != command)
    return false;
  if (entry.own_origin_only && !own_origin)
    return false;
  // One matching pattern in either list is enough; an entry with both lists empty matches no
  // window.
  for (const auto& pattern : entry.windows) {
    if (glob_match(pattern, label))
      return true;
  }
  // Each window holds one web view labelled like the window.
  for (const auto& pattern : entry.webviews) {
    if (glob_match(pattern, label))
      return true;
  }
  return false;
}

}  // namespace

bool PermissionTable::allows(std::string_view command, std::string_view label,
                             bool own_origin) const {
  // Denied entries are checked first, so a denial wins over a grant for the same command and
  // label.
  for (const auto& entry : denied_) {
    if (entry_matches(entry, command, label, own_origin))
      return false;
  }
  for (const auto& entry : allowed_) {
    if (entry_matches(entry, command, label, own_origin))
      return true;
  }
  return false;
}

// The span views a static array and stays valid after the return.
std::span<const std::string_view> capability_windows() {
  static constexpr std::array<std::string_view, 4> windows{
      window_labels::kChat, window_labels::kMain, window_labels::kPointerSheetPattern,
      window_labels::kPanel};
  return windows;
}

std::span<const std::string_view> granted_builtins() {
  static constexpr std::array<std::string_view, 5> commands{
      "shell:event.listen", "shell:event.unlisten", "shell:event.emit",
      "shell:window.start_dragging", "shell:window.toggle_maximize"};
  return commands;
}

PermissionTable permission_table() {
  std::vector<PermissionEntry> allowed;
  for (auto command : granted_builtins()) {
    // The true restricts the command to pages of the application's own origin; the window patterns
    // are filled in below and the web-view list stays empty.
    PermissionEntry entry{std::string(command), true, {}, {}};
    for (auto pattern : capability_windows())
      entry.windows.emplace_back(pattern);
    allowed.push_back(std::move(entry));
  }
  return PermissionTable(std::move(allowed), {});
}

std::string refusal_text(std::string_view command, std::string_view label) {
  return std::string(command) + " not allowed on window " + std::string(label);
}

}  // namespace vellora::config
