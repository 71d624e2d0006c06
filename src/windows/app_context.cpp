#include "windows/app_context.h"

#include "windows/look.h"

namespace kd {

void record_position(tk::Interp& tk, WindowPositionManager* store, const std::string& key,
                     const std::string& window) {
  if (store == nullptr || !tk.exists(window)) return;
  store->save_position(key, tk.call({"wm", "geometry", window}));
}

bool apply_position(AppContext& ctx, const std::string& key, const std::string& window,
                    const std::string& size) {
  if (!ctx.positions) return false;
  auto position = ctx.positions->get_position(key);
  if (!position) return false;
  return try_geometry(ctx.tk, window, size + "+" + *position);
}

}  // namespace kd
