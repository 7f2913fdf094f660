#pragma once
// The labels of the program's windows. The shell keys windows by label, the page learns its own
// label from the shell, and the window permissions name windows by label, so every side must
// spell them alike.
#include <cstddef>
#include <string>
#include <string_view>

namespace vellora::window_labels {

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kChat = "chat";
inline constexpr std::string_view kPanel = "panel";
// A pointer sheet is labelled with this prefix and its screen's index.
inline constexpr std::string_view kPointerSheetPrefix = "overlay-";
// Every pointer sheet, as the window permissions match labels.
inline constexpr std::string_view kPointerSheetPattern = "overlay-*";

inline std::string pointer_sheet(std::size_t screen) {
  return std::string(kPointerSheetPrefix) + std::to_string(screen);
}

inline bool is_pointer_sheet(std::string_view label) {
  return label.starts_with(kPointerSheetPrefix);
}

}  // namespace vellora::window_labels
