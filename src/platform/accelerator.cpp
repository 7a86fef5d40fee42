#include "platform/accelerator.h"

#include <array>
#include <utility>
#include <vector>

namespace tonalith::platform {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<uint32_t> modifier_of(const std::string& token) {
  // "Cmd" is the Command key on a Mac; on Linux the cross-platform
  // "CmdOrCtrl" resolves to Control, and a bare Cmd/Super to the Super key.
  static const std::array<std::pair<std::string_view, uint32_t>, 12> table{{
      {"cmdorctrl", ModControl},
      {"commandorcontrol", ModControl},
      {"cmdorcontrol", ModControl},
      {"commandorctrl", ModControl},
      {"ctrl", ModControl},
      {"control", ModControl},
      {"shift", ModShift},
      {"alt", ModAlt},
      {"option", ModAlt},
      {"super", ModSuper},
      {"cmd", ModSuper},
      {"command", ModSuper},
  }};
  for (const auto& [name, mod] : table) {
    if (token == name) return mod;
  }
  if (token == "meta") return ModSuper;
  return std::nullopt;
}

std::optional<std::string> key_of(std::string_view token) {
  if (token.size() == 1) {
    const char c = token[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return std::string(1, c);
    if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
    static const std::array<std::pair<char, std::string_view>, 13> punct{{
        {'=', "equal"},
        {'-', "minus"},
        {',', "comma"},
        {'.', "period"},
        {'/', "slash"},
        {';', "semicolon"},
        {'\'', "apostrophe"},
        {'[', "bracketleft"},
        {']', "bracketright"},
        {'\\', "backslash"},
        {'`', "grave"},
        {'*', "asterisk"},
        {'+', "plus"},
    }};
    for (const auto& [ch, name] : punct) {
      if (c == ch) return std::string(name);
    }
    return std::nullopt;
  }
  const std::string key = lower(token);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9') return std::nullopt;
      n = n * 10 + (key[i] - '0');
    }
    if (n >= 1 && n <= 24 && key[1] != '0') {
      std::string name = "F";
      name.append(key, 1, std::string::npos);
      return name;
    }
    return std::nullopt;
  }
  static const std::array<std::pair<std::string_view, std::string_view>, 26> named{{
      {"plus", "plus"},         {"minus", "minus"},       {"equal", "equal"},
      {"space", "space"},       {"tab", "Tab"},           {"enter", "Return"},
      {"return", "Return"},     {"escape", "Escape"},     {"esc", "Escape"},
      {"backspace", "BackSpace"}, {"delete", "Delete"},   {"insert", "Insert"},
      {"home", "Home"},         {"end", "End"},           {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"up", "Up"},            {"down", "Down"},
      {"left", "Left"},         {"right", "Right"},       {"arrowup", "Up"},
      {"arrowdown", "Down"},    {"arrowleft", "Left"},    {"arrowright", "Right"},
      {"comma", "comma"},       {"period", "period"},
  }};
  for (const auto& [name, sym] : named) {
    if (key == name) return std::string(sym);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    std::string_view token = text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    // A trailing "++" names the plus key itself ("Ctrl++").
    if (token.empty() && plus != std::string_view::npos && plus + 1 == text.size()) {
      tokens.push_back("+");
      break;
    }
    if (token.empty()) return std::nullopt;
    tokens.push_back(token);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator acc;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const auto mod = modifier_of(lower(tokens[i]));
    if (!mod) return std::nullopt;
    acc.modifiers |= *mod;
  }
  const auto key = key_of(tokens.back());
  if (!key) return std::nullopt;
  acc.key = *key;
  return acc;
}

}  // namespace tonalith::platform
