/*
 * Shows Tk's modal message boxes and file chooser by building a Tcl command as a list of words and
 * handing back its string result. The message methods differ in icon and button set and share one
 * helper, which also prepares the text. The file chooser builds its own command, but likewise runs
 * pending idle work before it looks up the parent.
 */
#include "tk/dialogs.h"

#include "tk/desktop.h"
#include "tk/interp.h"

namespace kd::tk {

Word drawn_message(Interp& tk, std::string_view message) {
  // The width is converted for the display: at 96 pixels to the inch, 3i gives 288.
  return tk.drawn(message, "TkCaptionFont", tk.pixels("3i"));
}

std::string TkDialogs::show(const std::string& parent, const std::string& title,
                            const std::string& message, const char* icon, const char* type) {
  // The box's message is drawn in TkCaptionFont: kept from the first box on.
  keep_fonts_loaded(tk_, {"TkCaptionFont"});
  std::vector<Word> words = {
      "tk_messageBox", "-title", title,   "-message", drawn_message(tk_, message),
      "-icon",         icon,     "-type", type};
  // Map pending windows first, so the dialog opens above its parent.
  tk_.update_idletasks();
  // Tk raises an error for a -parent that names no window, so the option is left out then. Checked
  // after the idle work, which may itself destroy windows.
  if (!parent.empty() && tk_.exists(parent)) {
    words.push_back("-parent");
    words.push_back(parent);
  }
  return tk_.call(words);
}

bool TkDialogs::ask_yes_no(const std::string& parent, const std::string& title,
                           const std::string& message) {
  // The result is the pressed button's symbolic name, not its translated label, so this holds in
  // every interface language.
  return show(parent, title, message, "question", "yesno") == "yes";
}

void TkDialogs::show_info(const std::string& parent, const std::string& title,
                          const std::string& message) {
  show(parent, title, message, "info", "ok");
}

void TkDialogs::show_warning(const std::string& parent, const std::string& title,
                             const std::string& message) {
  show(parent, title, message, "warning", "ok");
}

void TkDialogs::show_error(const std::string& parent, const std::string& title,
                           const std::string& message) {
  show(parent, title, message, "error", "ok");
}

std::string TkDialogs::choose_csv_file(const std::string& parent, const std::string& title,
                                       const std::string& folder) {
  // -filetypes takes a list of types, each itself a list of label and extension, hence the nested
  // lists even for one type.
  std::vector<Word> words = {"tk_getOpenFile",
                             "-title",
                             title,
                             "-initialdir",
                             folder,
                             "-filetypes",
                             Word::list({Word::list({"CSV", ".csv"})})};
  tk_.update_idletasks();
  if (!parent.empty() && tk_.exists(parent)) {
    words.push_back("-parent");
    words.push_back(parent);
  }
  return tk_.call(words);
}

}  // namespace kd::tk
