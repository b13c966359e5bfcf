#include "recorder/input/keys.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace sarvik::recorder {
namespace {

TEST(KeyNameOfVk, NamesEveryKindOfCode) {
  struct Case {
    std::uint32_t vk;
    const char* name;
  } cases[] = {
      {0x41, "KeyA"},         {0x5A, "KeyZ"},         {0x37, "Key7"},      {0x30, "Key0"},
      {0x67, "Num7"},         {0x60, "Num0"},         {0x70, "F1"},        {0x73, "F4"},
      {0x7B, "F12"},          {0x7C, "Unknown(124)"}, {0x08, "Backspace"}, {0x09, "KeyTab"},
      {0x0D, "Return"},       {0x10, "ShiftLeft"},    {0x12, "Alt"},       {0x20, "KeySpace"},
      {0x25, "LeftArrow"},    {0x2E, "Delete"},       {0x5B, "MetaLeft"},  {0x5D, "Unknown(93)"},
      {0xA3, "ControlRight"}, {0xA5, "AltRight"},     {0xBA, "SemiColon"}, {0xDB, "LeftBracket"},
      {0xDC, "BackSlash"},    {0xE2, "BackSlash"},    {0xDE, "Quote"},     {0xFF, "Unknown(255)"},
      {0, "Unknown(0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_name_of_vk(c.vk), c.name) << c.vk;
}

TEST(DisplayKeyName, MapsTablePrefixesAndPassesTheRest) {
  struct Case {
    const char* key;
    const char* shown;
  } cases[] = {
      {"Back", "Backspace"},
      {"Num0", "0"},
      {"Num9", "9"},
      {"Numpad", "Numpad"},
      {"NumLock", "NumLock"},
      {"BackSlash", "\\"},
      {"Return", "Enter"},
      {"Escape", "Esc"},
      {"MetaRight", "Win"},
      {"ShiftRight", "Shift"},
      {"UpArrow", "ArrowUp"},
      {"KeyLeftArrow", "ArrowLeft"},
      {"KeyA", "A"},
      {"Key7", "7"},
      {"Keyabc", "ABC"},
      {"Unknown(93)", "93"},
      {"Unknown(255))", "255"},
      {"F12", "F12"},
      {"Home", "Home"},
      {"AltLeft", "AltLeft"},
      {"KeyTab", "Tab"},
      {"KeySpace", "Space"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_key_name(c.key), c.shown) << c.key;
}

TEST(FormatKeyCombo, JoinsHeldModifiersInFixedOrder) {
  EXPECT_EQ(format_key_combo(true, false, false, true, "KeyS"), "Ctrl+Shift+S");
  EXPECT_EQ(format_key_combo(true, true, true, true, "Num1"), "Ctrl+Alt+Win+Shift+1");
  EXPECT_EQ(format_key_combo(false, false, false, false, "F5"), "F5");
  EXPECT_EQ(format_key_combo(false, false, true, false, "KeyD"), "Win+D");
  EXPECT_EQ(format_key_combo(false, true, false, false, "KeyTab"), "Alt+Tab");
}

TEST(IsModifierKey, KnowsExactlyTheModifierAndLockNames) {
  for (const char* key :
       {"Alt", "AltGr", "AltLeft", "AltRight", "Control", "ControlLeft", "ControlRight", "Shift", "ShiftLeft",
        "ShiftRight", "Meta", "MetaLeft", "MetaRight", "CapsLock", "NumLock", "ScrollLock"})
    EXPECT_TRUE(is_modifier_key(key)) << key;
  for (const char* key : {"Tab", "KeyTab", "alt", "KeyA", "F4", "Unknown(93)", ""})
    EXPECT_FALSE(is_modifier_key(key)) << key;
}

class KeyTextTest : public ::testing::Test {
 protected:
  KeyTextTest() {
    sim.set_key_text(0x41, {"a", "A", false, true});
    sim.set_key_text(0x31, {"1", "!", false, false});
    sim.set_key_text(0xDE, {"", "", true, false});  // a dead accent
    sim.set_key_text(0x45, {"e", "E", false, true});
    sim.set_key_text(0xDB, {"[", "{", false, false});
    sim.set_key_text(0x09, {"x", "x", false, false});  // never asked for Tab
  }
  std::string text(std::uint32_t vk, bool shift) {
    KeyEvent event;
    event.vk = vk;
    event.key = key_name_of_vk(vk);
    return key_text(event, shift, *sim.platform().keyboard);
  }
  platform::SimPlatform sim;
};

TEST_F(KeyTextTest, FollowsShiftAndCapsLock) {
  EXPECT_EQ(text(0x41, false), "a");
  EXPECT_EQ(text(0x41, true), "A");
  EXPECT_EQ(text(0x31, true), "!");
  sim.set_caps_lock(true);
  EXPECT_EQ(text(0x41, false), "A");
  EXPECT_EQ(text(0x41, true), "a");
  EXPECT_EQ(text(0x31, false), "1");  // Caps Lock leaves digits alone
}

TEST_F(KeyTextTest, DeadKeyFallsBackToTheNameTableAndIsNotCombined) {
  EXPECT_EQ(text(0xDE, false), "'");
  EXPECT_EQ(text(0x45, false), "e");
}

TEST_F(KeyTextTest, NameTableForKeysTheLayoutDoesNotTranslate) {
  EXPECT_EQ(text(0x09, false), "\t");  // Tab is never translated
  EXPECT_EQ(text(0x0D, false), "\n");
  EXPECT_EQ(text(0x08, false), "\b");
  EXPECT_EQ(text(0x20, false), " ");
  EXPECT_EQ(text(0x42, false), "b");  // untranslated letter: lower case of the name
  EXPECT_EQ(text(0xA0, false), "");
  EXPECT_EQ(text(0x67, false), "");  // numeric pad names type nothing without the layout
  EXPECT_EQ(text(0x14, false), "");
  EXPECT_EQ(text(0xBC, false), ",");
  EXPECT_EQ(text(0xDD, false), "]");
  EXPECT_EQ(text(0x70, false), "");
  EXPECT_EQ(text(0xDB, false), "[");  // the layout's text, kept out of the buffer later
  sim.set_key_text(0xDB, {"", "", false, false});
  EXPECT_EQ(text(0xDB, false), "");
}

TEST(ApplyKeyToTypedBuffer, AppendsRemovesOneCharacterAndRefusesBrackets) {
  std::string buffer;
  EXPECT_EQ(apply_key_to_typed_buffer(buffer, "Backspace", "\b"), TypedBufferChange::backspace);
  EXPECT_EQ(buffer, "");
  EXPECT_EQ(apply_key_to_typed_buffer(buffer, "KeyA", "\xE4\xBD\xA0"), TypedBufferChange::appended);
  EXPECT_EQ(apply_key_to_typed_buffer(buffer, "KeyB", "\xE5\xA5\xBD"), TypedBufferChange::appended);
  EXPECT_EQ(buffer, "\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(apply_key_to_typed_buffer(buffer, "Back", ""), TypedBufferChange::backspace);
  EXPECT_EQ(buffer, "\xE4\xBD\xA0");
  EXPECT_EQ(apply_key_to_typed_buffer(buffer, "LeftBracket", "["), TypedBufferChange::nothing);
  EXPECT_EQ(apply_key_to_typed_buffer(buffer, "KeyX", "[x"), TypedBufferChange::nothing);
  EXPECT_EQ(apply_key_to_typed_buffer(buffer, "F5", ""), TypedBufferChange::nothing);
  EXPECT_EQ(buffer, "\xE4\xBD\xA0");
  EXPECT_EQ(apply_key_to_typed_buffer(buffer, "KeyQ", "q"), TypedBufferChange::appended);
  EXPECT_EQ(buffer, "\xE4\xBD\xA0q");
}

TEST(ReadImeResultString, AbsentWithoutCommittedText) {
  platform::SimPlatform sim;
  EXPECT_EQ(read_ime_result_string(*sim.platform().ime->open_watch()), std::nullopt);
}

}  // namespace
}  // namespace sarvik::recorder
