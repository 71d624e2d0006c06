// What every window of one start-up shares.
#pragma once

#include <memory>
#include <string>

#include "shell/positions.h"
#include "tk/dialogs.h"
#include "tk/interp.h"

namespace kd {

struct AppContext {
  tk::Interp& tk;
  tk::Dialogs& dialogs;
  // The position store of the current start-up; null until the start-up has
  // created it (the settings window opened by the start-up checks records no
  // position).
  std::shared_ptr<WindowPositionManager> positions;
};

// Records the position of `window` under `key` in `store` when the store
// exists and the window still does.
void record_position(tk::Interp& tk, WindowPositionManager* store, const std::string& key,
                     const std::string& window);

// Applies the stored position of `key` to `window` as `size` followed by "+"
// and the position text ("" keeps the size). Returns false when nothing is
// stored or the toolkit rejects the stored text.
bool apply_position(AppContext& ctx, const std::string& key, const std::string& window,
                    const std::string& size);

}  // namespace kd
