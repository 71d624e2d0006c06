// The keys that work alike in every window of the program, bound once per
// interpreter on Tk's widget classes.
#pragma once

#include "tk/interp.h"

namespace kd {

// Binds, once per interpreter (later calls do nothing):
// - Return and the keypad's Enter on a focused button, check box or radio
//   button press it, as space does, and go no further, so that the window's
//   own Return action does not follow;
// - Ctrl+A in an entry (Tk's and the themed one) selects the whole text and
//   puts the insertion cursor at its end.
// The commands belong to the root window ".", which must exist.
void install_keyboard_bindings(tk::Interp& tk);

}  // namespace kd
