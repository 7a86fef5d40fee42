#include "shell/startup.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <utility>

#include "shell/commands.h"
#include "shell/handlers.h"
#include "shell/menu.h"

namespace tonalith::shell {

namespace {

struct ThreadStart {
  std::string name;
  const std::function<void()>* body;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  // The kernel keeps at most 15 bytes of a thread's name.
  (void)pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  (*start->body)();
  return nullptr;
}

}  // namespace

int run_on_named_thread(const std::string& name, std::size_t stack_bytes,
                        const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) return err;
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  ThreadStart start{name, &body};
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (err != 0) return err;
  pthread_join(thread, nullptr);
  return 0;
}

platform::Builder make_builder(const ProductConfig& product, MenuConfig menu) {
  platform::Builder builder;
  builder.manage(Cfg{product});
  builder.manage(Saved{});
  // The menu builder owns the menu configuration from here on.
  auto owned = std::make_shared<const MenuConfig>(std::move(menu));
  builder.menu([&product, owned](platform::AppHandle& app) {
    return build_menu(app, product, *owned);
  });
  builder.on_menu_event([&product](platform::AppHandle& app, const std::string& id) {
    handle_menu_event(product, app, id);
  });
  builder.on_window_event(handle_window_event);
  builder.invoke_handler(dispatch_command);
  builder.on_download_failed(handle_download_failed);
  builder.on_download_saved(handle_download_saved);
  builder.on_file_refused(handle_file_refused);
  return builder;
}

int run_with(platform::Platform& platform, const ProductConfig& product, MenuConfig menu,
             const StartupHooks& hooks, std::ostream& err) {
  platform::Builder builder = make_builder(product, std::move(menu));
  const platform::EmbeddedAssets assets = hooks.assets();

  std::unique_ptr<platform::ApplicationContext> context;
  std::optional<std::string> failure;
  std::optional<std::string> panic;
  const int thread_error =
      hooks.run_thread(context_thread_name, context_stack_bytes, [&]() noexcept {
        // An exception cannot cross the thread's end; it is carried back as a panic.
        try {
          failure = hooks.build_context(assets, context);
        } catch (const std::bad_alloc&) {
          // Out of memory while building the context is not a failure to
          // report but the end of the process.
          std::abort();
        } catch (const std::exception& e) {
          panic = e.what();
        } catch (...) {
          panic = "unknown exception";
        }
      });

  if (thread_error != 0) {
    err << "unable to create thread with 8MiB stack: " << std::strerror(thread_error) << '\n';
    return startup_failure_status;
  }
  if (panic) {
    err << "building the generated application context panicked: " << *panic << '\n';
    return startup_failure_status;
  }
  if (failure || !context) {
    err << "building the generated application context failed: "
        << (failure ? *failure : std::string("no context was produced")) << '\n';
    return startup_failure_status;
  }

  platform::Status ran = std::move(builder).run(platform, std::move(*context));
  if (!ran) {
    err << "Failed to launch the QRVN application: " << ran.error().message << '\n';
    return startup_failure_status;
  }
  return 0;
}

void run(platform::Platform& platform, const ProductConfig& product, MenuConfig menu,
         const StartupHooks& hooks) {
  const int status = run_with(platform, product, std::move(menu), hooks, std::cerr);
  if (status != 0) {
    std::cerr.flush();
    std::exit(status);
  }
}

}  // namespace tonalith::shell
