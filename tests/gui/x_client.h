// What another client of the display does to a program that runs in a
// process of its own: finds its windows by name, types keys into them, and
// sends the window manager's close request, as a user at the desktop would.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kd::test {

// The id of a window whose name is exactly `name`, once one exists; "" when
// none appears within `limit`.
std::string wait_for_window_named(const std::string& name, std::chrono::milliseconds limit);

// Activates `window` through the window manager and types `keys` (xdotool
// key names such as "Tab" or "space") into whatever has the focus there.
void type_keys(const std::string& window, const std::vector<std::string>& keys);

// Turns the keyboard's auto-repeat of the display on or off, as `xset r on`
// and `xset r off` do; returns whether it was on before.
bool set_key_repeat(bool on);

// Presses the key `key` (an xdotool key name such as "Return") through
// XTest, as a hand would, and keeps it down until key_up(): the X server
// repeats it meanwhile, when auto-repeat is on.
void key_down(const std::string& key);
void key_up(const std::string& key);

// Sends `window` the request that the window manager sends when its close
// button is pressed (WM_PROTOCOLS, WM_DELETE_WINDOW).
void ask_to_close(const std::string& window);

}  // namespace kd::test
