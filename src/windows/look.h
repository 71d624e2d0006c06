// The shared look of the windows: the light windows' palette STYLE, the
// fonts, the flat StyledButton, the chart icon and paddings. Where a window
// stands and how large it is belongs to windows/placement.h.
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

// Makes the fonts `specs` ready to draw with. The first time the look names
// a family ("Segoe UI" for the light windows, "Consolas" for the result and
// chart windows), decides once per process which installed family draws it:
// the family itself where it is installed, else the installed stand-in for
// its role (choose_family) measured on this display. Then keeps the fonts
// loaded in `tk` (tk::keep_fonts_loaded), so that opening a window again
// does not load them again. Each window calls it with its own fonts when it
// builds, so the fonts of a window that never opens are never loaded. Before
// a family has been decided, font() names it as written.
void use_fonts(tk::Interp& tk, const std::vector<FontSpec>& specs);

// use_fonts() with the main window's fonts: what the program needs first.
void resolve_fonts(tk::Interp& tk);

// The family that font() uses for `family`.
std::string resolved_family(const std::string& family);

// `pixels`, a length meant for an ordinary screen, in pixels of this
// display: multiplied by display_scale() of Tk's scaling and rounded.
int scaled(tk::Interp& tk, int pixels);

// Two paddings (before, after) as one Tcl value, e.g. {20 15}.
tk::Word pad(int before, int after);

// The name of a 16-pixel picture of a rising chart (scaled() to this
// display, in whole multiples), made on first use, that the chart's button
// and menu entry show before their text. Tk 8.6 on X11
// cannot draw a character beyond the Basic Multilingual Plane such as the
// chart emoji: it draws an empty box instead.
std::string chart_icon(tk::Interp& tk);

// The ring that shows which button has the keyboard's focus.
inline constexpr const char* FOCUS_RING_COLOR = "#212529";

// Gives radio button or check box `button` an indicator as large as the
// display's density asks for: Tk draws its own at the same few pixels on
// every screen. On an ordinary screen (display_scale() of 1) the button keeps
// Tk's indicator; on a denser one it shows a drawn circle (`radio`) or box,
// filled while chosen, on the button's background.
void scale_indicator(tk::Interp& tk, const std::string& button, bool radio);

// A flat button with white text that turns BUTTON_HOVER_COLOR under the
// pointer and returns to its resting colour when the pointer leaves. A ring
// of FOCUS_RING_COLOR around it shows the keyboard's focus; without the
// focus the ring takes the light windows' background.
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

}  // namespace kd
