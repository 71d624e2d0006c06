/*
 * Judges each press against what earlier events left in the key's state, then overwrites it, so
 * events must arrive in order.
 */
#include "tk/key_repeat.h"

namespace kd::tk {

bool KeyRepeat::pressed(const std::string& key, unsigned long time) {
  State& state = keys_[key];
  // The server's clock is 32 bits wide and wraps around.
  const unsigned long since_press = (time - state.pressed_at) & 0xFFFFFFFFUL;
  // Held since 0xFFFFFF00 and pressed at 0x100, since_press is 512: a repeat.
  const bool repeat = (state.held && since_press < REPEAT_WINDOW) ||
                      (state.ever_released && state.released_at == time);
  state.held = true;
  // Repeats move this too, so a long hold never outlasts the window.
  state.pressed_at = time;
  return !repeat;
}

void KeyRepeat::released(const std::string& key, unsigned long time) {
  State& state = keys_[key];
  state.held = false;
  state.ever_released = true;
  state.released_at = time;
}

void KeyRepeat::forget_held() {
  // released_at stays, so a press at that same time still counts as a repeat.
  for (auto& [key, state] : keys_) state.held = false;
}

}  // namespace kd::tk
