// Groups of widgets that more than one window builds the same way, each
// parametrised by what differs between those windows.
#pragma once

#include <string>
#include <vector>

#include "tk/interp.h"
#include "windows/look.h"

namespace kd {

// How a heading looks: its font and colour on its background.
struct HeadingLook {
  FontSpec font;
  const char* colour;
  const char* background;
};
// The heading of the light windows (main and progress).
inline constexpr HeadingLook LIGHT_HEADING{STYLE.font_title, STYLE.primary_color, STYLE.bg_color};

// Creates a frame in `window`, packed with `pack_options` (such as -pady),
// holding the label `text` in the heading's look, packed at the top. Returns
// the frame's path, so that a window can add lines below the heading.
std::string heading_frame(tk::Interp& tk, const std::string& window, const std::string& text,
                          const HeadingLook& look, const std::vector<tk::Word>& pack_options);

// How a labelled entry row looks.
struct EntryRowLook {
  const char* background;  // the row's and the label's
  FontSpec label_font;
  const char* label_colour;
  FontSpec entry_font;
  const char* relief;         // the entry's relief
  const char* border_colour;  // the entry's outline without the focus
  const char* focus_colour;   // the entry's outline with the focus
  int row_gap;                // the space above and below the row
  int label_gap;              // the space between the label and the entry
  int entry_inner_gap;        // the space above and below the text inside the entry
};

// Creates a row in `parent`, filling its width, of the label `label` above
// an entry that edits Tcl variable `variable`. Returns the entry's path.
std::string labelled_entry(tk::Interp& tk, const std::string& parent, const std::string& label,
                           const std::string& variable, const EntryRowLook& look);

}  // namespace kd
