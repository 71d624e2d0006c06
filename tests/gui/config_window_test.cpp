/*
 * Drives the settings window through Tk widget commands and compares what the widgets show with
 * what config.json holds before and after. A test that needs stored values or another start
 * language sets them before ConfigWindow::open, because the window fills its fields and labels
 * while opening. Buttons and menu entries are then invoked by widget path, and the outcome is read
 * back from the widgets, the file, the recorded dialogs or closed(). A language change replaces
 * the Tk window, so widget paths taken earlier go stale and must be looked up again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gui_support.h"
#include "shell/texts.h"
#include "support/temp_dir.h"
#include "tk/shaping.h"
#include "windows/config_window.h"
#include "windows/look.h"

namespace kd::test {
namespace {

class ConfigWindowTest : public WindowTest {
 protected:
  // Returns the paths in the order descendants() yields them, and the tests index that order: 0 is
  // the API key, 1 the base URL, 2 the model. The prompt is a Text widget, so it is not among
  // them. Adding an Entry to the window, or moving one, shifts these indices.
  std::vector<std::string> entries(const std::string& window) {
    std::vector<std::string> out;
    for (const auto& w : descendants(window)) {
      if (interp().call({"winfo", "class", w}) == "Entry") out.push_back(w);
    }
    return out;
  }
  std::string entry_text(const std::string& entry) { return interp().call({entry, "get"}); }
  std::string prompt_box(const std::string& window) { return find_widget(window, "Text"); }
  std::string prompt_text(const std::string& window) {
    // A Tk text widget always ends with a newline of its own; "end-1c" leaves it out, so an empty
    // box reads as "".
    return interp().call({prompt_box(window), "get", "1.0", "end-1c"});
  }
  // -force claims the focus even when the application does not have it. The placeholder checks
  // depend on the focus handlers having run, hence the settle() before returning.
  void focus(const std::string& widget) {
    interp().call({"focus", "-force", widget});
    settle();
  }
};

TEST_F(ConfigWindowTest, LayoutColoursAndFontsOnAFirstStart) {
  auto window = ConfigWindow::open(ctx_, parent_);
  const std::string& w = window->window();
  settle();
  EXPECT_EQ(interp().call({"wm", "title", w}), "配置文件设置");
  // It can be made larger or smaller: its form scrolls.
  EXPECT_EQ(interp().call({"wm", "resizable", w}), "1 1");
  EXPECT_EQ(cget(w, "-bg"), "#f8f9fa");
  EXPECT_EQ(interp().call({"winfo", "width", w}), "500");
  EXPECT_EQ(interp().call({"winfo", "height", w}), "630");
  // Centred on the screen.
  int screen_w = std::stoi(interp().call({"winfo", "screenwidth", w}));
  // Half of the asserted width of 500 is 250, so on a screen 1920 wide the left edge is expected
  // at 960 - 250 = 710.
  EXPECT_EQ(outer_corner(w).first, screen_w / 2 - 250);

  std::string heading = find_widget(w, "Label", "⚙️ 配置文件设置");
  ASSERT_FALSE(heading.empty());
  EXPECT_EQ(cget(heading, "-fg"), "#007bff");
  EXPECT_EQ(cget(heading, "-font"), font_text("Segoe UI", 16, true));
  EXPECT_EQ(interp().call({"winfo", "height", interp().call({"winfo", "parent", heading})}), "80");

  // The three entries show their placeholders in grey; the prompt box is
  // empty because the lenient read of a missing file yields "".
  auto fields = entries(w);
  // An ASSERT rather than an EXPECT, since the loop below indexes three entries and would read
  // past the end of a shorter list.
  ASSERT_EQ(fields.size(), 3u);
  const char* placeholders[] = {"sk-", "https://", "gpt-"};
  const char* labels[] = {"API密钥", "API基础URL", "模型名称"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entry_text(fields[i]), placeholders[i]);
    EXPECT_EQ(cget(fields[i], "-fg"), "#6c757d");
    EXPECT_EQ(cget(fields[i], "-highlightbackground"), "#dee2e6");
    EXPECT_EQ(cget(fields[i], "-highlightcolor"), "#007bff");
    std::string label = find_widget(w, "Label", labels[i]);
    ASSERT_FALSE(label.empty()) << labels[i];
    EXPECT_EQ(cget(label, "-fg"), "#495057");
  }
  EXPECT_EQ(cget(fields[0], "-show"), "");  // the hint is readable
  EXPECT_EQ(prompt_text(w), "");
  EXPECT_FALSE(find_widget(w, "Label", "AI角色设定:").empty());

  for (const char* text : {"取消", "恢复默认", "保存配置"}) {
    std::string button = find_widget(w, "Button", text);
    ASSERT_FALSE(button.empty()) << text;
    EXPECT_EQ(cget(button, "-bg"), "#007bff");
    EXPECT_EQ(cget(button, "-fg"), "white");
  }
  EXPECT_EQ(cget(find_widget(w, "Button", "保存配置"), "-bd"), "0");
  EXPECT_EQ(cget(find_widget(w, "Button", "取消"), "-bd"), "1");
}

TEST_F(ConfigWindowTest, StoredValuesShowPlainAndTheKeyIsHidden) {
  write_file("config.json",
             R"({"API_KEY": "sk-secret", "BASE_URL": "https://h", "MODEL": "gpt-3.5-turbo"})");
  auto window = ConfigWindow::open(ctx_, parent_);
  auto fields = entries(window->window());
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(entry_text(fields[0]), "sk-secret");
  EXPECT_EQ(cget(fields[0], "-show"), "•");
  // Three text colours are told apart in these tests: #000000 for a value loaded from the file,
  // #6c757d for a placeholder, and #212529 once a placeholder has been cleared by focus.
  EXPECT_EQ(cget(fields[2], "-fg"), "#000000") << "stored values use the normal colour";
  // No SYSTEM_PROMPT member: the box holds the role text.
  EXPECT_EQ(prompt_text(window->window()), "AI角色设定");
  // An entry with a stored value gets no placeholder back when emptied.
  interp().call({fields[2], "delete", 0, "end"});
  // The entry has to gain the focus and then lose it, because losing it is the moment at which an
  // empty field could get its hint back.
  focus(fields[2]);
  focus(fields[1]);
  EXPECT_EQ(entry_text(fields[2]), "");
}

TEST_F(ConfigWindowTest, PlaceholdersFollowTheFocus) {
  auto window = ConfigWindow::open(ctx_, parent_);
  auto fields = entries(window->window());
  interp().call({"wm", "deiconify", window->window()});
  settle();
  focus(fields[1]);
  EXPECT_EQ(entry_text(fields[1]), "");
  EXPECT_EQ(cget(fields[1], "-fg"), "#212529");
  focus(fields[2]);
  EXPECT_EQ(entry_text(fields[1]), "https://");
  EXPECT_EQ(cget(fields[1], "-fg"), "#6c757d");
  // Typing a key into the hinted entry hides it.
  focus(fields[0]);
  // The widget's insert command produces no key events, so the masking has to follow from the
  // focus or from the change of text, not from a key press.
  interp().call({fields[0], "insert", 0, "sk-typed"});
  EXPECT_EQ(cget(fields[0], "-show"), "•");
}

TEST_F(ConfigWindowTest, SaveWritesTheFiveMembersAndClosesWithItsPosition) {
  // The input holds two members that must not survive as they are: WINDOW_POS_FILE comes back as
  // "window_positions.json" and EXTRA is dropped from the saved text.
  write_file(
      "config.json",
      R"({"API_KEY": "old", "BASE_URL": "u", "MODEL": "m", "WINDOW_POS_FILE": "elsewhere.json", "EXTRA": 1})");
  write_file("positions.json", "{}");
  // The store goes into the context before the window opens; the position looked up at the end of
  // the test under "config_window" is recorded in it when the window closes.
  ctx_.positions = std::make_shared<WindowPositionManager>("positions.json");
  auto window = ConfigWindow::open(ctx_, parent_);
  // A copy of the path, because it is still needed after the save has destroyed the window, to ask
  // Tk whether that widget exists.
  const std::string w = window->window();
  std::string box = prompt_box(w);
  interp().call({box, "delete", "1.0", "end"});
  interp().call({box, "insert", "1.0", "line 1\nline 2\nline 3"});
  interp().call({find_widget(w, "Button", "保存配置"), "invoke"});
  EXPECT_TRUE(window->closed());
  EXPECT_FALSE(interp().exists(w));
  // The comparison is byte for byte, so it also fixes the member order, the indent of four spaces,
  // the escaping of line breaks as \n and the lack of a final newline.
  EXPECT_EQ(read_file("config.json"),
            "{\n    \"API_KEY\": \"old\",\n    \"BASE_URL\": \"u\",\n    \"MODEL\": \"m\",\n"
            "    \"SYSTEM_PROMPT\": \"line 1\\nline 2\\nline 3\",\n"
            "    \"WINDOW_POS_FILE\": \"window_positions.json\"\n}");
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].title, "保存成功");
  EXPECT_EQ(dialogs_.shown[0].message, "保存成功");
  EXPECT_TRUE(ctx_.positions->get_position("config_window").has_value());
}

// The chart keeps its choices in the same file: a save keeps them as the
// file holds them when it saves, even when they changed while the window
// was open.
TEST_F(ConfigWindowTest, SaveKeepsTheChartsChoicesAsTheFileHoldsThem) {
  write_file("config.json", R"({"API_KEY": "k", "CHART": {"shown": []}})");
  auto window = ConfigWindow::open(ctx_, parent_);
  // Rewritten after opening, so a save that reused the CHART value read at open would write the
  // empty "shown" list and lose "scale".
  write_file("config.json", R"({"API_KEY": "k", "CHART": {"shown": ["RSI"], "scale": "log"}})");
  interp().call({find_widget(window->window(), "Button", "保存配置"), "invoke"});
  const std::string saved = read_file("config.json");
  // Only the tail is compared: CHART has to come last, after WINDOW_POS_FILE, with its nested
  // values indented in the same style.
  EXPECT_TRUE(saved.ends_with(
      "\"WINDOW_POS_FILE\": \"window_positions.json\",\n    \"CHART\": {\n        \"shown\": [\n"
      "            \"RSI\"\n        ],\n        \"scale\": \"log\"\n    }\n}"))
      << saved;
}

TEST_F(ConfigWindowTest, SaveOnUntouchedPlaceholdersStoresEmptyTexts) {
  auto window = ConfigWindow::open(ctx_, parent_);
  interp().call({find_widget(window->window(), "Button", "保存配置"), "invoke"});
  auto saved = read_config("config.json");
  // The entry widget really contains "sk-" at this point, so the save must tell a hint from typed
  // text instead of storing whatever the widget returns.
  EXPECT_EQ(saved["API_KEY"], "");
  EXPECT_EQ(saved["BASE_URL"], "");
  EXPECT_EQ(saved["MODEL"], "");
}

TEST_F(ConfigWindowTest, FailedSaveShowsTheErrorAndKeepsTheWindowAndTheOldFile) {
  std::filesystem::create_directories("config.json/busy");  // cannot be replaced
  // Here config.json is a directory, so opening must also cope with a path that exists but cannot
  // be read as a file.
  auto window = ConfigWindow::open(ctx_, parent_);
  interp().call({find_widget(window->window(), "Button", "保存配置"), "invoke"});
  EXPECT_FALSE(window->closed());
  EXPECT_TRUE(interp().exists(window->window()));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, "error");
  EXPECT_EQ(dialogs_.shown[0].title, "保存失败");
  EXPECT_TRUE(dialogs_.shown[0].message.starts_with("保存失败:\n")) << dialogs_.shown[0].message;
  // The message box belongs to the settings window, not to its parent.
  EXPECT_EQ(dialogs_.shown[0].parent, window->window());
  EXPECT_TRUE(std::filesystem::is_directory("config.json/busy"));
}

TEST_F(ConfigWindowTest, ResetThenCancelLeavesTheFileAndRecordsNoPositionWithoutAStore) {
  // Kept on one line on purpose: a save would write the indented form, so equal bytes at the end
  // show that neither the reset nor the cancel wrote the file.
  const std::string original =
      R"({"API_KEY": "k", "BASE_URL": "u", "MODEL": "m", "SYSTEM_PROMPT": "p"})";
  write_file("config.json", original);
  CURRENT_LANG.set("en");
  auto window = ConfigWindow::open(ctx_, parent_);
  const std::string w = window->window();
  interp().call({find_widget(w, "Button", "Reset Defaults"), "invoke"});
  auto fields = entries(w);
  // Reset changes only the widgets. The key and the URL become truly empty, without their hints,
  // while the model gets a real default value.
  EXPECT_EQ(entry_text(fields[0]), "");
  EXPECT_EQ(entry_text(fields[1]), "");
  EXPECT_EQ(entry_text(fields[2]), "gpt-3.5-turbo");
  EXPECT_EQ(prompt_text(w), "AI Role Setting");
  interp().call({find_widget(w, "Button", "Cancel"), "invoke"});
  EXPECT_TRUE(window->closed());
  EXPECT_EQ(read_file("config.json"), original);
  EXPECT_FALSE(std::filesystem::exists("window_positions.json"));
}

TEST_F(ConfigWindowTest, LanguageChangeRebuildsFromTheFileWhileTheCallerWaits) {
  write_file("config.json", R"({"API_KEY": "k", "BASE_URL": "u", "MODEL": "m"})");
  auto window = ConfigWindow::open(ctx_, parent_);
  // Copied, because window() names a different widget after the rebuild and the old path is needed
  // to show that the first window is gone.
  const std::string first = window->window();
  bool rebuilt = false;
  // The steps are set up before wait(), which holds the test until the window closes; they run
  // while it waits. The Cancel in the last step is what lets it return. The lambdas capture by
  // reference, so the locals they use must outlive the wait.
  Steps steps({
      [&] {
        // An unsaved edit, then a language change from the window's menu.
        interp().call({entries(first)[2], "insert", "end", "-edited"});
        window->change_language("en");
        return true;
      },
      [&] {
        const std::string second = window->window();
        // Stored in an outer flag and checked after the wait, so the test also fails if this step
        // never ran.
        rebuilt = second != first && !interp().exists(first) && interp().exists(second);
        EXPECT_EQ(interp().call({"wm", "title", second}), "Configuration Settings");
        EXPECT_EQ(entry_text(entries(second)[2]), "m");  // the edit is gone
        EXPECT_FALSE(window->closed());
        interp().call({find_widget(second, "Button", "Cancel"), "invoke"});
        return true;
      },
  });
  window->wait();
  EXPECT_TRUE(rebuilt);
  EXPECT_TRUE(window->closed());
}

TEST_F(ConfigWindowTest, DestroyingTheParentEndsTheWait) {
  auto window = ConfigWindow::open(ctx_, parent_);
  // Tk destroys child windows along with their parent, so the settings window goes away without
  // any of its buttons being used, and wait() must still notice it.
  Steps steps({[&] {
    interp().call({"destroy", parent_});
    return true;
  }});
  window->wait();
  EXPECT_TRUE(window->closed());
}

TEST_F(ConfigWindowTest, LanguageMenuListsElevenLanguagesWithoutTearOff) {
  auto window = ConfigWindow::open(ctx_, parent_);
  std::string menu = find_widget(window->window(), "Menu");
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(cget(menu, "-tearoff"), "0");
  // The eleven languages, a separator and the chart entry.
  EXPECT_EQ(interp().call({menu, "index", "end"}), "12");
  EXPECT_EQ(interp().call({menu, "type", 11}), "separator");
  EXPECT_EQ(interp().call({menu, "entrycget", 12, "-label"}), "打开K线图...");
  EXPECT_EQ(interp().call({menu, "entrycget", 12, "-image"}), chart_icon(interp()));
  EXPECT_EQ(interp().call({menu, "entrycget", 0, "-label"}), "数据获取与分析工具");
  // Arabic is handed to Tk joined and in visual order.
  EXPECT_EQ(interp().call({menu, "entrycget", 8, "-label"}),
            tk::visual_text("أداة جمع وتحليل البيانات"));
  interp().call({menu, "invoke", 1});  // English
  EXPECT_EQ(CURRENT_LANG.get(), "en");
  // window() is called again here because choosing a language has rebuilt the window under a new
  // path.
  EXPECT_EQ(interp().call({"wm", "title", window->window()}), "Configuration Settings");
  EXPECT_FALSE(window->closed());
}

TEST_F(ConfigWindowTest, TheDigestOptionIsATickBoxThatTheFileHoldsOnlyWhileOn) {
  const std::string five =
      "{\n    \"API_KEY\": \"k\",\n    \"BASE_URL\": \"u\",\n    \"MODEL\": \"m\",\n"
      "    \"SYSTEM_PROMPT\": \"p\",\n    \"WINDOW_POS_FILE\": \"window_positions.json\"\n}";
  // Cuts the last two characters, the newline and the closing brace, then adds a comma, the extra
  // member and the ending again. This puts SEND_DIGEST after WINDOW_POS_FILE.
  const std::string with_option =
      five.substr(0, five.size() - 2) + ",\n    \"SEND_DIGEST\": true\n}";
  for (const Language& language : LANGUAGES) {
    SCOPED_TRACE(language.code);
    CURRENT_LANG.set(language.code);
    write_file("config.json", five);
    // Saved untouched, the file keeps its exact bytes; ticked, it gains the
    // member; opened again, the box shows it; unticked, it is gone again.
    for (const auto& [tick, expected] : {std::pair{false, five}, std::pair{true, with_option},
                                         std::pair{false, with_option}, std::pair{true, five}}) {
      // The first of each pair says whether to toggle the box, not its final state. Every round
      // opens a new window, so the state passes from one round to the next only through the file:
      // off, on, still on, off.
      auto window = ConfigWindow::open(ctx_, parent_);
      const std::string& box = window->send_digest_check();
      ASSERT_TRUE(interp().exists(box));
      EXPECT_EQ(interp().call({"winfo", "class", box}), "Checkbutton");
      EXPECT_EQ(cget(box, "-text"), tk::visual_text(tr("send_digest")));
      if (tick) interp().call({box, "invoke"});
      window->save_config();
      EXPECT_TRUE(window->closed());
      EXPECT_EQ(read_file("config.json"), expected);
    }
  }
  // A member that is not true is off, and Reset Defaults turns it off.
  CURRENT_LANG.set("en");
  // The number 1 is not the JSON value true, so the box must start unticked.
  write_file("config.json", R"({"API_KEY": "k", "BASE_URL": "u", "MODEL": "m", "SEND_DIGEST": 1})");
  auto window = ConfigWindow::open(ctx_, parent_);
  // Tcl's set with a variable name alone returns its value, so this reads the variable behind the
  // box.
  EXPECT_EQ(interp().call({"set", cget(window->send_digest_check(), "-variable")}), "0");
  // Ticked first, so that the reset has something to clear; otherwise the "0" below would hold
  // even if the reset ignored the box.
  interp().call({window->send_digest_check(), "invoke"});
  interp().call({find_widget(window->window(), "Button", tr("reset_defaults")), "invoke"});
  EXPECT_EQ(interp().call({"set", cget(window->send_digest_check(), "-variable")}), "0");
  interp().call({find_widget(window->window(), "Button", tr("cancel")), "invoke"});
}

}  // namespace
}  // namespace kd::test
