// Menu accelerators in the cross-platform text form, read for the Linux desktop.
#include <gtest/gtest.h>

#include "platform/accelerator.h"

namespace {

using namespace tonalith::platform;

TEST(Accelerator, ReadsModifiersAndOneKey) {
  const std::vector<std::tuple<std::string, uint32_t, std::string>> cases = {
      {"CmdOrCtrl+Shift+D", ModControl | ModShift, "d"},
      {"CommandOrControl+Q", ModControl, "q"},
      {"ctrl+alt+delete", ModControl | ModAlt, "Delete"},
      {"Shift+F11", ModShift, "F11"},
      {"F1", 0, "F1"},
      {"Super+Space", ModSuper, "space"},
      {"Cmd+Plus", ModSuper, "plus"},
      {"Ctrl++", ModControl, "plus"},
      {"Ctrl+=", ModControl, "equal"},
      {"Ctrl+-", ModControl, "minus"},
      {"Alt+Enter", ModAlt, "Return"},
      {"Option+ArrowLeft", ModAlt, "Left"},
      {"Ctrl+0", ModControl, "0"},
      {"Control+PageDown", ModControl, "Page_Down"},
  };
  for (const auto& [text, mods, key] : cases) {
    const auto acc = parse_accelerator(text);
    ASSERT_TRUE(acc.has_value()) << text;
    EXPECT_EQ(acc->modifiers, mods) << text;
    EXPECT_EQ(acc->key, key) << text;
  }
}

TEST(Accelerator, RefusesWhatItCannotRead) {
  for (const char* text : {"", "Ctrl+", "+D", "Ctrl", "Shift+Ctrl", "Ctrl+Hyper+D", "Ctrl+D+E",
                           "Ctrl++D", "Ctrl+F0", "Ctrl+F25", "Ctrl+F01", "Ctrl+Foo", "Ctrl+é",
                           "Ctrl+ D"}) {
    EXPECT_FALSE(parse_accelerator(text).has_value()) << text;
  }
}

}  // namespace
