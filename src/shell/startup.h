// Start-up: registers the shell's state and handlers with the platform,
// builds the application context on a thread of its own and runs the
// platform until the application ends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/context.h"
#include "platform/platform.h"
#include "shell/state.h"

namespace tonalith::shell {

inline constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
inline constexpr const char* context_thread_name = "app-context";
inline constexpr int startup_failure_status = 101;

// Builds the application context from the embedded assets; an error text when
// it cannot. May throw, which counts as the build having panicked.
using ContextBuilder = std::function<std::optional<std::string>(
    platform::EmbeddedAssets, std::unique_ptr<platform::ApplicationContext>&)>;

// Runs `body` to its end on a new thread named `name` with a stack of
// `stack_bytes`, and waits for it. 0, or the error number when the thread
// cannot be created (then `body` does not run).
using ThreadRunner = std::function<int(const std::string& name, std::size_t stack_bytes,
                                       const std::function<void()>& body)>;

// The pieces start-up runs on, replaceable so that its failures can be produced.
struct StartupHooks {
  std::function<platform::EmbeddedAssets()> assets;
  ContextBuilder build_context;
  ThreadRunner run_thread;
};

// The real thread runner, on POSIX threads.
int run_on_named_thread(const std::string& name, std::size_t stack_bytes,
                        const std::function<void()>& body);

// The registrations, in order: Cfg, Saved, the menu builder, the menu-event
// handler, the window-event handler and the command handler. `product` must
// outlive the application.
platform::Builder make_builder(const ProductConfig& product, MenuConfig menu);

// Starts the application and returns when it ends: 0, or 101 after writing
// the failure to `err`.
int run_with(platform::Platform& platform, const ProductConfig& product, MenuConfig menu,
             const StartupHooks& hooks, std::ostream& err);

// As run_with, writing to standard error; a failure ends the process with 101.
void run(platform::Platform& platform, const ProductConfig& product, MenuConfig menu,
         const StartupHooks& hooks);

// The generated application context and the POSIX thread runner.
StartupHooks real_startup_hooks();

// Runs on `platform` with the real hooks; returns only when the application
// ended normally.
void run(platform::Platform& platform, const ProductConfig& product, MenuConfig menu);

}  // namespace tonalith::shell
