// WebDriver automation of the GTK shell, for the end-to-end tests: the session drives the main
// window.
#include "platform/shell/gtk_internal.hpp"

#include "base/window_labels.hpp"

namespace vellora::platform::shell::gtk {

namespace {

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->automation_view();
}

}  // namespace

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Vellora");
  webkit_application_info_set_version(info, 0, 25, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

WebKitWebView* GtkShell::automation_view() {
  auto main = find(std::string(window_labels::kMain));
  if (!main || main->view == nullptr)
    return nullptr;
  return main->view;
}

}  // namespace vellora::platform::shell::gtk
