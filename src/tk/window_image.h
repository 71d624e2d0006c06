// A window's pixels as the screen shows them, as the bytes of a PNG file.
#pragma once

#include <stdexcept>
#include <string>

#include "tk/interp.h"

namespace kd::tk {

// A window that cannot be read back from the screen: not mapped, or not
// wholly on the screen (the X server keeps no pixels for the part outside).
class WindowNotShown : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The pixels of `window` (a Tk window path), of the window's size, as the
// bytes of a PNG file. They are read from the X server (XGetImage) and
// written by Tk's own PNG writer, so what is saved is what the screen
// shows: a part covered by another window shows that window, so the
// caller raises the window and lets it redraw first. Throws WindowNotShown
// when the window is not mapped or not wholly on the screen, and TclError
// when Tk or the X server fails.
std::string window_png(Interp& tk, const std::string& window);

}  // namespace kd::tk
