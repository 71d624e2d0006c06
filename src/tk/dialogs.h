// The standard modal message boxes, behind an interface so that tests can
// script the answers and read what was shown.
#pragma once

#include <string>
#include <string_view>

#include "tk/interp.h"

namespace kd::tk {

// `message` as the -message of a tk_messageBox draws it (Interp::drawn):
// the box wraps its message at three inches in TkCaptionFont, so a
// right-to-left text is broken into lines there before each line is put in
// visual order. (A -detail would wrap at the same width in TkDefaultFont.)
Word drawn_message(Interp& tk, std::string_view message);

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A question with Yes and No; true for Yes.
  virtual bool ask_yes_no(const std::string& parent, const std::string& title,
                          const std::string& message) = 0;
  virtual void show_info(const std::string& parent, const std::string& title,
                         const std::string& message) = 0;
  virtual void show_warning(const std::string& parent, const std::string& title,
                            const std::string& message) = 0;
  virtual void show_error(const std::string& parent, const std::string& title,
                          const std::string& message) = 0;
  // Lets the user pick an existing CSV file ("*.csv"), starting in `folder`.
  // Returns its path, or "" when the user cancelled.
  virtual std::string choose_csv_file(const std::string& parent, const std::string& title,
                                      const std::string& folder) = 0;
};

// The toolkit's own message boxes (tk_messageBox), placed over `parent` when
// that window exists.
class TkDialogs : public Dialogs {
 public:
  explicit TkDialogs(Interp& tk) : tk_(tk) {}
  bool ask_yes_no(const std::string& parent, const std::string& title,
                  const std::string& message) override;
  void show_info(const std::string& parent, const std::string& title,
                 const std::string& message) override;
  void show_warning(const std::string& parent, const std::string& title,
                    const std::string& message) override;
  void show_error(const std::string& parent, const std::string& title,
                  const std::string& message) override;
  // The toolkit's own file chooser (tk_getOpenFile).
  std::string choose_csv_file(const std::string& parent, const std::string& title,
                              const std::string& folder) override;

 private:
  std::string show(const std::string& parent, const std::string& title, const std::string& message,
                   const char* icon, const char* type);
  Interp& tk_;
};

}  // namespace kd::tk
