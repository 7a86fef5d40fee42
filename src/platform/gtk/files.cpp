// Files the user gives a page: the photo chooser and dropped files. Only
// regular files reach the page; a named pipe, a device, a socket or a folder
// would have the page's read block or never end, so each is kept from it and
// reported by name.
#include <algorithm>
#include <string>
#include <utility>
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

// The page gets `kept`, or nothing if none is left.
void answer_chooser(WebKitFileChooserRequest* request, const std::vector<std::string>& kept) {
  if (kept.empty()) {
    webkit_file_chooser_request_cancel(request);
    return;
  }
  std::vector<const char*> paths;
  for (const auto& p : kept) paths.push_back(p.c_str());
  paths.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, paths.data());
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<ChooserRun*>(data);
  g_signal_handlers_disconnect_by_data(dialog, data);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l; l = l->next) chosen.emplace_back(static_cast<char*>(l->data));
    g_slist_free_full(files, g_free);
  }
  answer_chooser(run->request.get(), run->app->readable_files(run->window, chosen));
  // The dialog is still inside its own signal: it goes once that has returned.
  g_idle_add(
      [](gpointer p) -> gboolean {
        delete static_cast<ChooserRun*>(p);
        return G_SOURCE_REMOVE;
      },
      run);
}

// Files dragged over a window reach its page as the list of the drag's
// data, which the web view reads in its own handler; the hook runs before
// every handler, so the list is filtered before the engine sees it.
gboolean on_drag_data(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
  if (n < 5) return TRUE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  auto* context = static_cast<GdkDragContext*>(g_value_get_object(&values[1]));
  auto* selection = static_cast<GtkSelectionData*>(g_value_get_boxed(&values[4]));
  if (!WEBKIT_IS_WEB_VIEW(widget) || !selection) return TRUE;
  static_cast<GtkApp*>(data)->filter_drop(WEBKIT_WEB_VIEW(widget), context, selection);
  return TRUE;
}

gboolean on_drag_drop(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
  if (n < 2) return TRUE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  auto* context = static_cast<GdkDragContext*>(g_value_get_object(&values[1]));
  if (WEBKIT_IS_WEB_VIEW(widget)) static_cast<GtkApp*>(data)->report_drop(context);
  return TRUE;
}

// Whatever the user presses next ends a drop's handover: a click on the
// import button after a drop always shows the real chooser.
gboolean on_user_press(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
  static_cast<GtkApp*>(data)->end_drop_handover();
  return TRUE;
}

// The page opens its chooser for a drop as it takes the drop: a request
// later than this is not the drop's. Generous, because a page on a busy
// single core can be held for seconds; whatever the user presses meanwhile
// ends the handover anyway.
constexpr gint64 handover_usec = 10 * G_USEC_PER_SEC;

}  // namespace

void GtkApp::watch_drops() {
  drop_hooks_ = {g_signal_lookup("drag-data-received", GTK_TYPE_WIDGET), g_signal_lookup("drag-drop", GTK_TYPE_WIDGET),
                 g_signal_lookup("button-press-event", GTK_TYPE_WIDGET),
                 g_signal_lookup("key-press-event", GTK_TYPE_WIDGET)};
  drop_hook_ids_ = {g_signal_add_emission_hook(drop_hooks_[0], 0, on_drag_data, this, nullptr),
                    g_signal_add_emission_hook(drop_hooks_[1], 0, on_drag_drop, this, nullptr),
                    g_signal_add_emission_hook(drop_hooks_[2], 0, on_user_press, this, nullptr),
                    g_signal_add_emission_hook(drop_hooks_[3], 0, on_user_press, this, nullptr)};
}

void GtkApp::unwatch_drops() {
  for (size_t i = 0; i < drop_hook_ids_.size(); ++i) {
    if (drop_hook_ids_[i]) g_signal_remove_emission_hook(drop_hooks_[i], drop_hook_ids_[i]);
  }
  drop_hook_ids_ = {0, 0, 0, 0};
  release_drop();
  handover_.reset();
}

// A drag that leaves without a drop tells nothing, and its context may be
// freed and the next drag's made at its address: what it refused goes with it.
void GtkApp::hold_drop(GdkDragContext* context, const std::string& window, std::vector<FileRefusal> refused,
                       std::vector<std::string> kept) {
  if (context != drop_context_) {
    release_drop();
    drop_context_ = context;
    g_object_weak_ref(G_OBJECT(context), on_drop_context_gone, this);
    // A new drag: an earlier drop not handed over by now never is.
    handover_.reset();
  }
  // The engine asks for the data again once the files are dropped: a drop is told once.
  if (!drop_told_) {
    drop_window_ = window;
    drop_refused_ = std::move(refused);
    drop_kept_ = std::move(kept);
  }
}

