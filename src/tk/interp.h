// The one Tcl/Tk interpreter of the program and the calls made through it.
//
// The interpreter belongs to the thread that created it (the GUI thread); no
// other thread may touch an Interp. Every command is passed to Tcl as a list
// of separate words, so no text is ever parsed as a script: a label reading
// "[exec rm x] $y {" shows exactly that. call() passes its words on
// unchanged; a text that Tk draws is shaped for right-to-left script at the
// call site, as one explicit step (Interp::drawn()).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

namespace kd::tk {

// A failure reported by Tcl or Tk, carrying the interpreter's message.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One word of a Tcl command: a text, a number, or a list of words.
class Word {
 public:
  Word(std::string_view text);
  Word(const char* text);
  Word(const std::string& text);
  Word(int value);
  Word(long value);
  Word(double value);
  // A Tcl list made of `items`, each one element.
  static Word list(const std::vector<Word>& items);

  Word(const Word& other);
  Word& operator=(const Word& other);
  ~Word();

  Tcl_Obj* obj() const { return obj_; }

 private:
  friend class Interp;
  explicit Word(Tcl_Obj* obj);
  Tcl_Obj* obj_;
};

// Arguments of a C++ callback, as UTF-8 texts (the command name excluded).
using Args = std::vector<std::string>;
using Callback = std::function<void(const Args&)>;
using Answer = std::function<std::string(const Args&)>;

class Interp {
 public:
  // Creates the interpreter and initialises Tk. Throws TclError when there is
  // no display. The root window "." is withdrawn (windows are top-levels of
  // their own) and the `send` command is removed: it would let any client of
  // the display run code in this program.
  Interp();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const { return interp_; }

  // Runs one command made of `words` and returns its result. Throws TclError
  // with the interpreter's message when the command fails.
  //
  // Every word reaches Tcl exactly as given: call() neither shapes nor
  // measures. Tk draws right-to-left script correctly only in visual order,
  // so a text that Tk draws (the value of a -text or -label option, the
  // message of a dialog) is made by drawn() at the call site, e.g.
  //   tk.call({label, "configure", "-text", tk.drawn(tr("title"))});
  // A text that Tk stores but does not draw as given (a window title, which
  // the window manager draws; a variable; a text widget's content) stays in
  // its logical order.
  std::string call(const std::vector<Word>& words);

  // `text` in the form Tk draws as given, for a widget that does not wrap
  // it: each line in visual order with joined letters when it holds
  // right-to-left script (see tk/shaping.h), unchanged otherwise. The value
  // of the option that draws it (see call()). Shaping a text twice changes
  // it again, so a drawn text is not drawn() again. Needs no interpreter.
  static Word drawn(std::string_view text);

  // The same for a widget that wraps `text` at `wrap_length` pixels (its
  // -wraplength; 0 or less: it does not wrap) in `font` (a font name or
  // description, as its -font): Tk breaks the lines of the text it is given,
  // so each line is first broken where Tk would break it, measuring with
  // `font measure`, and each part is then put in visual order on a line of
  // its own. Measures only a text that holds right-to-left script.
  Word drawn(std::string_view text, const Word& font, int wrap_length);

  // `distance` (a Tk screen distance such as 280, "2c" or "3i") in whole
  // pixels of the display.
  int pixels(const Word& distance);

  // True when the window `path` exists.
  bool exists(const std::string& path);

  // A new, unused window path below `parent` ("." for a top level), made of
  // `stem` and a counter: paths are never reused within a process.
  std::string new_path(const std::string& parent, std::string_view stem);

  // A new Tcl global variable name, never reused.
  std::string new_variable();
  // Reads or writes a Tcl global variable as text.
  std::string get_variable(const std::string& name);
  void set_variable(const std::string& name, std::string_view value);

  // Registers `callback` as a new Tcl command and returns its name. The
  // command is removed when the window `owner` is destroyed. Exceptions of the
  // callback become Tcl errors of the command. Throws when `owner` does not
  // exist.
  std::string command(const std::string& owner, Callback callback);
  // The same for a callback whose text is the command's result, for Tk's
  // callbacks that take one (a selection handler).
  std::string command_with_result(const std::string& owner, Answer answer);

  // Calls `on_destroyed` once, when the window `owner` is destroyed.
  void on_destroy(const std::string& owner, std::function<void()> on_destroyed);

  // Runs the event loop until `done` returns true or no main window is left.
  // `done` is checked before every event.
  void wait_until(const std::function<bool()>& done);

  // Handles one pending event, if any, without waiting.
  bool do_one_event();

  // Redraws what is pending without running other handlers.
  void update_idletasks();

 private:
  struct Owner;
  std::string add_command(const std::string& owner, Callback callback, Answer answer);
  Owner& owner_of(const std::string& path);
  static void destroyed(Owner* owner);
  friend struct InterpAccess;

  Tcl_Interp* interp_ = nullptr;
  std::map<std::string, std::unique_ptr<Owner>> owners_;
  unsigned long counter_ = 0;
};

}  // namespace kd::tk
