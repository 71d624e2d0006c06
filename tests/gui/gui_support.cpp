/*
 * Drives a real Tk interpreter from GoogleTest: main() builds it before the tests run, and the
 * helpers here reach it through interp(). The helpers send Tcl commands as word lists and read
 * back strings, so look-ups of widgets, texts and fonts work on what Tk itself reports.
 * descendants() is the base of the searches, the text collection and the clean-up between tests.
 * Code that blocks in the event loop is driven from inside that loop by Steps, while pump_until()
 * and settle() run the loop from outside.
 */
#include "gui_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "shell/texts.h"
#include "tk/desktop.h"
#include "tk/shaping.h"
#include "tk/tuning.h"
#include "windows/look.h"

namespace kd::test {

namespace {
// Null outside the span in main() between make_unique and reset(); interp() dereferences it
// unchecked, so no static initialiser may call it.
std::unique_ptr<tk::Interp> the_interp;
}

tk::Interp& interp() {
  return *the_interp;
}

void WindowTest::SetUp() {
  resolve_fonts(interp());
  parent_ = interp().new_path(".", "parent");
  interp().call({"toplevel", parent_});
}

void WindowTest::TearDown() {
  close_all_windows();
}

void close_all_windows() {
  CURRENT_LANG.set("zh");
  // The list is taken before anything is destroyed, and destroying a window takes its children
  // along, so later paths may already be gone; hence the exists() check.
  for (const auto& w : descendants(".")) {
    if (interp().exists(w)) interp().call({"destroy", w});
  }
}

void WindowTest::use_position_store() {
  write_file("positions.json", "{}");
  ctx_.positions = std::make_shared<WindowPositionManager>("positions.json");
}

Steps::Steps(std::vector<std::function<bool()>> steps) : steps_(std::move(steps)) {
  command_ = interp().command(".", [this](const tk::Args&) { tick(); });
  timer_ = interp().call({"after", 5, command_});
}

Steps::~Steps() {
  alive_ = false;
  interp().call({"after", "cancel", timer_});
}

// Runs at most one step per tick. The next timer is set only after the step returns, so a step
// that runs the event loop itself is not entered a second time. A false result leaves next_ alone
// and the same step is tried again; after the last step no timer is set.
void Steps::tick() {
  if (!alive_) return;
  if (next_ < steps_.size() && steps_[next_]()) ++next_;
  if (next_ < steps_.size()) timer_ = interp().call({"after", 5, command_});
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // timeout of 0. The deadline is looked at only between events, so a slow handler can overrun it.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!interp().do_one_event()) {
      interp().call({"after", 2});
    }
  }
  return true;
}

void settle() {
  interp().call({"update"});
}

void settle_frames() {
  // `after` without a script sleeps without handling events; timers that fall due meanwhile run in
  // the update that follows.
  interp().call({"after", 2 * static_cast<int>(tk::tuning::FRAME.count())});
  settle();
}

