// Colours kept allocated for as long as a window lives.
#pragma once

#include <string>
#include <vector>

#include "tk/interp.h"

namespace kd::tk {

// Allocates `colours` (Tk colour names, "#rrggbb") for `window` and keeps
// them until the window is destroyed. Tk frees a colour of the X server
// once nothing uses it any more and asks the server for it again (a round
// trip) when it is next used: a canvas that deletes all its items and draws
// them again would wait for the server once per colour at every drawing.
// Throws TclError for a name that is not a colour or a window that does
// not exist.
void hold_colours(Interp& tk, const std::string& window, const std::vector<std::string>& colours);

}  // namespace kd::tk
