#include "fake_platform.h"

#include <sys/wait.h>

#include <cmath>
#include <utility>

namespace tonalith::fake {

using platform::MenuItem;
using platform::PredefinedKind;

std::string kind_name(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::Separator: return "Separator";
    case PredefinedKind::Services: return "Services";
    case PredefinedKind::Hide: return "Hide";
    case PredefinedKind::HideOthers: return "HideOthers";
    case PredefinedKind::ShowAll: return "ShowAll";
    case PredefinedKind::Quit: return "Quit";
    case PredefinedKind::Undo: return "Undo";
    case PredefinedKind::Redo: return "Redo";
    case PredefinedKind::Cut: return "Cut";
    case PredefinedKind::Copy: return "Copy";
    case PredefinedKind::Paste: return "Paste";
    case PredefinedKind::SelectAll: return "SelectAll";
    case PredefinedKind::Minimize: return "Minimize";
    case PredefinedKind::Zoom: return "Zoom";
    case PredefinedKind::Fullscreen: return "Fullscreen";
    case PredefinedKind::CloseWindow: return "CloseWindow";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// FakeWindow

FakeWindow::FakeWindow(FakePlatform& owner, std::string label)
    : owner_(owner), label_(std::move(label)) {}

platform::AppHandle& FakeWindow::app_handle() { return owner_; }

Status FakeWindow::step(const std::string& name, const std::optional<std::string>& failure) const {
  owner_.record(label_ + "." + name);
  if (failure) return Error{*failure};
  return platform::ok();
}

double FakeWindow::effective_scale() const { return scale ? scale.value() : 1.0; }

Status FakeWindow::unminimize() {
  Status s = step("unminimize", fail_unminimize);
  if (s) minimized = false;
  return s;
}

Status FakeWindow::set_focus() {
  Status s = step("set_focus", fail_focus);
  if (s) focused = true;
  return s;
}

Status FakeWindow::close() {
  Status s = step("close", fail_close);
  if (!s) return s;
  ++close_requests;
  // Carried out by the loop after the current handler has returned.
  owner_.post([&owner = owner_, label = label_] {
    if (owner.window(label)) owner.destroy_window(label);
  });
  return s;
}

Result<PhysicalPosition> FakeWindow::outer_position() const {
  owner_.record(label_ + ".outer_position");
  return position;
}
Result<PhysicalSize> FakeWindow::outer_size() const {
  owner_.record(label_ + ".outer_size");
  return outer;
}
Result<PhysicalSize> FakeWindow::inner_size() const {
  owner_.record(label_ + ".inner_size");
  return inner;
}
Result<double> FakeWindow::scale_factor() const {
  owner_.record(label_ + ".scale_factor");
  return scale;
}
Result<std::optional<Display>> FakeWindow::current_display() const {
  owner_.record(label_ + ".current_display");
  return display;
}

Status FakeWindow::set_fullscreen(bool on) {
  Status s = step(on ? "set_fullscreen(true)" : "set_fullscreen(false)", fail_fullscreen);
  if (s) fullscreen = on;
  return s;
}

Status FakeWindow::unmaximize() {
  Status s = step("unmaximize", fail_unmaximize);
  if (s) maximized = false;
  return s;
}

Status FakeWindow::set_position(LogicalPosition p) {
  Status s = step("set_position", fail_set_position);
  if (!s) return s;
  positions_set.push_back(p);
  // A readable position follows the move, so a later query sees it.
  if (position) {
    const double k = effective_scale();
    position = PhysicalPosition{static_cast<int32_t>(std::lround(p.x * k)),
                                static_cast<int32_t>(std::lround(p.y * k))};
  }
  return s;
}

Status FakeWindow::set_inner_size(LogicalSize size) {
  Status s = step("set_inner_size", fail_set_inner_size);
  if (!s) return s;
  sizes_set.push_back(size);
  if (inner) {
    const double k = effective_scale();
    const PhysicalSize before = inner.value();
    const PhysicalSize after{static_cast<uint32_t>(std::lround(size.width * k)),
                             static_cast<uint32_t>(std::lround(size.height * k))};
    inner = after;
    if (outer) {
      // The frame around the web view keeps its thickness.
      outer = PhysicalSize{outer.value().width - before.width + after.width,
                           outer.value().height - before.height + after.height};
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// FakePlatform: scripting and driving

std::shared_ptr<FakeWindow> FakePlatform::add_window(const std::string& label) {
  auto w = std::make_shared<FakeWindow>(*this, label);
  windows_[label] = w;
  return w;
}

std::shared_ptr<FakeWindow> FakePlatform::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakePlatform::install(platform::Builder&& builder) {
  states_ = std::move(builder.states_);
  menu_builder_ = std::move(builder.menu_builder_);
  menu_handlers_ = std::move(builder.menu_event_handlers_);
  window_handlers_ = std::move(builder.window_event_handlers_);
  command_handler_ = std::move(builder.command_handler_);
  download_failed_handlers_ = std::move(builder.download_failed_handlers_);
  download_saved_handlers_ = std::move(builder.download_saved_handlers_);
  file_refused_handlers_ = std::move(builder.file_refused_handlers_);
}

void FakePlatform::fail_download(const platform::DownloadFailure& failure) {
  for (const auto& handler : download_failed_handlers_) handler(*this, failure);
}

void FakePlatform::save_download(const platform::DownloadSaved& saved) {
  for (const auto& handler : download_saved_handlers_) handler(*this, saved);
}

void FakePlatform::refuse_file(const platform::FileRefusal& refusal) {
  for (const auto& handler : file_refused_handlers_) handler(*this, refusal);
}

Status FakePlatform::start(platform::Builder&& builder) {
  install(std::move(builder));
  if (!menu_builder_) return platform::ok();
  auto made = menu_builder_(*this);
  if (!made) return made.error();
  menu = std::move(made).value();
  return platform::ok();
}

Status FakePlatform::run(platform::Builder&& builder, platform::ApplicationContext ctx) {
  ran = true;
  Status started = start(std::move(builder));
  if (!started) return started;
  for (const auto& config : ctx.config.windows) {
    if (!config) continue;
    auto made = create_window(*config);
    if (!made) return made.error();
  }
  context = std::move(ctx);
  if (loop) loop(*this);
  flush();
  if (fail_run) return Error{*fail_run};
  return platform::ok();
}

namespace {

class RecordingResponder : public platform::Responder {
 public:
  explicit RecordingResponder(Reply& reply) : reply_(reply) {}
  void resolve(const Json& value) override {
    ++reply_.replies;
    reply_.resolved = true;
    reply_.value = value;
  }
  void reject(const Json& error) override {
    ++reply_.replies;
    reply_.resolved = false;
    reply_.value = error;
  }

 private:
  Reply& reply_;
};

}  // namespace

Reply FakePlatform::invoke(const std::string& command, Json args) {
  Reply reply;
  RecordingResponder responder(reply);
  platform::Invocation inv{command, std::move(args), *this, responder};
  reply.handled = command_handler_ && command_handler_(inv);
  if (!reply.handled) responder.reject(platform::command_not_found(command).message);
  flush();
  return reply;
}

void FakePlatform::activate_menu(const std::string& id) {
  for (auto& handler : menu_handlers_) handler(*this, id);
  flush();
}

void FakePlatform::destroy_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::shared_ptr<FakeWindow> gone = it->second;
  windows_.erase(it);
  record(label + ".destroyed");
  platform::WindowEvent event{platform::WindowEventKind::Destroyed};
  for (auto& handler : window_handlers_) handler(*gone, event);
  flush();
}

void FakePlatform::send_window_event(const std::string& label, platform::WindowEventKind kind) {
  auto w = window(label);
  if (!w) return;
  platform::WindowEvent event{kind};
  for (auto& handler : window_handlers_) handler(*w, event);
  flush();
}

void FakePlatform::record(const std::string& call) {
  calls.push_back(call);
  if (observer) observer(call);
}

void FakePlatform::post(std::function<void()> task) { posted_.push_back(std::move(task)); }

void FakePlatform::flush() {
  while (!posted_.empty()) {
    auto task = std::move(posted_.front());
    posted_.pop_front();
    task();
  }
  std::erase_if(unreaped, [](int pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

FakePlatform::~FakePlatform() {
  for (int pid : unreaped) waitpid(pid, nullptr, 0);
}

Status FakePlatform::start_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> call{program};
  call.insert(call.end(), args.begin(), args.end());
  started.push_back(call);
  auto pid = platform::spawn_program(program, args);
  if (!pid) return pid.error();
  unreaped.push_back(pid.value());
  return platform::ok();
}

// ---------------------------------------------------------------------------
// FakePlatform: AppHandle

platform::WindowRef FakePlatform::get_window(const std::string& label) { return window(label); }

std::map<std::string, platform::WindowRef> FakePlatform::windows() {
  record("windows");
  return {windows_.begin(), windows_.end()};
}

Result<platform::WindowRef> FakePlatform::create_window(const platform::WindowConfig& config) {
  record("create_window " + config.label);
  created.push_back(config);
  if (fail_create) return Error{*fail_create};
  if (windows_.count(config.label)) return Error{"a window labelled " + config.label + " exists"};
  auto w = add_window(config.label);
  if (config.position) {
    w->position = PhysicalPosition{static_cast<int32_t>(std::lround(config.position->x)),
                                   static_cast<int32_t>(std::lround(config.position->y))};
  }
  w->inner = PhysicalSize{static_cast<uint32_t>(std::lround(config.inner_size.width)),
                          static_cast<uint32_t>(std::lround(config.inner_size.height))};
  w->outer = PhysicalSize{w->inner.value().width, w->inner.value().height + 28};
  w->fullscreen = config.fullscreen;
  w->maximized = config.maximized;
  w->focused = config.focus;
  return platform::WindowRef(w);
}

Status FakePlatform::emit_to(const std::string& label, const std::string& event,
                             const Json& payload) {
  ++emit_attempts;
  record("emit_to " + label + " " + event);
  if (fail_emit) return Error{*fail_emit};
  emitted.push_back(Emitted{label, event, payload, windows_.count(label) > 0});
  return platform::ok();
}

Result<std::vector<Display>> FakePlatform::displays() {
  record("displays");
  return display_list;
}

bool FakePlatform::menu_step(const std::string& description) {
  menu_steps.push_back(description);
  return !(fail_menu_step && *fail_menu_step == menu_steps.size() - 1);
}

Result<MenuItem> FakePlatform::make_item(const platform::OwnItem& item) {
  if (!menu_step("item " + item.id)) return Error{menu_failure};
  return MenuItem(item);
}

Result<MenuItem> FakePlatform::make_predefined(PredefinedKind kind) {
  if (!menu_step("predefined " + kind_name(kind))) return Error{menu_failure};
  return MenuItem(platform::PredefinedItem{kind});
}

Result<platform::Submenu> FakePlatform::make_submenu(const std::string& title, bool enabled,
                                                     std::vector<MenuItem> items) {
  if (!menu_step("submenu " + title)) return Error{menu_failure};
  return platform::Submenu{title, enabled, std::move(items)};
}

Status FakePlatform::append(platform::Submenu& submenu, MenuItem item) {
  if (!menu_step("append " + submenu.title)) return Error{menu_failure};
  submenu.items.push_back(std::move(item));
  return platform::ok();
}

Result<platform::Menu> FakePlatform::make_menu(std::vector<platform::Submenu> submenus) {
  if (!menu_step("menu")) return Error{menu_failure};
  return platform::Menu{std::move(submenus)};
}

}  // namespace tonalith::fake
