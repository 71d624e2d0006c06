// Helpers of the GUI tests: the shared interpreter, scripted dialogs, widget
// look-ups and a way to act while the code under test runs the event loop.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "tk/dialogs.h"
#include "tk/interp.h"
#include "windows/app_context.h"

namespace kd::test {

// The one interpreter of the test process (made in main()).
tk::Interp& interp();

struct ShownDialog {
  std::string kind;  // "question", "info", "warning" or "error"
  std::string title;
  std::string message;
  std::string parent;  // the window the dialog was shown for
};

// Dialogs that answer from a script and record what was shown.
class ScriptedDialogs : public tk::Dialogs {
 public:
  std::deque<bool> answers;  // answers to questions, in order; No when empty
  std::vector<ShownDialog> shown;

  bool ask_yes_no(const std::string& parent, const std::string& title,
                  const std::string& message) override {
    shown.push_back({"question", title, message, parent});
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void show_info(const std::string& parent, const std::string& title,
                 const std::string& message) override {
    shown.push_back({"info", title, message, parent});
  }
  void show_warning(const std::string& parent, const std::string& title,
                    const std::string& message) override {
    shown.push_back({"warning", title, message, parent});
  }
  void show_error(const std::string& parent, const std::string& title,
                  const std::string& message) override {
    shown.push_back({"error", title, message, parent});
  }
  // The file chooser answers with `chosen_file` ("" as a cancel) and records
  // its title and folder as a "file" dialog.
  std::string chosen_file;
  std::string choose_csv_file(const std::string& parent, const std::string& title,
                              const std::string& folder) override {
    shown.push_back({"file", title, folder, parent});
    return chosen_file;
  }
};

// Steps that run one after another from the event loop while the code under
// test waits in it. Each step is tried every few milliseconds until it
// returns true. Steps left when the object is destroyed are dropped.
class Steps {
 public:
  explicit Steps(std::vector<std::function<bool()>> steps);
  ~Steps();
  bool finished() const { return next_ >= steps_.size(); }

 private:
  void tick();
  std::vector<std::function<bool()>> steps_;
  std::size_t next_ = 0;
  std::string command_;
  std::string timer_;
  bool alive_ = true;
};

// A test of one window: a fresh working folder (the current one while the
// test runs), scripted dialogs, a context and a parent top-level window.
// Afterwards the language is Chinese again and every window is gone.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Gives the context a position store on an empty "positions.json".
  void use_position_store();

  ScopedWorkDir dir_;
  ScriptedDialogs dialogs_;
  AppContext ctx_{interp(), dialogs_, nullptr};
  std::string parent_;
};

// Runs the event loop until `done` or `timeout_ms` passes; returns `done()`.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000);
// Handles everything pending, idle tasks included.
void settle();
// Waits two display frames, then does what settle() does: a window that
// redraws at the display's pace shows by then what a user would see.
void settle_frames();

// Sets the language back to Chinese and destroys every window: what each
// test leaves behind for the next one in this process.
void close_all_windows();
// The elements of a Tcl list whose elements hold no spaces or braces, such
// as window paths and canvas item ids.
std::vector<std::string> plain_list(const std::string& list);
// All descendants of `root` (depth first, `root` excluded).
std::vector<std::string> descendants(const std::string& root);
// Gives `menu` the entries it has when posted: runs its -postcommand, as Tk
// does before posting it.
void fill_as_posted(const std::string& menu);
// The first descendant of `root` of Tk class `cls` whose option `-text` is
// `text` (any text when empty); "" when none. A menu is returned with the
// entries it has when posted (fill_as_posted).
std::string find_widget(const std::string& root, const std::string& cls,
                        const std::string& text = "");
// The top-level window whose title is `title`; "" when none.
std::string find_toplevel(const std::string& title);
// A widget option, e.g. cget(".b", "-bg").
std::string cget(const std::string& widget, const std::string& option);
// A font as Tk reports it (`cget -font`): the family that stands in for
// `family` on this display, the size and "bold" when `bold`.
std::string font_text(const std::string& family, int size, bool bold = false);
// The root coordinates of `window`'s outer corner (its window manager
// frame's, when it has one): what centring and stored positions refer to.
std::pair<int, int> outer_corner(const std::string& window);
// Runs the window manager's close action of `window`.
void close_by_title_bar(const std::string& window);
// Sends a synthetic event, e.g. generate(".b", "<Enter>").
void generate(const std::string& widget, const std::string& event);
// Presses and releases the key `keysym` ("Return") on `widget` as a
// hand does: a press and a release, each at a time of its own, seconds
// later than that of every key sent before.
void press_and_release(const std::string& widget, const std::string& keysym);

// Every text Tk draws inside `window`: the -text of each widget that has one,
// the labels of menu entries and the texts of canvas items.
std::vector<std::string> drawn_texts(const std::string& window);
// True when `text` holds an Arabic letter in its logical, unjoined form: a
// text that reached Tk without Interp::drawn(), which Tk would draw from left
// to right with each letter standing alone.
bool holds_unjoined_arabic(std::string_view text);
// Expects `window` to draw right-to-left text (its language menu names
// Arabic in every language), and every such text joined and in visual order.
void expect_right_to_left_drawn(const std::string& window);

// The codes of every interface language, in the language menu's order, for
// tests that run once in each.
std::vector<std::string_view> language_codes();

}  // namespace kd::test
