#pragma once
// X keycodes and the virtual-key codes the active layout puts on them (the
// first-level keysym of letters, digits and punctuation; the keypad by Num
// Lock), so the recorder's key tables hold under any layout.

#include <X11/XKBlib.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace sarvik::platform::x11 {

// The virtual-key code of an X keycode (evdev numbering); 0 for keys without one.
std::uint32_t vk_of_keycode(std::uint32_t keycode);
// The virtual key the key of `keycode` is under the display's layout and
// Num Lock now, or in the group and Num Lock of a key event's `core_state`;
// 0 for keys without one, AltGr included. The Compose key is `kVkCompose`.
std::uint32_t layout_vk(Display* display, std::uint32_t keycode,
                        std::optional<std::uint32_t> core_state = std::nullopt);
// The Compose key (Multi_key): no modifier, since it is let go before the
// keys of its sequence, and a key that types nothing by itself.
inline constexpr std::uint32_t kVkCompose = 0xDF;
// The keycode at a virtual-key code's US position; 0 when none.
std::uint32_t keycode_of_vk(std::uint32_t vk);

// Num Lock and the third-level shift sit on Mod2 and Mod5 in the keymaps of
// every common layout, as Alt and the logo keys sit on Mod1 and Mod4.
inline constexpr unsigned kNumLockMask = Mod2Mask;
inline constexpr unsigned kLevel3Mask = Mod5Mask;

// The keypad's digit keys and its decimal point.
bool is_keypad_digit_position(std::uint32_t vk);

struct XkbDescDeleter {
  void operator()(XkbDescPtr d) const { XkbFreeKeyboard(d, 0, True); }
};
using XkbDescOwner = std::unique_ptr<XkbDescRec, XkbDescDeleter>;

// The keymap and the keyboard's state now.
struct KeymapNow {
  XkbDescOwner xkb;
  XkbStateRec state{};
};
std::optional<KeymapNow> keymap_now(Display* display);

// The keysym the key gives with `mods` in `group`, by default the active one.
KeySym keysym_with(const KeymapNow& now, std::uint32_t keycode, unsigned mods,
                   std::optional<std::uint32_t> group = std::nullopt);

}  // namespace sarvik::platform::x11
