// Menu accelerators in the cross-platform text form ("CmdOrCtrl+Shift+D"),
// read into modifiers and one key as the Linux desktop binds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tonalith::platform {

enum Modifier : uint32_t {
  ModControl = 1u << 0,
  ModShift = 1u << 1,
  ModAlt = 1u << 2,
  ModSuper = 1u << 3,
};

struct Accelerator {
  uint32_t modifiers = 0;
  // The key by its X keysym name: "d", "F11", "Return", "plus", "Left", ...
  std::string key;
};

// None when the text has no key, more than one key, an unknown modifier or
// key, or an empty part.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace tonalith::platform
