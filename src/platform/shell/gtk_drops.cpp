// Files dragged from elsewhere onto a window of the GTK shell: told to the page as they come,
// go and drop, and the dropped paths to the program.
#include "platform/shell/gtk_internal.hpp"

#include <utility>

#include "base/json.hpp"

namespace vellora::platform::shell::gtk {

namespace {

// Tells file drags from others, such as selected text, by the URI list among the offered types.
// The name is a fresh copy, so it is freed before either way out.
bool offers_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uris = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uris)
      return true;
  }
  return false;
}

}  // namespace

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                        gpointer data) {
  if (!offers_files(context))
    return FALSE;
  auto* w = static_cast<GtkWindowHandle*>(data);
  // GTK expects a status for a motion that is accepted with TRUE; this one shows the drag source
  // that a copy would be taken.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  // GTK has no separate signal for entering, so the flag makes one: motion, motion, leave reaches
  // the page as enter, over, leave.
  const bool first = !w->dragging_files;
  w->dragging_files = true;
  w->shell_.on_files(*w, first ? "shell:drag-enter" : "shell:drag-over", {});
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  // Without a reported enter there is no leave to report. GTK also sends this signal just before a
  // drop, so the page can hear a leave and then the drop.
  if (!w->dragging_files || !offers_files(context))
    return;
  w->dragging_files = false;
  w->shell_.on_files(*w, "shell:drag-leave", {});
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer) {
  if (!offers_files(context))
    return FALSE;
  // This only requests the data. The paths arrive in on_drag_data, which must also finish the
  // drag.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                  GtkSelectionData* selection, guint, guint time, gpointer data) {
  if (!offers_files(context))
    return;
  auto* w = static_cast<GtkWindowHandle*>(data);
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path != nullptr)
      paths.push_back(unicode::sanitize_utf8(path));
    g_free(path);
  }
  g_strfreev(uris);
  // Success without deletion, so the source keeps its files.
  gtk_drag_finish(context, TRUE, FALSE, time);
  // The page itself never sees the drop: it would navigate to the file.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  w->dragging_files = false;
  w->shell_.on_files(*w, "shell:drag-drop", std::move(paths));
}

void GtkShell::on_files(GtkWindowHandle& w, std::string_view event,
                        std::vector<std::string> paths) {
  json::Value payload;
  if (event == "shell:drag-drop") {
    // The paths are copied into the payload first, because the event below takes the list itself.
    // Only a drop reaches the program's listener, and it does so before the page is told.
    payload = json::Value::object({{"paths", paths}});
    if (listener_) {
      auto self = find(w.label());
      WindowEvent dropped(WindowEventKind::files_dropped, std::move(paths));
      if (self)
        listener_(*self, dropped);
    }
  }
  deliver(w, std::string(event), json::write(payload));
}

}  // namespace vellora::platform::shell::gtk