void GtkApp::release_drop() {
  if (drop_context_) g_object_weak_unref(G_OBJECT(drop_context_), on_drop_context_gone, this);
  drop_context_ = nullptr;
  drop_refused_.clear();
  drop_kept_.clear();
  drop_told_ = false;
}

void GtkApp::on_drop_context_gone(gpointer data, GObject*) {
  auto* app = static_cast<GtkApp*>(data);
  app->drop_context_ = nullptr;
  app->drop_refused_.clear();
  app->drop_kept_.clear();
  app->drop_told_ = false;
}

void GtkApp::filter_drop(WebKitWebView* view, GdkDragContext* context, GtkSelectionData* selection) {
  auto win = window_of(view);
  if (!win) return;
  GStrv uris = gtk_selection_data_get_uris(selection);
  if (!uris) return;
  std::vector<std::string> kept;
  std::vector<std::string> kept_paths;
  std::vector<FileRefusal> refused;
  for (GStrv u = uris; *u; ++u) {
    GChars path(g_filename_from_uri(*u, nullptr, nullptr));
    if (!path) {
      kept.emplace_back(*u);
      continue;
    }
    if (auto why = refusal_reason(path.get())) {
      refused.push_back(FileRefusal{win->label(), file_name_of(path.get()), *why});
    } else {
      kept.emplace_back(*u);
      kept_paths.emplace_back(path.get());
    }
  }
  g_strfreev(uris);
  // What is refused is told when the files are dropped.
  const bool all_kept = refused.empty();
  hold_drop(context, win->label(), std::move(refused), std::move(kept_paths));
  if (all_kept) return;
  // The data belongs to the toolkit, which frees it after this signal: it is
  // rewritten in place, same buffer and length, with the kept addresses and
  // a comment line, which a URI list's readers skip, over the rest.
  auto* bytes = const_cast<guchar*>(gtk_selection_data_get_data(selection));
  const gint length = gtk_selection_data_get_length(selection);
  if (!bytes || length <= 0) return;
  std::string list;
  for (const auto& k : kept) list += k + "\r\n";
  if (list.size() >= static_cast<size_t>(length)) list.clear();  // cannot happen: the kept are a part
  list += '#';
  list.resize(static_cast<size_t>(length), ' ');
  std::copy(list.begin(), list.end(), bytes);
}

void GtkApp::report_drop(GdkDragContext* context) {
  if (!context || context != drop_context_ || drop_told_) return;
  drop_told_ = true;
  handover_ = DropHandover{drop_window_, drop_kept_, g_get_monotonic_time()};
  for (const auto& refusal : std::exchange(drop_refused_, {})) {
    for (const auto& handler : builder_.file_refused_handlers_) handler(*this, refusal);
  }
}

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

bool GtkApp::DropHandover::fresh_for(const std::string& label) const {
  return window == label && g_get_monotonic_time() - at <= handover_usec;
}

Status GtkApp::hand_over_drop(GtkWin& win) {
  // Asked again while its input opens: the first asking's chooser still gets the files.
  if (handover_ && handover_->asked) return Error{"the files dropped on this window were handed over already"};
  if (!handover_ || !handover_->fresh_for(win.label())) {
    handover_.reset();
    return Error{"no files were dropped on this window just now"};
  }
  // Nothing to hand over: what was refused was told at the drop.
  if (handover_->paths.empty()) {
    handover_.reset();
    return ok();
  }
  WebKitWebView* view = win.web_view();
  if (!view) return Error{"the window has no page"};
  handover_->asked = true;
  // A script the shell runs opens a file input as the user's click does.
  static constexpr char open_input[] = "document.querySelector('input[type=file]')?.click();";
  webkit_web_view_evaluate_javascript(view, open_input, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return ok();
}

std::optional<std::vector<std::string>> GtkApp::take_drop(const std::string& window) {
  // Whichever window asks, a drop is handed over at most once.
  auto handover = std::exchange(handover_, std::nullopt);
  if (!handover || !handover->asked || !handover->fresh_for(window)) return std::nullopt;
  return std::move(handover->paths);
}

// The engine's own chooser, but the chosen files pass through
// readable_files before the page gets them. The chooser a page opens as it
// takes a drop is answered with the drop's files, without a dialog; one that
// had no file to keep is cancelled, its refusals told at the drop.
void GtkApp::run_file_chooser(GtkWin& win, WebKitFileChooserRequest* request) {
  if (auto dropped = take_drop(win.label())) {
    if (!webkit_file_chooser_request_get_select_multiple(request) && dropped->size() > 1) dropped->resize(1);
    answer_chooser(request, readable_files(win.label(), *dropped));
    return;
  }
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
