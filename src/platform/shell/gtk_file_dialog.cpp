// The open dialog of the GTK shell: asked for by the program, or by a file field of a page.
#include "platform/shell/gtk_internal.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace vellora::platform::shell::gtk {

namespace {

// Enter in the dialog's location field opens the typed path, and the field unrealises itself on
// the way; GTK still hands the key's release to it, the focused widget, and complains. A key event
// whose focused widget is no longer realised goes nowhere.
gboolean on_chooser_key(GtkWidget* dialog, GdkEventKey*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  return focus != nullptr && !gtk_widget_get_realized(focus) ? TRUE : FALSE;
}

}  // namespace

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  w->shell_.choose_for_page(*w, request);
  return TRUE;
}

void GtkShell::open_files(OpenFilesDialog dialog, OpenFilesAnswer answer) {
  auto open = std::make_shared<OpenFiles>();
  open->shell = this;
  open->answer = std::move(answer);
  const bool queued = enqueue(
      {[this, dialog = std::move(dialog), open] {
         try {
           show_open_dialog(dialog, open);
         } catch (const std::exception& e) {
           log::warn(target, "the open dialog could not be shown", {{"error", error_text(e)}});
           open->finish({});
         }
       },
       [open] { open->finish({}); }});
  if (!queued)
    open->finish({});
}

void GtkShell::show_open_dialog(const OpenFilesDialog& dialog,
                                const std::shared_ptr<OpenFiles>& open, bool several,
                                GtkFileFilter* filter) {
  GtkWindow* parent = nullptr;
  if (auto w = find(dialog.parent); w && w->window != nullptr)
    parent = GTK_WINDOW(w->window);
  const char* use_portal = g_getenv("GTK_USE_PORTAL");
  open->portal = use_portal != nullptr && use_portal[0] == '1';
  // No starting folder, no proposed name: the dialog opens where the desktop likes.
  if (open->portal) {
    auto* native = gtk_file_chooser_native_new(dialog.title.c_str(), parent,
                                               GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
    open->chooser = G_OBJECT(native);
  } else {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        dialog.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(chooser), parent != nullptr);
    g_signal_connect(chooser, "key-press-event", G_CALLBACK(on_chooser_key), nullptr);
    g_signal_connect(chooser, "key-release-event", G_CALLBACK(on_chooser_key), nullptr);
    open->chooser = G_OBJECT(g_object_ref(chooser));
  }
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(open->chooser), several);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(open->chooser), TRUE);
  if (filter != nullptr)
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(open->chooser), filter);
  g_signal_connect(open->chooser, "response", G_CALLBACK(&GtkShell::on_open_response), open.get());
  open_dialogs_.push_back(open);
  if (open->portal)
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->chooser));
  else
    gtk_widget_show(GTK_WIDGET(open->chooser));
}

void GtkShell::on_open_response(GObject* chooser, gint response, gpointer data) {
  auto* raw = static_cast<OpenFiles*>(data);
  GtkShell& shell = *raw->shell;
  auto it = std::find_if(shell.open_dialogs_.begin(), shell.open_dialogs_.end(),
                         [raw](const auto& o) { return o.get() == raw; });
  if (it == shell.open_dialogs_.end())
    return;
  std::shared_ptr<OpenFiles> open = *it;
  shell.open_dialogs_.erase(it);

  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser));
    for (GSList* f = files; f != nullptr; f = f->next) {
      // Entries without a local path (remote locations) cannot be opened for upload.
      if (gchar* path = g_file_get_path(G_FILE(f->data))) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  g_signal_handlers_disconnect_by_data(chooser, raw);
  open->chooser = nullptr;
  // The key press or click that answered is still on its way through the dialog's widgets.
  auto release = [chooser, portal = open->portal] { OpenFiles::close(chooser, portal); };
  if (!shell.enqueue({release, release}))
    release();
  open->finish(std::move(paths));
}

// A file field of a page: the same dialog, with the field's own choice of one or several files and
// of their types, in place of the web view's own (GTK's native dialog).
void GtkShell::choose_for_page(GtkWindowHandle& w, WebKitFileChooserRequest* request) {
  g_object_ref(request);
  auto open = std::make_shared<OpenFiles>();
  open->shell = this;
  open->answer = [request](std::vector<std::string> paths) {
    if (paths.empty()) {
      webkit_file_chooser_request_cancel(request);
    } else {
      std::vector<const gchar*> list;
      for (const auto& path : paths)
        list.push_back(path.c_str());
      list.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, list.data());
    }
    g_object_unref(request);
  };
  const bool several = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
  try {
    show_open_dialog({several ? "Select Files" : "Select File", w.label()}, open, several,
                     webkit_file_chooser_request_get_mime_types_filter(request));
  } catch (const std::exception& e) {
    log::warn(target, "the open dialog could not be shown", {{"error", error_text(e)}});
    open->finish({});
  }
}

}  // namespace vellora::platform::shell::gtk
