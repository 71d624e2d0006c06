// The settings window as a real dialog and the keys of every window: the
// transient hint, one settings window at a time, Return and Escape, one
// action per key press however long the key is held, the focus rings, Ctrl+A in an entry, and
// Shift+F10 and the Menu key for the right-click menu.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui_support.h"
#include "shell/files.h"
#include "shell/texts.h"
#include "windows/config_window.h"
#include "windows/main_window.h"
#include "windows/result_window.h"
#include "x_client.h"

namespace kd::test {
namespace {

class KeyboardTest : public WindowTest {
 protected:
  // A filled main window that counts the runs Confirm starts.
  std::shared_ptr<MainWindow> open_main() {
    auto main = MainWindow::create(ctx_, [](const std::string&) {});
    main->fill(std::make_shared<const ConfigRecord>(ConfigRecord::parse("{}")),
               [this](MainWindow&, const RunParameters&, std::shared_ptr<const ConfigRecord>) {
                 ++runs_;
               });
    // Keys go to the focus, which a window takes only once it is mapped:
    // some window managers (fluxbox) map a new window later than others.
    EXPECT_TRUE(pump_until([&] {
      return interp().call({"winfo", "ismapped", main->window()}) == "1";
    }));
    settle();
    return main;
  }
  // Gives `widget` the focus and presses `key` ("<Return>") there.
  static void press(const std::string& widget, const std::string& key) {
    // A window manager may hand the focus to a window that it has just
    // mapped (fluxbox does, a moment later): the focus is given again until
    // it stays.
    EXPECT_TRUE(pump_until([&] {
      interp().call({"focus", "-force", widget});
      settle();
      return interp().call({"focus"}) == widget;
    })) << widget;
    // The keys that press buttons are released, as a keyboard does: a key
    // that is never released counts as held.
    const std::string plain = key.substr(1, key.size() - 2);
    if (plain == "Return" || plain == "KP_Enter" || plain == "space") {
      press_and_release(widget, plain);
    } else {
      generate(widget, key);
    }
    settle();
  }
  static std::string first_of(const std::string& window, const std::string& cls) {
    return find_widget(window, cls);
  }
  int runs_ = 0;
};

TEST_F(KeyboardTest, SettingsIsOneTransientDialogThatSettingsAgainRaises) {
  auto main = open_main();
  int settings_windows = -1;
  std::string transient_for;
  bool second_call_returned = false;
  Steps steps({[&] {
                 std::string settings = find_toplevel(tr("config_title"));
                 if (settings.empty()) return false;
                 transient_for = interp().call({"wm", "transient", settings});
                 main->open_settings();  // returns at once: one is open already
                 second_call_returned = true;
                 settings_windows = 0;
                 for (const auto& w : descendants(".")) {
                   if (interp().call({"winfo", "class", w}) == "Toplevel" &&
                       interp().call({"wm", "title", w}) == tr("config_title")) {
                     ++settings_windows;
                   }
                 }
                 return true;
               },
               [&] {
                 // Escape anywhere in it closes it as Cancel does.
                 std::string settings = find_toplevel(tr("config_title"));
                 press(first_of(settings, "Entry"), "<Escape>");
                 return true;
               }});
  main->open_settings();
  EXPECT_TRUE(steps.finished());
  EXPECT_EQ(transient_for, main->window());
  EXPECT_TRUE(second_call_returned);
  EXPECT_EQ(settings_windows, 1);
  EXPECT_TRUE(find_toplevel(tr("config_title")).empty());
  EXPECT_FALSE(std::filesystem::exists("config.json"));
}

TEST_F(KeyboardTest, ReturnSavesTheSettingsExceptInThePromptOrOnAFocusedButton) {
  struct Case {
    const char* where;  // "entry", "prompt" or a button's text key
    bool saved;
    bool closed;
  };
  const Case cases[] = {
      {"entry", true, true},
      {"prompt", false, false},
      {"cancel", false, true},
      {"save_config", true, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("config.json");
    auto settings = ConfigWindow::open(ctx_, parent_);
    settle();
    const std::string w = settings->window();
    const std::string target = std::string(c.where) == "entry" ? first_of(w, "Entry")
                               : std::string(c.where) == "prompt"
                                   ? first_of(w, "Text")
                                   : find_widget(w, "Button", tr(c.where));
    ASSERT_FALSE(target.empty()) << c.where;
    press(target, "<Return>");
    EXPECT_EQ(std::filesystem::exists("config.json"), c.saved) << c.where;
    EXPECT_EQ(settings->closed(), c.closed) << c.where;
    if (std::string(c.where) == "prompt") {
      // The key started a new line in the box instead.
      EXPECT_EQ(interp().call({target, "get", "1.0", "end-1c"}).find('\n') != std::string::npos,
                true);
    }
    close_all_windows();
    parent_ = interp().new_path(".", "parent");
    interp().call({"toplevel", parent_});
  }
}

TEST_F(KeyboardTest, ReturnInTheFormConfirmsAndOnAButtonPressesIt) {
  auto main = open_main();
  int entries = 0;
  for (const auto& w : descendants(main->window())) {
    if (interp().call({"winfo", "class", w}) != "Entry") continue;
    ++entries;
    press(w, "<Return>");
    press(w, "<KP_Enter>");
  }
  EXPECT_EQ(entries, 3);
  EXPECT_EQ(runs_, 2 * entries);
  // Return on a focused radio button chooses it and confirms nothing.
  std::string swap = find_widget(main->window(), "Radiobutton", tr("swap"));
  press(swap, "<Return>");
  EXPECT_EQ(runs_, 2 * entries);
  EXPECT_EQ(main->collect_parameters().suffix, "USDT-SWAP");
  // Return on the focused Cancel presses Cancel, not Confirm.
  press(find_widget(main->window(), "Button", tr("cancel")), "<Return>");
  EXPECT_EQ(runs_, 2 * entries);
  EXPECT_FALSE(main->exists());
}

// Through the X server, with its auto-repeat on, as a keyboard presses
// keys: a key held down for a second confirms the form or presses a button
// once, however often it repeats; two presses act twice.
TEST_F(KeyboardTest, AHeldKeyActsOnceAndTwoPressesActTwice) {
  const bool repeat_was_on = set_key_repeat(true);
  auto main = open_main();
  const std::string entry = first_of(main->window(), "Entry");
  int button_presses = 0;
  const std::string button = interp().new_path(parent_, "counter");
  interp().call({"button", button, "-text", "+1"});
  interp().call({button, "configure", "-command",
                 interp().command(button, [&](const tk::Args&) { ++button_presses; })});
  interp().call({"pack", button});
  struct Case {
    const char* target;  // "entry" (of the form) or "button"
    const char* key;
    bool held;  // held for a second, else pressed twice
    int actions;
  };
  const Case cases[] = {
      {"entry", "Return", true, 1},  {"entry", "KP_Enter", true, 1}, {"button", "Return", true, 1},
      {"button", "space", true, 1},  {"entry", "Return", false, 2},  {"button", "Return", false, 2},
      {"button", "space", false, 2},
  };
  for (const Case& c : cases) {
    const std::string target = std::string(c.target) == "entry" ? entry : button;
    const std::string where = std::string(c.target) + " " + c.key + (c.held ? " held" : " twice");
    int presses_seen = 0;
    interp().call({"bind", target, std::string("<KeyPress-") + c.key + ">",
                   interp().command(target, [&](const tk::Args&) { ++presses_seen; })});
    EXPECT_TRUE(pump_until([&] {
      interp().call({"focus", "-force", target});
      settle();
      return interp().call({"focus"}) == target;
    })) << where;
    const int before = std::string(c.target) == "entry" ? runs_ : button_presses;
    for (int press = 0; press < (c.held ? 1 : 2); ++press) {
      key_down(c.key);
      pump_until([] { return false; }, c.held ? 1000 : 100);
      key_up(c.key);
      // A button pressed by space acts once it has shown itself pressed.
      pump_until([] { return false; }, 300);
    }
    const int after = std::string(c.target) == "entry" ? runs_ : button_presses;
    EXPECT_EQ(after - before, c.actions) << where;
    // The key did repeat while it was held.
    if (c.held) {
      EXPECT_GT(presses_seen, 2) << where;
    } else {
      EXPECT_EQ(presses_seen, 2) << where;
    }
    interp().call({"bind", target, std::string("<KeyPress-") + c.key + ">", ""});
  }
  set_key_repeat(repeat_was_on);
}

// Return held in the settings window saves once; the window closes, and
// the key's repeats where the focus goes next (the main form) start no run.
// A new press there confirms.
TEST_F(KeyboardTest, ReturnHeldToSaveTheSettingsStartsNoRunWhereTheFocusGoesNext) {
  const bool repeat_was_on = set_key_repeat(true);
  auto main = open_main();
  const std::string entry = first_of(main->window(), "Entry");
  int presses_in_form = 0;
  interp().call({"bind", entry, "<KeyPress-Return>",
                 interp().command(entry, [&](const tk::Args&) { ++presses_in_form; })});
  auto settings = ConfigWindow::open(ctx_, main->window());
  settle();
  const std::string settings_entry = first_of(settings->window(), "Entry");
  EXPECT_TRUE(pump_until([&] {
    interp().call({"focus", "-force", settings_entry});
    settle();
    return interp().call({"focus"}) == settings_entry;
  }));
  key_down("Return");
  EXPECT_TRUE(pump_until([&] { return settings->closed(); }));
  // The focus goes back to the form while the key is still down (given
  // until it stays: the window manager hands it on once the settings
  // window has gone).
  EXPECT_TRUE(pump_until([&] {
    interp().call({"focus", "-force", entry});
    pump_until([] { return false; }, 100);
    return interp().call({"focus"}) == entry;
  }));
  pump_until([] { return false; }, 1000);
  key_up("Return");
  pump_until([] { return false; }, 300);
  EXPECT_TRUE(std::filesystem::exists("config.json"));
  EXPECT_GT(presses_in_form, 2);
  EXPECT_EQ(runs_, 0);

  key_down("Return");
  pump_until([] { return false; }, 100);
  key_up("Return");
  pump_until([] { return false; }, 300);
  EXPECT_EQ(runs_, 1);
  set_key_repeat(repeat_was_on);
}

TEST_F(KeyboardTest, EveryButtonShowsAFocusRing) {
  auto main = open_main();
  auto settings = ConfigWindow::open(ctx_, parent_);
  auto result = ResultWindow::open(ctx_, parent_, "BTC-USDT_15m_100_20260101120000.csv");
  settle();
  for (const std::string& window : {main->window(), settings->window(), result->window()}) {
    int buttons = 0;
    for (const auto& w : descendants(window)) {
      if (interp().call({"winfo", "class", w}) != "Button") continue;
      ++buttons;
      EXPECT_GT(std::stoi(cget(w, "-highlightthickness")), 0) << w;
      // The ring's colour with the focus differs from the window around it.
      EXPECT_NE(cget(w, "-highlightcolor"), cget(w, "-highlightbackground")) << w;
    }
    EXPECT_GE(buttons, 2) << window;
  }
}

TEST_F(KeyboardTest, CtrlASelectsTheWholeEntry) {
  auto main = open_main();
  std::string entry = first_of(main->window(), "Entry");
  interp().call({entry, "delete", 0, "end"});
  interp().call({entry, "insert", 0, "ETH-long"});
  interp().call({entry, "icursor", 3});
  press(entry, "<Control-a>");
  EXPECT_EQ(interp().call({entry, "selection", "present"}), "1");
  EXPECT_EQ(interp().call({entry, "index", "sel.first"}), "0");
  EXPECT_EQ(interp().call({entry, "index", "sel.last"}), "8");
  EXPECT_EQ(interp().call({entry, "index", "insert"}), "8");
}

TEST_F(KeyboardTest, ShiftF10AndTheMenuKeyOpenTheRightClickMenu) {
  auto main = open_main();
  auto settings = ConfigWindow::open(ctx_, parent_);
  settle();
  for (const std::string& window : {main->window(), settings->window()}) {
    const std::string menu = first_of(window, "Menu");
    ASSERT_FALSE(menu.empty());
    for (const char* key : {"<Shift-F10>", "<Key-Menu>"}) {
      press(first_of(window, "Entry"), key);
      EXPECT_EQ(interp().call({"winfo", "ismapped", menu}), "1") << window << " " << key;
      interp().call({"tk::MenuUnpost", menu});
      settle();
    }
  }
}

}  // namespace
}  // namespace kd::test
