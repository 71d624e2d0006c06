/*
 * Drives the main window as a user would, by invoking its buttons, retyping its fields and closing
 * it, then checks what Tk reports, what reached the run callback and what "positions.json" holds.
 * The fixture's open() builds a filled window whose callbacks only record their arguments in runs_
 * and chosen_, so no run or restart takes place. The settings test needs a Steps object, because
 * open_settings() waits in the event loop until the settings window closes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "gui_support.h"
#include "shell/texts.h"
#include "support/temp_dir.h"
#include "windows/main_window.h"

namespace kd::test {
namespace {

// One call of the run callback. The shared record shows which configuration the window held when
// the button was pressed.
struct StartedRun {
  RunParameters parameters;
  std::shared_ptr<const ConfigRecord> config;
};

class MainWindowTest : public ::testing::Test {
 protected:
  // This fixture does not derive from WindowTest, so it has to clear the windows and the language
  // itself.
  void TearDown() override { close_all_windows(); }

  // A filled main window with a position store on "positions.json".
  std::shared_ptr<MainWindow> open(const std::string& positions = "{}") {
    // Each call rewrites the file and replaces the store, so one test can open several windows
    // from different stored positions.
    write_file("positions.json", positions);
    ctx_.positions = std::make_shared<WindowPositionManager>("positions.json");
    auto main = MainWindow::create(ctx_, [this](const std::string& code) { chosen_ = code; });
    main->fill(std::make_shared<const ConfigRecord>(ConfigRecord::parse(R"({"MODEL": "first"})")),
               [this](MainWindow&, const RunParameters& p, std::shared_ptr<const ConfigRecord> c) {
                 runs_.push_back({p, c});
               });
    settle();
    return main;
  }
  // The tests pick entries by their index in this list, so an Entry added to or moved within a
  // window shifts those indices.
  std::vector<std::string> entries(const std::string& window) {
    std::vector<std::string> out;
    for (const auto& w : descendants(window)) {
      if (interp().call({"winfo", "class", w}) == "Entry") out.push_back(w);
    }
    return out;
  }

  ScopedWorkDir dir_;
  ScriptedDialogs dialogs_;
  AppContext ctx_{interp(), dialogs_, nullptr};
  std::vector<StartedRun> runs_;
  std::string chosen_;
};

TEST_F(MainWindowTest, FormTextsColoursAndDefaultsInChineseAndEnglish) {
  for (const char* code : {"zh", "en"}) {
    // tr() follows the current language, so setting it before open() changes the window and the
    // expected texts together.
    CURRENT_LANG.set(code);
    auto main = open();
    const std::string& w = main->window();
    SCOPED_TRACE(code);
    EXPECT_EQ(interp().call({"wm", "title", w}), tr("input_title"));
    EXPECT_EQ(cget(w, "-bg"), "#f5f5f5");
    EXPECT_EQ(interp().call({"wm", "resizable", w}), "0 0");
    std::string heading = find_widget(w, "Label", tr("input_title"));
    EXPECT_EQ(cget(heading, "-fg"), "#4a6fa5");
    EXPECT_EQ(cget(heading, "-font"), font_text("Segoe UI", 14, true));
    EXPECT_EQ(cget(find_widget(w, "Label", tr("input_prompt")), "-fg"), "#6c757d");
    for (const char* key : {"symbol_id", "symbol_type", "timeframe", "limit", "analyze"}) {
      std::string label = find_widget(w, "Label", tr(key));
      ASSERT_FALSE(label.empty()) << key;
      EXPECT_EQ(cget(label, "-fg"), "#333333");
    }
    for (const char* key : {"spot", "swap", "yes", "no"}) {
      EXPECT_FALSE(find_widget(w, "Radiobutton", tr(key)).empty()) << key;
    }
    auto fields = entries(w);
    // An ASSERT, since the lines below index the list and would read past its end if a field were
    // missing.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(interp().call({fields[0], "get"}), "BTC");
    EXPECT_EQ(interp().call({fields[1], "get"}), "15m");
    EXPECT_EQ(interp().call({fields[2], "get"}), "100");
    EXPECT_EQ(cget(fields[0], "-highlightbackground"), "#6c757d");
    EXPECT_EQ(cget(fields[0], "-relief"), "solid");
    EXPECT_EQ(cget(find_widget(w, "Button", tr("settings")), "-bg"), "#6c757d");
    EXPECT_EQ(cget(find_widget(w, "Button", tr("cancel")), "-bg"), "#6c757d");
    EXPECT_EQ(cget(find_widget(w, "Button", tr("confirm")), "-bg"), "#4a6fa5");
    main->cancel();
  }
}

TEST_F(MainWindowTest, StyledButtonsTurnDarkUnderThePointerAndReturnToTheirOwnColour) {
  auto main = open();
  const std::string& w = main->window();
  struct Case {
    const char* key;
    const char* resting;
  };
  // The resting colours differ, so a button that went back to one fixed colour after <Leave> would
  // fail in at least one case.
  for (const Case& c :
       {Case{"settings", "#6c757d"}, Case{"confirm", "#4a6fa5"}, Case{"cancel", "#6c757d"}}) {
    std::string button = find_widget(w, "Button", tr(c.key));
    EXPECT_EQ(cget(button, "-fg"), "white");
    EXPECT_EQ(cget(button, "-activebackground"), "#3a5a80");
    EXPECT_EQ(cget(button, "-relief"), "flat");
    EXPECT_EQ(cget(button, "-bd"), "0");
    EXPECT_EQ(cget(button, "-padx"), "15");
    // The synthetic event stands in for a real pointer, whose place on the test display is not
    // controlled.
    generate(button, "<Enter>");
    settle();
    EXPECT_EQ(cget(button, "-bg"), "#3a5a80") << c.key;
    generate(button, "<Leave>");
    settle();
    EXPECT_EQ(cget(button, "-bg"), c.resting) << c.key;
  }
}

TEST_F(MainWindowTest, GeometryWithAndWithoutAStoredPosition) {
  // 330 wide, or as wide as its content asks where that is more (the
  // swap button's Chinese text does not fit 330 pixels in every font).
  auto fitted_width = [](const std::string& w) {
    // A content width of 300 gives 330, while one of 352 stays 352.
    return std::to_string(std::max(330, std::stoi(interp().call({"winfo", "reqwidth", w}))));
  };
  auto plain = open();
  EXPECT_EQ(interp().call({"winfo", "width", plain->window()}), fitted_width(plain->window()));
  EXPECT_EQ(interp().call({"winfo", "height", plain->window()}), "580");
  plain->cancel();

  auto placed = open(R"({"main_window": "100+50"})");
  // The wm geometry answer has the form WxH+X+Y, so this one string checks the size and the place.
  // With a stored position the width is 380, not the 330 minimum used without one.
  EXPECT_EQ(interp().call({"wm", "geometry", placed->window()}), "380x580+100+50");
  placed->cancel();

  // A hand-edited position the toolkit rejects is ignored.
  auto odd = open(R"({"main_window": "left+top"})");
  EXPECT_EQ(interp().call({"winfo", "width", odd->window()}), fitted_width(odd->window()));
}

TEST_F(MainWindowTest, CancelRecordsNothingWhileTheTitleBarCloseRecordsThePosition) {
  // The second key shows whether saving one window's position leaves the other's entry alone.
  const std::string stored = R"({"main_window": "100+50", "result_window": "1+2"})";
  auto main = open(stored);
  // The window is moved before it is cancelled; otherwise an unchanged file could just mean that
  // there was nothing new to record.
  interp().call({"wm", "geometry", main->window(), "+120+70"});
  settle();
  interp().call({find_widget(main->window(), "Button", tr("cancel")), "invoke"});
  EXPECT_FALSE(main->exists());
  EXPECT_EQ(read_file("positions.json"), stored);

  // open() writes the stored text again, so this half starts from the same file as the first.
  auto again = open(stored);
  interp().call({"wm", "geometry", again->window(), "+120+70"});
  settle();
  close_by_title_bar(again->window());
  EXPECT_FALSE(again->exists());
  EXPECT_EQ(read_file("positions.json"), R"({"main_window": "120+70", "result_window": "1+2"})");
}

TEST_F(MainWindowTest, ConfirmHandsOverTheParametersExactlyAsTyped) {
  auto main = open();
  const std::string& w = main->window();
  std::string confirm = find_widget(w, "Button", tr("confirm"));
  // Pressed before anything is retyped, so the first run carries the defaults. It is checked only
  // after the edits, which shows that the recorded parameters do not change with the fields.
  interp().call({confirm, "invoke"});
  auto fields = entries(w);
  auto retype = [&](const std::string& entry, const std::string& text) {
    // Tk's insert adds to what an entry holds, so the old text is deleted first.
    interp().call({entry, "delete", 0, "end"});
    interp().call({entry, "insert", 0, text});
  };
  // Outer spaces, an empty value and a space inside a number all have to come through unchanged:
  // the window neither trims nor checks them.
  retype(fields[0], " eth ");
  retype(fields[1], "");
  retype(fields[2], "1 0");
  interp().call({find_widget(w, "Radiobutton", tr("swap")), "invoke"});
  interp().call({find_widget(w, "Radiobutton", tr("yes")), "invoke"});
  interp().call({confirm, "invoke"});  // pressed again at once: a second run
  ASSERT_EQ(runs_.size(), 2u);
  const RunParameters& first = runs_[0].parameters;
  EXPECT_EQ(first.id, "BTC");
  EXPECT_EQ(first.suffix, "USDT");
  EXPECT_EQ(first.bar, "15m");
  EXPECT_EQ(first.limit, "100");
  EXPECT_FALSE(first.analyze);
  const RunParameters& second = runs_[1].parameters;
  EXPECT_EQ(second.id, " eth ");
  EXPECT_EQ(second.suffix, "USDT-SWAP");
  EXPECT_EQ(second.bar, "");
  EXPECT_EQ(second.limit, "1 0");
  EXPECT_TRUE(second.analyze);
  EXPECT_EQ(runs_[1].config->at("MODEL"), "first");
}

TEST_F(MainWindowTest, OpenSettingsUsesTheRereadRecordOrKeepsTheOldOneOnFailure) {
  auto main = open();
  const std::string& w = main->window();
  std::string confirm = find_widget(w, "Button", tr("confirm"));
  auto save_in_settings = [&](const std::string& model) {
    // The step runs after save_in_settings() has returned, when its parameter no longer exists, so
    // model is captured by value.
    return [&, model] {
      std::string settings = find_toplevel(tr("config_title"));
      // Returning false makes Steps try again on its next tick, until open_settings() has put the
      // window up.
      if (settings.empty()) return false;
      auto fields = entries(settings);
      interp().call({fields[2], "delete", 0, "end"});
      interp().call({fields[2], "insert", 0, model});
      // A language change inside does not end the wait.
      interp().call({find_widget(settings, "Menu"), "invoke", 1});
      // The language change rebuilds the settings window, so its path and its entries are looked
      // up again, now by their English texts.
      settings = find_toplevel("Configuration Settings");
      fields = entries(settings);
      interp().call({fields[2], "delete", 0, "end"});
      interp().call({fields[2], "insert", 0, model});
      interp().call({find_widget(settings, "Button", "Save Configuration"), "invoke"});
      return true;
    };
  };
  {
    // The steps must be in place before open_settings() is called, because that call does not
    // return until one of them has closed the settings window.
    Steps steps({save_in_settings("second")});
    main->open_settings();
  }
  interp().call({confirm, "invoke"});
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].config->at("MODEL"), "second");
  // The settings window recorded its position in this start-up's store.
  EXPECT_TRUE(ctx_.positions->get_position("config_window").has_value());

  // Clears what was recorded so far, so that the count below covers the failed reload alone.
  dialogs_.shown.clear();
  {
    Steps steps({[&] {
      std::string settings = find_toplevel(tr("config_title"));
      if (settings.empty()) return false;
      // The file is broken while the settings window is still open, so the reading that follows
      // its closing fails and the main window has to keep the record with "second".
      write_file("config.json", "{broken");
      interp().call({find_widget(settings, "Button", tr("cancel")), "invoke"});
      return true;
    }});
    main->open_settings();
  }
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, "error");
  // The texts are English because the step in the first half switched the language, and nothing
  // has switched it back.
  EXPECT_EQ(dialogs_.shown[0].title, "Error");
  EXPECT_EQ(dialogs_.shown[0].message, "Unable to load configuration");
  interp().call({confirm, "invoke"});
  // Index 1 is the second press of confirm; the first run was recorded before the failed reload.
  EXPECT_EQ(runs_[1].config->at("MODEL"), "second");
}

TEST_F(MainWindowTest, ChoosingAnyLanguageClosesTheWindowWithEverythingUnderIt) {
  auto main = open(R"({"main_window": "10+10"})");
  // A top-level window whose path lies under the main window, standing for a window opened from
  // it; Tk destroys it together with its parent.
  std::string child = interp().new_path(main->window(), "child");
  interp().call({"toplevel", child});
  std::string menu = find_widget(main->window(), "Menu");
  interp().call({menu, "invoke", 0});  // the current language restarts too
  EXPECT_EQ(chosen_, "zh");
  // The callback only stores the code, so it is the window that has closed itself.
  EXPECT_FALSE(main->exists());
  EXPECT_FALSE(interp().exists(child));
  EXPECT_EQ(read_file("positions.json"), R"({"main_window": "10+10"})");
}

}  // namespace
}  // namespace kd::test
