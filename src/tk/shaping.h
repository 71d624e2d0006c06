// Right-to-left text as Tk on X11 must be handed it. Tk 8.6 draws every
// character in its isolated form and from left to right, so a text holding
// Arabic or Hebrew is drawn right only when it is given in visual order with
// its letters already joined.
#pragma once

#include <string>
#include <string_view>

namespace kd::tk {

// True when `text` holds a character of a right-to-left script (Hebrew,
// Arabic, Syriac, Thaana, N'Ko and their presentation forms).
bool has_right_to_left(std::string_view text);

// `text` (UTF-8) as it is to be drawn: each line on its own, Arabic letters
// replaced by their joined presentation forms and the line put in visual
// order by the Unicode bidirectional algorithm (GNU FriBidi), so Latin runs
// and digits keep their own order. A text without right-to-left characters
// is returned unchanged. Line breaks stay where they are. Directional
// isolate marks (see isolated) order the text but are not in the result.
std::string visual_text(std::string_view text);

// `text` between FIRST STRONG ISOLATE (U+2068) and POP DIRECTIONAL ISOLATE
// (U+2069). Inside a text that visual_text shapes, the part is ordered as one
// unit in its own direction: a Latin file name or a time between separators
// is not reordered around them. visual_text drops the marks, which a font
// without them would show as boxes; a text without right-to-left script is
// not shaped and keeps them, so use this only in one that holds such script.
std::string isolated(std::string_view text);

}  // namespace kd::tk
