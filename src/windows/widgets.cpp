/*
 * Builds groups of Tk widgets by issuing Tcl commands through the interpreter. Each function
 * creates and packs an outer frame, puts its children inside, and returns the path a caller needs
 * for further work. A child's path is asked for with its parent's path, so the frame has to be
 * made before what it holds.
 */
#include "windows/widgets.h"

namespace kd {

std::string heading_frame(tk::Interp& tk, const std::string& window, const std::string& text,
                          const HeadingLook& look, const std::vector<tk::Word>& pack_options) {
  std::string frame = tk.new_path(window, "title");
  tk.call({"frame", frame, "-bg", look.background});
  std::vector<tk::Word> pack = {"pack", frame};
  // The caller's options follow the frame's path, so they become trailing arguments of this one
  // pack command; an empty list leaves Tk's default packing.
  pack.insert(pack.end(), pack_options.begin(), pack_options.end());
  tk.call(pack);
  std::string heading = tk.new_path(frame, "heading");
  tk.call({"label", heading, "-text", tk.drawn(text), "-font", font(look.font), "-fg", look.colour,
           "-bg", look.background});
  tk.call({"pack", heading});
  return frame;
}

std::string labelled_entry(tk::Interp& tk, const std::string& parent, const std::string& label,
                           const std::string& variable, const EntryRowLook& look) {
  std::string row = tk.new_path(parent, "row");
  tk.call({"frame", row, "-bg", look.background});
  tk.call({"pack", row, "-fill", "x", "-pady", look.row_gap});
  std::string text = tk.new_path(row, "label");
  tk.call({"label", text, "-text", tk.drawn(label), "-font", font(look.label_font), "-fg",
           look.label_colour, "-bg", look.background, "-anchor", "w"});
  tk.call({"pack", text, "-fill", "x", "-pady", pad(0, look.label_gap)});
  std::string entry = tk.new_path(row, "entry");
  // The entry and the Tcl variable stay in step both ways, so setting the variable fills the field
  // and typing changes the variable. The highlight ring is one pixel wide in both states, so
  // gaining the focus changes its colour without moving the layout.
  tk.call({"entry", entry, "-textvariable", variable, "-font", font(look.entry_font), "-relief",
           look.relief, "-bd", 1, "-highlightthickness", 1, "-highlightbackground",
           look.border_colour, "-highlightcolor", look.focus_colour});
  tk.call({"pack", entry, "-fill", "x", "-pady", 2, "-ipady", look.entry_inner_gap});
  return entry;
}

}  // namespace kd
