// Files the user gives a page: the photo chooser and dropped files. Only
// regular files reach the page; a named pipe, a device, a socket or a folder
// would have the page's read block or never end, so each is kept from it and
// reported by name.
#include <string>
#include <vector>

#include "platform/gtk/app.h"
#include "platform/local_file.h"

namespace tonalith::platform::gtk {

namespace {

struct ChooserRun {
  GtkApp* app;
  std::string window;
  GPtr<WebKitFileChooserRequest> request;
  GPtr<GtkFileChooserNative> chooser;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<ChooserRun*>(data);
  g_signal_handlers_disconnect_by_data(dialog, data);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l; l = l->next) chosen.emplace_back(static_cast<char*>(l->data));
    g_slist_free_full(files, g_free);
  }
  const std::vector<std::string> kept = run->app->readable_files(run->window, chosen);
  if (kept.empty()) {
    webkit_file_chooser_request_cancel(run->request.get());
  } else {
    std::vector<const char*> paths;
    for (const auto& p : kept) paths.push_back(p.c_str());
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(run->request.get(), paths.data());
  }
  // The dialog is still inside its own signal: it goes once that has returned.
  g_idle_add(
      [](gpointer p) -> gboolean {
        delete static_cast<ChooserRun*>(p);
        return G_SOURCE_REMOVE;
      },
      run);
}

}  // namespace

std::vector<std::string> GtkApp::readable_files(const std::string& window, const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    if (auto why = refusal_reason(path)) {
      const FileRefusal refusal{window, file_name_of(path), *why};
      for (const auto& handler : builder_.file_refused_handlers_) handler(*this, refusal);
    } else {
      kept.push_back(path);
    }
  }
  return kept;
}

// The engine's own chooser, but the chosen files pass through
// readable_files before the page gets them.
void GtkApp::run_file_chooser(GtkWin& win, WebKitFileChooserRequest* request) {
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  auto* run = new ChooserRun{this, win.label(), GPtr<WebKitFileChooserRequest>::retain(request), {}};
  run->chooser = GPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      multiple ? "Upload Files" : "Upload File", win.gtk_window(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Select",
      "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(run->chooser.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(run->chooser.get()), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_set_filter(chooser, filter);
  }
  if (const gchar* const* selected = webkit_file_chooser_request_get_selected_files(request);
      selected && selected[0]) {
    gtk_file_chooser_select_filename(chooser, selected[0]);
  }
  g_signal_connect(run->chooser.get(), "response", G_CALLBACK(on_chooser_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(run->chooser.get()));
}

}  // namespace tonalith::platform::gtk