std::vector<std::string> plain_list(const std::string& list) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find(' ', at);
    if (end == std::string::npos) end = list.size();
    // Skips the empty pieces that leading or doubled spaces give: "a  b" yields "a" and "b".
    if (end > at) out.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> descendants(const std::string& root) {
  std::vector<std::string> out;
  // Window paths made by the program never contain spaces.
  for (const auto& child : plain_list(interp().call({"winfo", "children", root}))) {
    out.push_back(child);
    auto below = descendants(child);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

std::string find_widget(const std::string& root, const std::string& cls, const std::string& text) {
  for (const auto& path : descendants(root)) {
    if (interp().call({"winfo", "class", path}) != cls) continue;
    if (cls == "Menu") fill_as_posted(path);
    // An empty `text` ends the test before cget(), so classes without a -text option, such as
    // Menu, can be searched by class alone.
    if (text.empty() || cget(path, "-text") == text) return path;
  }
  return "";
}

std::string find_toplevel(const std::string& title) {
  for (const auto& path : descendants(".")) {
    if (interp().call({"winfo", "class", path}) == "Toplevel" &&
        interp().call({"wm", "title", path}) == title) {
      return path;
    }
  }
  return "";
}

std::string cget(const std::string& widget, const std::string& option) {
  return interp().call({widget, "cget", option});
}

void fill_as_posted(const std::string& menu) {
  // Tk runs a menu's -postcommand (one command name of the window's) just
  // before it posts the menu.
  const std::string post = cget(menu, "-postcommand");
  if (!post.empty()) interp().call({post});
}

std::vector<std::string> drawn_texts(const std::string& window) {
  std::vector<std::string> texts;
  for (const std::string& w : descendants(window)) {
    const std::string cls = interp().call({"winfo", "class", w});
    if (cls == "Menu") {
      fill_as_posted(w);
      const std::string last = interp().call({w, "index", "end"});
      // An empty menu answers "none", which is tested first so that stoi() never sees it. Three
      // entries answer "2", giving indices 0 to 2.
      for (int i = 0; last != "none" && i <= std::stoi(last); ++i) {
        // Separators have no -label, and asking for it would be a Tcl error.
        if (interp().call({w, "type", i}) == "separator") continue;
        texts.push_back(interp().call({w, "entrycget", i, "-label"}));
      }
    } else if (cls == "Canvas") {
      for (const std::string& item : plain_list(interp().call({w, "find", "all"}))) {
        if (interp().call({w, "type", item}) == "text") {
          texts.push_back(interp().call({w, "itemcget", item, "-text"}));
        }
      }
    } else {
      try {
        texts.push_back(cget(w, "-text"));
      } catch (const tk::TclError&) {
        // A widget without text.
      }
    }
  }
  return texts;
}

bool holds_unjoined_arabic(std::string_view text) {
  // U+0622 to U+063A and U+0641 to U+064A as UTF-8: the letters that
  // shaping always replaces by a presentation form (a lone hamza, U+0621,
  // joins nothing and may stay as it is).
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((lead == 0xD8 && next >= 0xA2 && next <= 0xBA) ||
        (lead == 0xD9 && next >= 0x81 && next <= 0x8A)) {
      return true;
    }
  }
  return false;
}

void expect_right_to_left_drawn(const std::string& window) {
  int right_to_left = 0;
  for (const std::string& text : drawn_texts(window)) {
    if (tk::has_right_to_left(text)) ++right_to_left;
    EXPECT_FALSE(holds_unjoined_arabic(text)) << window << " draws \"" << text << "\" unshaped";
  }
  // Without this count a window that draws no such text at all would pass.
  EXPECT_GT(right_to_left, 0) << window;
}

std::string font_text(const std::string& family, int size, bool bold) {
  // Tcl's `list` does the quoting: a family resolved to "Noto Sans" at size 10 in bold gives
  // "{Noto Sans} 10 bold".
  std::vector<tk::Word> words = {"list", resolved_family(family), size};
  if (bold) words.emplace_back("bold");
  return interp().call(words);
}

std::pair<int, int> outer_corner(const std::string& window) {
  return tk::outer_position(interp(), window);
}

void close_by_title_bar(const std::string& window) {
  std::string action = interp().call({"wm", "protocol", window, "WM_DELETE_WINDOW"});
  // The handler is passed as a single word, so it must be a bare command name without arguments.
  interp().call({action});
}

void generate(const std::string& widget, const std::string& event) {
  interp().call({"event", "generate", widget, event});
}

void press_and_release(const std::string& widget, const std::string& keysym) {
  // Far from the X server's own times, which start near 0 with the server,
  // and seconds apart, as a hand presses keys.
  static long time = 1L << 30;
  for (const char* kind : {"<KeyPress-", "<KeyRelease-"}) {
    time += 5000;
    // A press that closed the window is released where the focus went.
    std::string target = widget;
    if (!interp().exists(target)) target = interp().call({"focus"});
    if (target.empty()) target = ".";
    interp().call({"event", "generate", target, kind + keysym + ">", "-time", time});
  }
}

std::vector<std::string_view> language_codes() {
  std::vector<std::string_view> codes;
  for (const Language& language : LANGUAGES) codes.push_back(language.code);
  return codes;
}

}  // namespace kd::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  kd::test::the_interp = std::make_unique<kd::tk::Interp>();
  int status = RUN_ALL_TESTS();
  // Destroys the interpreter while main() is still running, not during static destruction.
  kd::test::the_interp.reset();
  return status;
}
