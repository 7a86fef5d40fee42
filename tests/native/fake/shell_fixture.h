// Helpers shared by the shell's tests: the shipped configuration, the shell
// registered on a fake platform, scripted displays and a recording link opener.
#pragma once

#include <string>
#include <vector>

#include "fake_platform.h"
#include "shell/state.h"

namespace tonalith::fake {

shell::MenuConfig shipped_menu();

platform::Display display(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale);
// `d` with a work area that leaves out `top` and `bottom` physical pixels
// (a panel along that edge).
platform::Display with_work_area(platform::Display d, uint32_t top, uint32_t bottom = 0);

// The shell as start-up registers it, on a fake platform without a context.
struct ShellOnFake {
  explicit ShellOnFake(shell::MenuConfig menu = shipped_menu(),
                       std::string display_name = "QRVN Tonalith");
  shell::Saved& saved();

  shell::ProductConfig product;
  FakePlatform fake;
};

// The payloads of every emitted event named `event`, in order.
std::vector<Json> payloads(const FakePlatform& fake, const std::string& event);

// A program, written into a fresh temporary folder, that records the argument
// list of each start in a file of its own. Installs itself as the link opener
// while it lives.
class RecordingOpener {
 public:
  RecordingOpener();
  ~RecordingOpener();
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  const std::string& path() const { return script_; }
  // Waits (a few seconds at most) until `count` starts have been recorded and
  // returns their argument lists, without the program name.
  std::vector<std::vector<std::string>> wait_for(std::size_t count) const;
  // Starts recorded so far.
  std::size_t recorded() const;

 private:
  std::string dir_;
  std::string script_;
  std::string previous_;
};

}  // namespace tonalith::fake
