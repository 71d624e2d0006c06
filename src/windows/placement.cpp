#include "windows/placement.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "shell/strings.h"
#include "tk/desktop.h"

namespace kd {

namespace {

// The size a window of `wanted` gets in the work area of its screen, its
// frame included.
WindowSize fitted(tk::Interp& tk, const std::string& window, WindowSize wanted) {
  return fit_in_area(wanted, tk::frame_extents(tk, window), tk::work_area(tk, window));
}

std::string size_text(WindowSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Moves `window`, `width` x `height`, to the middle of its work area (see
// centre_in_area()).
void move_to_middle(tk::Interp& tk, const std::string& window, int width, int height) {
  ScreenPoint corner =
      centre_in_area({width, height}, tk::frame_extents(tk, window), tk::work_area(tk, window));
  tk.call({"wm", "geometry", window, concat({"+", format_position(corner)})});
}

}  // namespace

WindowSize create_toplevel(tk::Interp& tk, const std::string& path, const std::string& title,
                           const std::string& geometry, const char* background, bool resizable) {
  tk.call({"toplevel", path});
  tk.call({"wm", "title", path, title});
  WindowSize size;
  if (std::sscanf(geometry.c_str(), "%dx%d", &size.width, &size.height) == 2) {
    size = fitted(tk, path, size);
    tk.call({"wm", "geometry", path, size_text(size)});
  } else {
    tk.call({"wm", "geometry", path, geometry});
  }
  tk.call({path, "configure", "-bg", background});
  if (!resizable) tk.call({"wm", "resizable", path, 0, 0});
  return size;
}

void center_window(tk::Interp& tk, const std::string& window) {
  tk.update_idletasks();
  move_to_middle(tk, window, std::stoi(tk.call({"winfo", "width", window})),
                 std::stoi(tk.call({"winfo", "height", window})));
}

bool center_window_by_size(tk::Interp& tk, const std::string& window, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  WindowSize room = fitted(tk, window, {width, height});
  if (room.width < width || room.height < height) return false;
  move_to_middle(tk, window, width, height);
  return true;
}

namespace {

// Grows top-level `window`, now `width` x `height`, to the size its laid-out
// content requests wherever that is larger, as far as its work area allows.
// Returns the new size, or nothing when it keeps its size.
std::optional<std::pair<int, int>> grow_to_content(tk::Interp& tk, const std::string& window,
                                                   int width, int height) {
  const int wanted_w = std::stoi(tk.call({"winfo", "reqwidth", window}));
  const int wanted_h = std::stoi(tk.call({"winfo", "reqheight", window}));
  if (wanted_w <= width && wanted_h <= height) return std::nullopt;
  WindowSize grown = fitted(tk, window, {std::max(width, wanted_w), std::max(height, wanted_h)});
  if (grown.width <= width && grown.height <= height) return std::nullopt;
  grown.width = std::max(grown.width, width);
  grown.height = std::max(grown.height, height);
  tk.call({"wm", "geometry", window, size_text(grown)});
  return std::pair{grown.width, grown.height};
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
  // The size the window will have: the one given, else its current one.
  std::string given = size.empty() ? tk.call({"wm", "geometry", window}) : size;
  WindowSize wanted;
  if (std::sscanf(given.c_str(), "%dx%d", &wanted.width, &wanted.height) != 2) return false;
  int screen_w = std::stoi(tk.call({"winfo", "screenwidth", window}));
  int screen_h = std::stoi(tk.call({"winfo", "screenheight", window}));
  if (!title_bar_on_screen(*place, wanted.width, screen_w, screen_h)) return false;
  // A position that would push part of the window off its work area is
  // moved in, and a size larger than the area shrinks to it.
  const FrameExtents frame = tk::frame_extents(tk, window);
  const ScreenArea area = tk::work_area(tk, window);
  const WindowSize room = fit_in_area(wanted, frame, area);
  const ScreenPoint corner = keep_in_area(*place, room, frame, area);
  const std::string new_size =
      size.empty() && room.width == wanted.width && room.height == wanted.height ? ""
                                                                                 : size_text(room);
  return try_geometry(tk, window, concat({new_size, "+", format_position(corner)}));
}

void keep_in_work_area(tk::Interp& tk, const std::string& window) {
  if (!tk.exists(window) || tk.call({"winfo", "ismapped", window}) != "1") return;
  std::pair<int, int> outer;
  try {
    outer = tk::outer_position(tk, window);
  } catch (const tk::TclError&) {
    return;
  }
  const FrameExtents frame = tk::frame_extents(tk, window);
  const ScreenArea area = tk::work_area(tk, window);
  const WindowSize size{std::stoi(tk.call({"winfo", "width", window})),
                        std::stoi(tk.call({"winfo", "height", window}))};
  const WindowSize room = fit_in_area(size, frame, area);
  const ScreenPoint corner = keep_in_area({outer.first, outer.second}, room, frame, area);
  const bool resize = room.width != size.width || room.height != size.height;
  if (!resize && corner.x == outer.first && corner.y == outer.second) return;
  tk.call({"wm", "geometry", window,
           concat({resize ? size_text(room) : "", "+", format_position(corner)})});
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
