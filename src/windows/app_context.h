// What every window of one start-up shares.
#pragma once

#include <memory>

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

}  // namespace kd
