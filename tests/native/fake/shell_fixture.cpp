#include "shell_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "shell/links.h"
#include "shell/startup.h"

namespace tonalith::fake {

namespace fs = std::filesystem;

shell::MenuConfig shipped_menu() {
  return {{{"looks", "Detach Look Library"}, {"develop", "Detach Develop Controls"}}, true};
}

platform::Display display(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale) {
  return platform::Display{"display", {x, y}, {width, height}, scale, std::nullopt};
}

platform::Display with_work_area(platform::Display d, uint32_t top, uint32_t bottom) {
  d.work_area = platform::PhysicalArea{
      {d.position.x, d.position.y + static_cast<int32_t>(top)},
      {d.size.width, d.size.height - top - bottom}};
  return d;
}

ShellOnFake::ShellOnFake(shell::MenuConfig menu, std::string display_name)
    : product{std::move(display_name)} {
  Status started = fake.start(shell::make_builder(product, std::move(menu)));
  if (!started) throw std::runtime_error("shell did not start: " + started.error().message);
}

shell::Saved& ShellOnFake::saved() { return *fake.state<shell::Saved>().value(); }

std::vector<Json> payloads(const FakePlatform& fake, const std::string& event) {
  std::vector<Json> out;
  for (const Emitted& e : fake.emitted) {
    if (e.event == event) out.push_back(e.payload);
  }
  return out;
}

RecordingOpener::RecordingOpener() {
  std::string pattern = (fs::temp_directory_path() / "tonalith-opener-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  script_ = dir_ + "/opener";
  {
    std::ofstream out(script_);
    // One file per start, written under a temporary name and renamed, so that
    // a reader never sees half a record: the argument count, then each
    // argument, every field ended by a NUL byte.
    out << "#!/bin/sh\n"
           "f=\"$(dirname \"$0\")/call-$$\"\n"
           "printf '%s\\0' \"$#\" \"$@\" > \"$f.part\" && mv \"$f.part\" \"$f\"\n";
  }
  chmod(script_.c_str(), 0755);
  previous_ = shell::set_link_opener(script_);
}

RecordingOpener::~RecordingOpener() {
  shell::set_link_opener(previous_);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::size_t RecordingOpener::recorded() const {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("call-") && !name.ends_with(".part")) ++n;
  }
  return n;
}

std::vector<std::vector<std::string>> RecordingOpener::wait_for(std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recorded() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<std::vector<std::string>> calls;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("call-") || name.ends_with(".part")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\0') {
        fields.push_back(bytes.substr(start, i - start));
        start = i + 1;
      }
    }
    if (fields.empty() || std::to_string(fields.size() - 1) != fields[0]) {
      throw std::runtime_error("malformed opener record " + name);
    }
    calls.emplace_back(fields.begin() + 1, fields.end());
  }
  return calls;
}

}  // namespace tonalith::fake
