// The integration harness: the real GTK platform with the real embedded page
// and the real shell, started once per test binary. Tests run inside the
// platform's main loop on the main thread; every waiting helper keeps the
// loop turning, so a test reads as a plain sequence of steps.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/gtk/testing.h"
#include "platform/platform.h"

namespace tonalith::integration {

using platform::Json;

// The running application (valid inside a test).
platform::testing::Driver& driver();

// The Downloads folder the application was pointed to (a fresh temporary one).
std::filesystem::path downloads_dir();
// The temporary home the application was given.
std::filesystem::path home();
// Set for a run whose home has no Downloads folder of the desktop's, started
// from the folder home() / "started-here".
inline constexpr const char* without_downloads_folder_env = "TONALITH_TEST_WITHOUT_DOWNLOADS_FOLDER";

// Where tests leave screenshots for a person to look at.
std::filesystem::path artifacts_dir();

// Writes a small photo there: a 48 x 32 RGB gradient, by libpng.
bool write_png(const std::filesystem::path& path);

// Runs `body` as an async function in window `label`'s page; a failure of
// the script fails the test and gives null.
Json eval(const std::string& label, const std::string& body);
// The same, giving the script's failure to the caller.
platform::Result<Json> try_eval(const std::string& label, const std::string& body);

// Turns the loop until the script expression `condition` is true in the page
// of `label` (checked every 50 ms) or `timeout_ms` has passed.
bool wait_for_page(const std::string& label, const std::string& condition, int timeout_ms = 15000);

// The window's page has loaded and reached the bridge. For the main window
// the editor has also rendered: its first render is scheduled, not done at
// load, and a busy machine can hold it back for seconds.
bool page_loaded(const std::string& label);

// Turns the loop until `done` holds or `timeout_ms` has passed.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 10000);

// Closes every panel window through its close request, as the user would,
// and turns the loop until they are gone (false if one is left).
bool close_panel_windows(int timeout_ms = 10000);

// What a second run of this test program gave: whether it ended within the
// time allowed, its wait status, and everything it printed.
struct ChildRun {
  bool ended = false;
  int status = -1;
  std::string output;
  // Ended by itself with status 0 after running and passing exactly one test.
  bool passed_one_test() const;
};
// Runs this test program again with only the tests `filter` names, its
// environment plus `variable`=1, its output kept in artifacts_dir() / `log_name`.
// The loop keeps turning while it runs; it is killed after `timeout_ms`.
ChildRun run_this_program(const std::string& filter, const std::string& variable, const std::string& log_name,
                          int timeout_ms);

// The web processes this program started (WebKit names them WebKitWebProcess).
std::vector<pid_t> web_processes();

// The page script that calls the bridge: `invoke("cmd", {...})` inside eval bodies.
inline constexpr const char* invoke_prelude =
    "const invoke = (c, a) => window.__QRVN_SHELL__.invoke(c, a === undefined ? {} : a);\n"
    // Hands `file` to the editor's file input as the file chooser would.
    "const importFile = (file) => {\n"
    "  const dt = new DataTransfer();\n"
    "  dt.items.add(file);\n"
    "  const input = document.querySelector('input[type=file]');\n"
    "  if (!input) throw new Error('the editor has not rendered its file input yet');\n"
    "  input.files = dt.files;\n"
    "  input.dispatchEvent(new Event('change', {bubbles: true}));\n"
    "};\n";

}  // namespace tonalith::integration
