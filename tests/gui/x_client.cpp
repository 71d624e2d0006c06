/*
 * Works on another process's windows by two routes: window search, activation and keys run the
 * xdotool program, while auto-repeat and the close request go straight to the X server through
 * Xlib. A window id passes between the functions as decimal text, as xdotool prints it and
 * std::stoul reads it. Both Xlib functions open a connection and close it again, so no state is
 * kept between calls.
 */
#include "x_client.h"

#include <X11/Xlib.h>

#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/child_process.h"

namespace kd::test {

std::string wait_for_window_named(const std::string& name, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The time is checked between rounds, not within one, so a slow round may overrun `limit`; a
  // zero limit looks at no window.
  while (std::chrono::steady_clock::now() < deadline) {
    // xdotool's search by name misses names outside Latin-1: every window
    // with a class is looked at instead.
    const std::string ids = output_of("xdotool", {"search", "--class", "."});
    std::string_view rest = ids;
    while (!rest.empty()) {
      const std::string id(rest.substr(0, rest.find('\n')));
      // Drops the id and its newline; min() covers a last line that has no newline.
      rest.remove_prefix(std::min(rest.size(), id.size() + 1));
      if (!id.empty() && output_of("xdotool", {"getwindowname", id}) == name) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

void type_keys(const std::string& window, const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"windowactivate", "--sync", window, "key", "--delay", "50"};
  args.insert(args.end(), keys.begin(), keys.end());
  output_of("xdotool", args);
}

bool set_key_repeat(bool on) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("cannot open the display");
  XKeyboardState state{};
  // Read before the change below, so that the caller can put the old setting back.
  XGetKeyboardControl(display, &state);
  XKeyboardControl control{};
  control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
  XChangeKeyboardControl(display, KBAutoRepeatMode, &control);
  XCloseDisplay(display);  // flushes the request first
  return state.global_auto_repeat == AutoRepeatModeOn;
}

void key_down(const std::string& key) {
  output_of("xdotool", {"keydown", key});
}

void key_up(const std::string& key) {
  output_of("xdotool", {"keyup", key});
}

void ask_to_close(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("cannot open the display");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask, the server delivers the event to the client that created the window.
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(display);
}

}  // namespace kd::test
