// The web view's own right-click menu offers a browser's commands: Back, Forward, Stop, Reload,
// opening links and pictures in new windows, downloads, the inspector. The program's windows are
// no browser (Reload while live would start the interface over), so only what editing and
// reading text needs stays.
#include <array>
#include <vector>

#include "platform/shell/gtk_internal.hpp"

namespace vellora::platform::shell::gtk {

namespace {

constexpr std::array kKept = {
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
};

bool kept(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item))
    return true;
  const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  for (const auto k : kKept) {
    if (action == k)
      return true;
  }
  return false;
}

}  // namespace

bool trim_context_menu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> gone;
  bool last_was_separator = true;  // a separator first goes too
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (!kept(item) || (separator && last_was_separator)) {
      gone.push_back(item);
      continue;
    }
    last_was_separator = separator;
  }
  for (auto* item : gone)
    webkit_context_menu_remove(menu, item);
  // A separator left last goes as well.
  const guint n = webkit_context_menu_get_n_items(menu);
  if (n > 0) {
    auto* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(last))
      webkit_context_menu_remove(menu, last);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // True shows no menu at all.
  return trim_context_menu(menu) ? TRUE : FALSE;
}

}  // namespace vellora::platform::shell::gtk
