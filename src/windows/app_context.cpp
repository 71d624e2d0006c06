#include "windows/app_context.h"

#include "shell/strings.h"
#include "tk/desktop.h"
#include "windows/look.h"

namespace kd {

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

bool apply_position(AppContext& ctx, const std::string& key, const std::string& window,
                    const std::string& size) {
  if (!ctx.positions) return false;
  auto position = ctx.positions->get_position(key);
  if (!position) return false;
  return place_at(ctx.tk, window, size, *position);
}

}  // namespace kd
