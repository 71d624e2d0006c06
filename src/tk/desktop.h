// What the desktop under the program offers: its font families, whether one
// covers a language, the width a text takes, fonts kept loaded, and where
// the window manager has put a window.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shell/positions.h"
#include "tk/interp.h"

namespace kd::tk {

// The font families installed on the display.
std::vector<std::string> font_families(Interp& tk);

// Whether an installed font covers the script of interface language `code`
// ("zh", "ar", ...; Chinese counts as simplified Chinese), by fontconfig's
// own account of the characters each language needs: without such a font
// every text in that language is drawn as boxes. Needs no display; asks
// fontconfig's current configuration (FONTCONFIG_FILE and the caches), which
// takes a few milliseconds. True when fontconfig cannot be asked, so that
// no language is refused for want of an answer.
bool installed_font_covers(const std::string& code);

// The widths in pixels of `texts` drawn in `family` at `size` points, as
// `font measure` gives them. The font is loaded once for all the texts (each
// load is fontconfig's matching and sorting of every installed font) and let
// go of afterwards.
std::vector<int> measure_texts(Interp& tk, const std::string& family, int size,
                               const std::vector<std::string>& texts);

// Keeps `fonts`, and the fonts that the widgets of every window start from
// (TkDefaultFont, TkTextFont for entries and TkMenuFont for the language
// menu), loaded for as long as the interpreter lives. Tk frees a font when
// the last widget using it goes, and a widget takes its class's default font
// before the -font it is given: with nothing else holding that default, every
// label made with a font of its own loads and frees TkDefaultFont again
// (fontconfig's matching, about 0.4 ms), and a window's own fonts are loaded
// again each time it opens. A font already kept costs nothing; a window
// passes its own fonts (and the defaults of its other widgets, such as
// TkFixedFont for a text widget) when it first opens, so that nothing is
// loaded for a window that never opens. The fonts are let go of when the
// root window is destroyed.
void keep_fonts_loaded(Interp& tk, const std::vector<Word>& fonts);

// The root coordinates of the outer edge of top-level `window`: of the frame
// the window manager has put around it, or of the window itself when there
// is none. Giving these back to `wm geometry +x+y` puts the window where it
// stands now. Throws TclError when `window` is not a mapped top-level.
std::pair<int, int> outer_position(Interp& tk, const std::string& window);

// The work area of the screen that `window` is on: the part the window
// manager leaves to windows (_NET_WORKAREA of the current desktop, without
// panels and docks), or the whole screen when no window manager names one.
ScreenArea work_area(Interp& tk, const std::string& window);

// The frame that the window manager puts around top-level `window`
// (_NET_FRAME_EXTENTS). Before the window manager has framed the window, a
// guess on the large side: on each side the larger of a common frame (a
// title bar of 32 pixels, sides of 4 and a bottom of 6) and the frame the
// window manager last gave any window of the program, so that a window
// sized and placed before it is mapped leaves room for its frame.
FrameExtents frame_extents(Interp& tk, const std::string& window);

}  // namespace kd::tk
