/*
 * Runs whole start-ups of the application against real windows, with scripted answers in place of
 * dialog boxes. A test writes configuration bytes into its own working directory, queues answers
 * in dialogs_ and prepares Steps, whose functions act on the windows while start_once() or run()
 * is still on the stack. Afterwards it checks the outcome, the dialogs in the order shown and the
 * files left behind. Steps have to be in place before the start-up is called, because that call
 * does not return while a window still waits for the user.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/app.h"
#include "gui_support.h"
#include "shell/texts.h"
#include "support/temp_dir.h"

namespace kd::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* GOOD_CONFIG =
    R"({"API_KEY": "sk-test", "BASE_URL": "https://api.example", "MODEL": "m",
        "WINDOW_POS_FILE": "positions.json"})";

class StartupTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the windows close while app_ and dialogs_ still
  // exist.
  void TearDown() override { close_all_windows(); }

  // The settings window of this start-up, once it is open.
  std::string settings_window() { return find_toplevel(tr("config_title")); }

  // The order of the members matters: the directory is entered before the application is made and
  // left after it is gone, and app_ works on dialogs_, which has to exist first.
  ScopedWorkDir dir_;
  ScriptedDialogs dialogs_;
  App app_{interp(), dialogs_, nullptr};
};

// Closes the main window once it has been filled (its Confirm button exists).
std::function<bool()> close_main_when_filled(App& app, bool* filled) {
  // Holds a reference to the application and the caller's pointer, so both must outlive the Steps
  // that run it.
  return [&app, filled] {
    auto main = app.main_window();
    // False means "not yet": the step is tried again later. The label is looked up on each try, so
    // it follows the language in force at that moment.
    if (!main || !main->exists() || find_widget(main->window(), "Button", tr("confirm")).empty()) {
      return false;
    }
    *filled = true;
    main->cancel();
    return true;
  };
}

TEST_F(StartupTest, PrintsTheBannerAndEndsOnNoWithoutCreatingAFile) {
  testing::internal::CaptureStdout();
  // No answer is queued, and the start-up goes on as after a No.
  EXPECT_EQ(app_.start_once(), StartupOutcome::ended);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\n=== 🚀 数据获取与分析工具 ===\n" + std::string(50, '=') + "\n");
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, "question");
  EXPECT_EQ(dialogs_.shown[0].title, "配置文件缺失");
  EXPECT_EQ(dialogs_.shown[0].message, tr("config_missing_msg"));
  EXPECT_FALSE(app_.main_window()->exists());
  // Neither a configuration nor a position store may be left behind by a refused start.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(StartupTest, FirstStartWalkThroughSavesTheConfigurationAndFillsTheMainWindow) {
  dialogs_.answers = {true};
  bool filled = false;
  Steps steps({
      [&] { return !settings_window().empty(); },
      [&] {
        std::string w = settings_window();
        auto entries = descendants(w);
        std::vector<std::string> fields;
        for (const auto& e : entries) {
          if (interp().call({"winfo", "class", e}) == "Entry") fields.push_back(e);
        }
        EXPECT_EQ(fields.size(), 3u);
        for (std::size_t i = 0; i < fields.size(); ++i) {
          // Cleared first, because insert at 0 would put the new text in front of any default
          // value.
          interp().call({fields[i], "delete", 0, "end"});
          interp().call(
              {fields[i], "insert", 0, std::vector<std::string>{"sk-abc", "http://h", "m"}[i]});
        }
        interp().call({find_widget(w, "Button", "保存配置"), "invoke"});
        return true;
      },
      close_main_when_filled(app_, &filled),
  });
  EXPECT_EQ(app_.start_once(), StartupOutcome::ended);
  EXPECT_TRUE(filled);
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  EXPECT_EQ(dialogs_.shown[1].kind, "info");
  EXPECT_EQ(dialogs_.shown[1].title, "保存成功");
  auto saved = read_config("config.json");
  EXPECT_EQ(saved["API_KEY"], "sk-abc");
  EXPECT_EQ(saved["SYSTEM_PROMPT"], "");  // a first start shows an empty prompt box
  struct stat info {};
  ASSERT_EQ(stat("config.json", &info), 0);
  // The mask drops the file type bits. 0600 lets only the owner read and write the file, which
  // holds the API key.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The store of this start-up did not exist yet: no position was recorded.
  EXPECT_FALSE(fs::exists("window_positions.json"));
}

TEST_F(StartupTest, SettingsClosedWithoutSavingOnFirstStartWarnsAndEnds) {
  dialogs_.answers = {true};
  Steps steps({[&] {
    if (settings_window().empty()) return false;
    close_by_title_bar(settings_window());
    return true;
  }});
  EXPECT_EQ(app_.start_once(), StartupOutcome::ended);
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  EXPECT_EQ(dialogs_.shown[1].kind, "warning");
  EXPECT_EQ(dialogs_.shown[1].title, "配置未保存");
  EXPECT_EQ(dialogs_.shown[1].message, "未创建配置文件，程序将退出");
  EXPECT_FALSE(fs::exists("config.json"));
}

TEST_F(StartupTest, UnusableConfigurationShowsTheConfigErrorAndEnds) {
  // In order: a trailing comma, a list instead of an object, a byte that is not valid UTF-8 inside
  // a string, and a bare string. The second and fourth are valid JSON, so parsing alone does not
  // reject them.
  const std::string bad[] = {R"({"API_KEY": "k",})", "[1]", "{\"a\": \"\xFF\"}", "\"x\""};
  for (const std::string& bytes : bad) {
    write_file("config.json", bytes);
    // The same dialogs object serves all four rounds; without this the count below would grow with
    // each one.
    dialogs_.shown.clear();
    EXPECT_EQ(app_.start_once(), StartupOutcome::ended) << bytes;
    ASSERT_EQ(dialogs_.shown.size(), 1u) << bytes;
    EXPECT_EQ(dialogs_.shown[0].kind, "error");
    EXPECT_EQ(dialogs_.shown[0].title, "配置文件错误");
    EXPECT_EQ(dialogs_.shown[0].message, tr("config_error_msg"));
    EXPECT_EQ(read_file("config.json"), bytes);
  }
}

TEST_F(StartupTest, IncompleteConfigurationNamesTheMissingKeysInOrder) {
  // An empty object is usable JSON, so it leads to the question about missing keys and not to the
  // configuration error.
  write_file("config.json", "{}");
  CURRENT_LANG.set("en");
  EXPECT_EQ(app_.start_once(), StartupOutcome::ended);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].title, "Incomplete Configuration");
  EXPECT_EQ(dialogs_.shown[0].message,
            "Missing required configuration items: API_KEY, BASE_URL, MODEL, WINDOW_POS_FILE\n\n"
            "Edit configuration now?\nSelect 'Yes' to enter settings, select 'No' to exit.");
}

TEST_F(StartupTest, IncompletePathGoesOnWithTheRecordWhenSettingsAreClosedUnsaved) {
  // WINDOW_POS_FILE is absent, which makes the record incomplete. MODEL is a number, and the end
  // of the test expects it back as 0, neither replaced nor turned into text.
  write_file("config.json", R"({"API_KEY": "k", "BASE_URL": "u", "MODEL": 0})");
  dialogs_.answers = {true};
  bool filled = false;
  Steps steps({
      [&] {
        if (settings_window().empty()) return false;
        interp().call({find_widget(settings_window(), "Button", "取消"), "invoke"});
        return true;
      },
      [&] {
        // The main window is filled; record its position to see which file
        // the store uses.
        auto main = app_.main_window();
        if (!main->exists() || find_widget(main->window(), "Button", tr("confirm")).empty()) {
          return false;
        }
        filled = true;
        // Closed by the title bar and not by cancel(), because this way of closing records the
        // position and so creates the store's file.
        close_by_title_bar(main->window());
        return true;
      },
  });
  EXPECT_EQ(app_.start_once(), StartupOutcome::ended);
  EXPECT_TRUE(filled);
  EXPECT_EQ(dialogs_.shown.size(), 1u);  // only the question
  EXPECT_EQ(app_.main_window()->config()->at("MODEL"), 0);
  // The record names no position file, so the store falls back to this name.
  EXPECT_TRUE(fs::exists("window_positions.json"));
}

TEST_F(StartupTest, RereadFailureAfterIncompletePathShowsErrorAndEnds) {
  write_file("config.json", R"({"API_KEY": "k"})");
  dialogs_.answers = {true};
  Steps steps({[&] {
    if (settings_window().empty()) return false;
    // Replaced while the settings window is still open: the file was readable at the first check
    // and is broken when the start-up reads it again.
    write_file("config.json", "{broken");
    close_by_title_bar(settings_window());
    return true;
  }});
  EXPECT_EQ(app_.start_once(), StartupOutcome::ended);
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  EXPECT_EQ(dialogs_.shown[1].kind, "error");
  EXPECT_EQ(dialogs_.shown[1].title, "错误");
  EXPECT_EQ(dialogs_.shown[1].message, "无法加载配置文件");
}

TEST_F(StartupTest, LanguageChosenWhileWaitingForSettingsAbandonsTheStartupSilently) {
  dialogs_.answers = {true};
  Steps steps({[&] {
    if (settings_window().empty()) return false;
    app_.main_window()->change_language("en");
    return true;
  }});
  EXPECT_EQ(app_.start_once(), StartupOutcome::restart);
  EXPECT_EQ(dialogs_.shown.size(), 1u);  // no warning
  EXPECT_EQ(CURRENT_LANG.get(), "en");
  // The abandoned start-up must leave no window below the root, or the next one would open beside
  // it.
  EXPECT_TRUE(descendants(".").empty());
}

TEST_F(StartupTest, LanguageChangesRestartWithoutNesting) {
  write_file("config.json", GOOD_CONFIG);
  int restarts = 0;
  std::vector<const void*> frames;
  const int RESTARTS = 1000;
  testing::internal::CaptureStdout();
  Steps steps({[&] {
    auto main = app_.main_window();
    if (!main || !main->exists() || find_widget(main->window(), "Button", tr("confirm")).empty()) {
      return false;
    }
    // The address of this call's stack frame. If a restart ran inside the previous start-up, the
    // stack would be deeper each time and the addresses would differ.
    frames.push_back(__builtin_frame_address(0));
    // Calls 1 to 999 change the language and call 1000 cancels. The last change is number 999,
    // which is odd, so the language ends as "en".
    if (++restarts < RESTARTS) {
      main->change_language(restarts % 2 ? "en" : "de");
      return false;  // the same step acts on the next main window too
    }
    main->cancel();
    return true;
  }});
  // run() and not start_once(), since run() is what begins again after a restart.
  app_.run();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(restarts, RESTARTS);
  // Each start-up runs at the same depth of the stack.
  EXPECT_EQ(frames.front(), frames.back());
  EXPECT_EQ(CURRENT_LANG.get(), "en");
}

}  // namespace
}  // namespace kd::test
