// The keys that work alike in every window of the program, bound once per
// interpreter on Tk's widget classes.
#pragma once

#include <string>

#include "tk/interp.h"

namespace kd {

// Binds, once per interpreter (later calls do nothing):
// - Return and the keypad's Enter on a focused button, check box or radio
//   button press it, as space does, and go no further, so that the window's
//   own Return action does not follow;
// - Ctrl+A in an entry (Tk's and the themed one) selects the whole text and
//   puts the insertion cursor at its end;
// - a key held down presses a button once: the keyboard's auto-repeat of
//   Return, the keypad's Enter or space is ignored on a button, check box or
//   radio button (see new_key_press()).
// The commands belong to the root window ".", which must exist.
void install_keyboard_bindings(tk::Interp& tk);

// The %-fields, after a binding's widget, that a key binding hands on to
// new_key_press(): the key's symbol and the event's time.
inline constexpr const char* KEY_PRESS_FIELDS = " %K %t";

// True when the press of `key` at `time` (the fields KEY_PRESS_FIELDS
// names) is a new press of the key, false when it is the keyboard's
// auto-repeat while the key is held. Follows the releases of Return, the
// keypad's Enter and space anywhere in the program once
// install_keyboard_bindings() has run; before that, every press is new.
bool new_key_press(tk::Interp& tk, const std::string& key, const std::string& time);

}  // namespace kd
