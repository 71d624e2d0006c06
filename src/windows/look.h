// The shared look of the light windows: the palette STYLE, the flat
// StyledButton, fonts and centring.
#pragma once

#include <string>
#include <vector>

#include "tk/interp.h"

namespace kd {

// A font as (family, size, bold).
struct FontSpec {
  const char* family;
  int size;
  bool bold = false;
};

// The palette of the main and progress windows.
struct Style {
  const char* bg_color = "#f5f5f5";
  const char* primary_color = "#4a6fa5";
  const char* secondary_color = "#6c757d";
  const char* text_color = "#333333";
  const char* light_text = "#6c757d";
  FontSpec font_large{"Segoe UI", 12};
  FontSpec font_medium{"Segoe UI", 10};
  FontSpec font_small{"Segoe UI", 9};
  FontSpec font_title{"Segoe UI", 14, true};
};
inline constexpr Style STYLE{};

// The colour of a StyledButton under the pointer and while pressed.
inline constexpr const char* BUTTON_HOVER_COLOR = "#3a5a80";

// The font as a Tcl font description, in the family that resolve_fonts()
// chose for spec.family.
tk::Word font(const FontSpec& spec);

// Decides once per process which installed family draws each family the
// look names ("Segoe UI" for the light windows, "Consolas" for the result
// window): the family itself where it is installed, else the installed
// stand-in for its role (choose_family) measured on this display. Before it
// has run, font() names the families as written. Each call also keeps the
// light windows' fonts loaded in `tk` (tk::keep_fonts_loaded), so that
// opening a window does not load them again.
void resolve_fonts(tk::Interp& tk);

// The family that font() uses for `family`.
std::string resolved_family(const std::string& family);

// Two paddings (before, after) as one Tcl value, e.g. {20 15}.
tk::Word pad(int before, int after);

// The name of a 16-pixel picture of a rising chart, made on first use, that
// the chart's button and menu entry show before their text. Tk 8.6 on X11
// cannot draw a character beyond the Basic Multilingual Plane such as the
// chart emoji: it draws an empty box instead.
std::string chart_icon(tk::Interp& tk);

// A flat button with white text that turns BUTTON_HOVER_COLOR under the
// pointer and returns to its resting colour when the pointer leaves.
class StyledButton {
 public:
  // Creates button `path` with `options` (such as -text and -command), then
  // gives it the flat look. The resting colour is `background`, or
  // STYLE.primary_color when it is empty.
  StyledButton(tk::Interp& tk, const std::string& path, const std::vector<tk::Word>& options,
               const std::string& background = "");

  const std::string& path() const { return path_; }
  const std::string& resting_color() const { return resting_; }

 private:
  std::string path_;
  std::string resting_;
};

// Moves top-level `window` (size unchanged) to the middle of the screen:
// x = W div 2 - w div 2, y = H div 2 - h div 2.
void center_window(tk::Interp& tk, const std::string& window);

// Moves top-level `window`, which will be `width` x `height`, to the middle
// of the screen as center_window() would, without mapping it first: saves
// the wait for the window manager to map and measure a new window. Returns
// false and moves nothing when that size does not fit on the screen (the
// window manager may then make it smaller).
bool center_window_by_size(tk::Interp& tk, const std::string& window, int width, int height);

// Lets `window` take the size its content requests wherever that is larger
// than its current size, so that no control is pushed out and no text is
// cut; a window whose content fits keeps its size. A window that grows is
// centred again when `recentre` is set. Returns whether it grew.
bool fit_to_content(tk::Interp& tk, const std::string& window, bool recentre);

// The same for a top-level `window` that Tk has not mapped yet and that was
// given `width` x `height` (Tk reports no size for it before it is mapped),
// without mapping it: called from an idle handler, before Tk maps a new
// window. A window that grows is centred by its new size when `recentre`.
bool fit_to_content_before_mapping(tk::Interp& tk, const std::string& window, int width, int height,
                                   bool recentre);

// Creates top-level window `path` with its title, geometry, background and
// (non-)resizability.
void create_toplevel(tk::Interp& tk, const std::string& path, const std::string& title,
                     const std::string& geometry, const char* background, bool resizable);

// Sets the geometry of `window` to `geometry`. A geometry that the toolkit
// rejects (a hand-edited position file) is ignored; returns whether it was
// taken.
bool try_geometry(tk::Interp& tk, const std::string& window, const std::string& geometry);

// Places `window` at the stored position text `position` ("412+118",
// "-8+0"), with `size` ("380x580", or "" to keep the size) in front. A
// position the toolkit rejects, or one that would put the window's title bar
// off the screen, is ignored. Returns whether the window was placed.
bool place_at(tk::Interp& tk, const std::string& window, const std::string& size,
              const std::string& position);

}  // namespace kd
