// Right-to-left text as Tk on X11 must be handed it. Tk 8.6 draws every
// character in its isolated form and from left to right, so a text holding
// Arabic or Hebrew is drawn right only when it is given in visual order with
// its letters already joined.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kd::tk {

// True when `text` holds a character of a right-to-left script (Hebrew,
// Arabic, Syriac, Thaana, N'Ko and their presentation forms).
bool has_right_to_left(std::string_view text);

// `text` (UTF-8) as it is to be drawn: each line on its own, Arabic letters
// replaced by their joined presentation forms and the line put in visual
// order by the Unicode bidirectional algorithm (GNU FriBidi), so Latin runs
// and digits keep their own order. A text without right-to-left characters
// is returned unchanged. Line breaks stay where they are. In a line that
// reads from right to left, each left-to-right run (a file name, address,
// number with its unit or bracketed Latin text) is isolated first, so it
// reads as typed. Directional isolate marks (see isolated) order the text
// but are not in the result.
std::string visual_text(std::string_view text);

// Like visual_text(), for a text that Tk wraps at `width` pixels (a label's
// -wraplength). Tk wraps the text it is given, and a right-to-left line
// given in visual order would wrap with its end on the first line; so each
// line is first broken where Tk's word wrapping would break it (after the
// last space that lets the line fit, within a word only when the word alone
// is too wide), and each part is then put in visual order on a line of its
// own. `width_of` gives the drawn width in pixels of a text in visual order;
// a `width` of 0 does not wrap (and `width_of` is not called).
// A text without right-to-left characters is returned unchanged.
std::string visual_text_wrapped(std::string_view text, int width,
                                const std::function<int(const std::string&)>& width_of);

// The number of lines that Tk draws `text` in when it wraps it at `width`
// pixels (0: each line of the text is one), breaking where
// visual_text_wrapped() breaks; `width_of` as there. An empty text is one
// line.
int wrapped_line_count(std::string_view text, int width,
                       const std::function<int(const std::string&)>& width_of);

// `text`, in logical order, cut so that wrapped at `width` pixels it takes
// at most `max_lines` lines: `text` itself when it fits; otherwise its
// beginning up to the last line that fits, that line shortened where needed
// and ended with an ellipsis ("…") so that it still fits. A `max_lines` of
// 0 or less gives "". Each line of the cut text breaks where it broke in
// `text`, so a right-to-left paragraph keeps its direction.
std::string cut_to_lines(std::string_view text, int width, int max_lines,
                         const std::function<int(const std::string&)>& width_of);

// True when the first strongly directed character of `line` belongs to a
// right-to-left script: the line is a right-to-left paragraph.
bool reads_right_to_left(std::string_view line);

// A piece of text and the name of the tag it is drawn with.
struct TaggedText {
  std::string text;
  std::string tag;
};

// One line (no line break) made of tagged pieces, as it is to be drawn in
// lines at most `width` pixels wide (0: one line): the lines that
// visual_text_wrapped() makes, each as tagged pieces in visual order, every
// character keeping the tag of the piece it came from.
std::vector<std::vector<TaggedText>> visual_lines(
    const std::vector<TaggedText>& line, int width,
    const std::function<int(const std::string&)>& width_of);

// `text` as one left-to-right unit: between LEFT-TO-RIGHT ISOLATE (U+2066)
// and POP DIRECTIONAL ISOLATE (U+2069), with each right-to-left run inside
// between RIGHT-TO-LEFT ISOLATE (U+2067) and PDI. Inside a text that
// visual_text shapes, a file name or a time between separators is ordered
// as typed, even a name with an Arabic word inside ("BTC_100أسطر_2026.csv"),
// whose digits after the word would otherwise join the run before it.
// visual_text drops the marks, which a font without them would show as
// boxes; a text without right-to-left script is not shaped and keeps them,
// so use this only in one that holds such script.
//
// visual_text isolates the left-to-right runs of a right-to-left line by
// itself (a Latin stretch from its first to its last letter, digit or
// paired bracket); this is for parts that must stay whole around a
// right-to-left word of their own, or next to separators.
std::string isolated(std::string_view text);

}  // namespace kd::tk
