/*
 * Starts the GTK shell, runs its loop and takes it down again. GtkShell::run opens the display,
 * sets up the web context that serves the app's pages, builds the main window, passes the shell to
 * the caller's setup and then blocks in gtk_main until exit quits the loop. State such as the UI
 * thread's id and the page policy is set before the first window needs it. Afterwards the order is
 * reversed: open dialogs are answered, queued tasks cancelled, and the windows released before the
 * web context.
 */
#include "platform/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "base/async/affinity.hpp"
#include "platform/shell/gtk_internal.hpp"

namespace vellora::platform::shell {

namespace gtk {

int GtkShell::run(const config::GeneratedContext& context, std::function<void(Shell&)> setup) {
  // Set before anything else: sync compares against this id. Without it, a call from setup would
  // queue a task and wait for a loop that has not started yet.
  ui_thread_ = std::this_thread::get_id();
  const async::UiThreadScope ui_thread;
  if (!gtk_init_check(nullptr, nullptr))
    throw Error("couldn't open the display");
  context_ = &context;
  policy_ = context.page_policy();

  // The pixbuf borrows the context's pixels without copying or freeing them. A row is size * 4
  // bytes, one byte each for red, green, blue and alpha.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             config::Icon::size, config::Icon::size,
                                             config::Icon::size * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);

  gchar* data_dir = g_build_filename(g_get_user_data_dir(), context.config.identifier.c_str(),
                                     "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), context.config.identifier.c_str(),
                                      "webview", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Every page comes from the program's own assets, already in memory: the engine's caches of
  // resources and of pages left behind would only hold second copies, and a page cached on
  // leaving a kept web view would hold on to all of a past session's page.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, std::string(app_scheme).c_str(), on_scheme,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(app_scheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  GdkScreen* screen = gdk_screen_get_default();
  composited_ = gdk_screen_is_composited(screen) != FALSE;
  g_signal_connect(screen, "composited-changed", G_CALLBACK(on_screen_composited), this);

  // Built before setup runs, so that setup can already look the main window up.
  build(main_window(context));

  if (setup)
    setup(*this);
  gtk_main();
  // The list is taken out first, so an answer that touches open_dialogs_ cannot disturb this loop.
  // An empty list of paths is the answer for a cancelled dialog.
  for (auto& open : std::exchange(open_dialogs_, {})) {
    open->finish({});
    if (open->chooser != nullptr) {
      // Disconnected before closing, so that closing cannot call a handler with an OpenFiles that
      // is about to be freed.
      g_signal_handlers_disconnect_by_data(open->chooser, open.get());
      OpenFiles::close(std::exchange(open->chooser, nullptr), open->portal);
    }
  }
  g_signal_handlers_disconnect_by_data(screen, this);
  // From here on, sync on another thread throws instead of waiting for a loop that no longer
  // turns.
  cancel_pending();
  drop_spares();
  windows_.clear();
  g_object_unref(web_context_);
  web_context_ = nullptr;
  return exit_code_;
}

}  // namespace gtk

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
  return std::make_unique<gtk::GtkShell>(options);
}

}  // namespace vellora::platform::shell
