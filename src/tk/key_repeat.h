// Telling a key's auto-repeat from a new press of it.
#pragma once

#include <map>
#include <string>

namespace kd::tk {

// Follows the presses and releases of keys, named by their key symbol
// ("Return"), as the X server reports them, each with the server's time in
// milliseconds (a binding's %t), and says which press is a new one.
//
// A held key repeats in one of two ways, depending on whether the client
// asked for detectable auto-repeat (Tk 8.6 does not): a release and a press
// that carry the same time, again and again, or presses alone. A press is a
// repeat when it comes at the very time of the key's last release (no hand
// releases and presses a key within the same millisecond), or while the key
// is still held (pressed, with no release since) within REPEAT_WINDOW of its
// last press. A release can be lost (the focus went to another program, or
// the window that had it closed, while the key was down): the window keeps
// such a loss from swallowing a later press, and so does forget_held().
//
// Needs no display; lives on the GUI thread.
class KeyRepeat {
 public:
  // Longer than keyboards are set to wait before they repeat a held key
  // (X's default is 660 ms), and than between two of its repeats.
  static constexpr unsigned long REPEAT_WINDOW = 1000;

  // Takes a press of `key` at `time`; returns true when it is a new press,
  // false when it is the key's auto-repeat.
  bool pressed(const std::string& key, unsigned long time);
  // Takes a release of `key` at `time`.
  void released(const std::string& key, unsigned long time);
  // Counts every key as released, keeping the times of the last releases:
  // for when the program may have missed a release.
  void forget_held();

 private:
  struct State {
    bool held = false;
    unsigned long pressed_at = 0;
    bool ever_released = false;
    unsigned long released_at = 0;
  };
  std::map<std::string, State> keys_;
};

}  // namespace kd::tk
