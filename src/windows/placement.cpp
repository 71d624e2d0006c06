#include "windows/placement.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "shell/strings.h"
#include "tk/desktop.h"

namespace kd {

void create_toplevel(tk::Interp& tk, const std::string& path, const std::string& title,
                     const std::string& geometry, const char* background, bool resizable) {
  tk.call({"toplevel", path});
  tk.call({"wm", "title", path, title});
  tk.call({"wm", "geometry", path, geometry});
  tk.call({path, "configure", "-bg", background});
  if (!resizable) tk.call({"wm", "resizable", path, 0, 0});
}

namespace {

// Moves `window`, `w` x `h`, to the middle of the screen: x = W div 2 -
// w div 2, y = H div 2 - h div 2, rounding down.
void move_to_middle(tk::Interp& tk, const std::string& window, int w, int h) {
  int screen_w = std::stoi(tk.call({"winfo", "screenwidth", window}));
  int screen_h = std::stoi(tk.call({"winfo", "screenheight", window}));
  auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  int x = half(screen_w) - half(w);
  int y = half(screen_h) - half(h);
  tk.call({"wm", "geometry", window, concat({"+", std::to_string(x), "+", std::to_string(y)})});
}

}  // namespace

void center_window(tk::Interp& tk, const std::string& window) {
  tk.update_idletasks();
  move_to_middle(tk, window, std::stoi(tk.call({"winfo", "width", window})),
                 std::stoi(tk.call({"winfo", "height", window})));
}

bool center_window_by_size(tk::Interp& tk, const std::string& window, int width, int height) {
  const int screen_w = std::stoi(tk.call({"winfo", "screenwidth", window}));
  const int screen_h = std::stoi(tk.call({"winfo", "screenheight", window}));
  if (width <= 0 || height <= 0 || width > screen_w || height > screen_h) return false;
  move_to_middle(tk, window, width, height);
  return true;
}

namespace {

// Grows top-level `window`, now `width` x `height`, to the size its laid-out
// content requests wherever that is larger. Returns the new size, or nothing
// when the content fits.
std::optional<std::pair<int, int>> grow_to_content(tk::Interp& tk, const std::string& window,
                                                   int width, int height) {
  const int wanted_w = std::stoi(tk.call({"winfo", "reqwidth", window}));
  const int wanted_h = std::stoi(tk.call({"winfo", "reqheight", window}));
  if (wanted_w <= width && wanted_h <= height) return std::nullopt;
  width = std::max(width, wanted_w);
  height = std::max(height, wanted_h);
  tk.call({"wm", "geometry", window, std::to_string(width) + "x" + std::to_string(height)});
  return std::pair{width, height};
}

}  // namespace

bool fit_to_content(tk::Interp& tk, const std::string& window, bool recentre) {
  tk.update_idletasks();
  // The size the window was given, not its mapped size: an unmapped window
  // reports 1x1.
  std::string geometry = tk.call({"wm", "geometry", window});
  int width = 0, height = 0;
  if (std::sscanf(geometry.c_str(), "%dx%d", &width, &height) != 2) return false;
  if (!grow_to_content(tk, window, width, height)) return false;
  if (recentre) center_window(tk, window);
  return true;
}

bool fit_to_content_before_mapping(tk::Interp& tk, const std::string& window, int width, int height,
                                   bool recentre) {
  tk.update_idletasks();  // lays out the content; Tk maps the window later
  const auto grown = grow_to_content(tk, window, width, height);
  if (!grown) return false;
  if (recentre) center_window_by_size(tk, window, grown->first, grown->second);
  return true;
}

bool try_geometry(tk::Interp& tk, const std::string& window, const std::string& geometry) {
  try {
    tk.call({"wm", "geometry", window, geometry});
    return true;
  } catch (const tk::TclError&) {
    return false;
  }
}

bool place_at(tk::Interp& tk, const std::string& window, const std::string& size,
              const std::string& position) {
  auto place = parse_position(position);
  if (!place) return false;
  // The width the window will have: the one given, else its current one.
  std::string given = size.empty() ? tk.call({"wm", "geometry", window}) : size;
  int width = 0;
  if (std::sscanf(given.c_str(), "%dx", &width) != 1) return false;
  int screen_w = std::stoi(tk.call({"winfo", "screenwidth", window}));
  int screen_h = std::stoi(tk.call({"winfo", "screenheight", window}));
  if (!title_bar_on_screen(*place, width, screen_w, screen_h)) return false;
  return try_geometry(tk, window, size + "+" + position);
}

void record_position(tk::Interp& tk, WindowPositionManager* store, const std::string& key,
                     const std::string& window) {
  if (store == nullptr || !tk.exists(window)) return;
  // Where the window stands on the desktop. `wm geometry` alone reports
  // "+0+0" for a window that the window manager placed and nobody moved.
  std::string geometry;
  try {
    auto [x, y] = tk::outer_position(tk, window);
    geometry = concat({"+", format_position({x, y})});
  } catch (const tk::TclError&) {
    geometry = tk.call({"wm", "geometry", window});
  }
  store->save_position(key, geometry);
}

}  // namespace kd
