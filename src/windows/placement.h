// Where a top-level window stands and how large it is: creating it with
// its size, centring it, growing it to its content, and placing it at, or
// recording it under, a key of the position store.
#pragma once

#include <string>

#include "shell/positions.h"
#include "tk/interp.h"

namespace kd {

// Creates top-level window `path` with its title, geometry, background and
// (non-)resizability. A size ("500x630") is cut down to what fits in the work
// area of the screen with the window manager's frame around it (see
// fit_in_area()); returns the size given, or 0x0 when `geometry` names none.
WindowSize create_toplevel(tk::Interp& tk, const std::string& path, const std::string& title,
                           const std::string& geometry, const char* background, bool resizable);

// Moves top-level `window` (size unchanged) to the middle of the work area
// of its screen (the whole screen when the window manager names none): x =
// X + W div 2 - w div 2, y = Y + H div 2 - h div 2, moved in where its frame
// would leave the area (centre_in_area()).
void center_window(tk::Interp& tk, const std::string& window);

// Moves top-level `window`, which will be `width` x `height`, to the middle
// of the screen as center_window() would, without mapping it first: saves
// the wait for the window manager to map and measure a new window. Returns
// false and moves nothing when that size does not fit in the work area with
// its frame.
bool center_window_by_size(tk::Interp& tk, const std::string& window, int width, int height);

// Lets `window` take the size its content requests wherever that is larger
// than its current size, so that no control is pushed out and no text is
// cut, though never beyond the work area with its frame (its content then
// scrolls or compacts); a window whose content fits keeps its size. A window that grows is
// centred again when `recentre` is set. Returns whether it grew.
bool fit_to_content(tk::Interp& tk, const std::string& window, bool recentre);

// Sets the geometry of `window` to `geometry`. A geometry that the toolkit
// rejects (a hand-edited position file) is ignored; returns whether it was
// taken.
bool try_geometry(tk::Interp& tk, const std::string& window, const std::string& geometry);

// Places `window` at the stored position text `position` ("412+118",
// "-8+0"), with `size` ("380x580", or "" to keep the size) in front. A
// position the toolkit rejects, or one that would put the window's title bar
// off the screen, is ignored. A position that would push part of the window
// off the work area is moved in (keep_in_area()), and a size larger than the
// area shrinks to it. Returns whether the window was placed.
bool place_at(tk::Interp& tk, const std::string& window, const std::string& size,
              const std::string& position);

// Moves and shrinks mapped top-level `window`, frame included, into the work
// area of its screen wherever it reaches beyond it; once it is mapped, the
// frame the window manager really gave it is known. Does nothing to an
// unmapped window or one that lies inside.
void keep_in_work_area(tk::Interp& tk, const std::string& window);

// Records the position of `window` under `key` in `store` when the store
// exists and the window still does.
void record_position(tk::Interp& tk, WindowPositionManager* store, const std::string& key,
                     const std::string& window);

}  // namespace kd
