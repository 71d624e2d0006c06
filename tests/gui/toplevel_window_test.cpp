// The contract that every kind of top-level window shares through
// TopLevelWindow: where it opens, what its title-bar close records, and
// that a change of language rebuilds it on the same object.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "gui_support.h"
#include "shell/config_file.h"
#include "shell/texts.h"
#include "support/temp_dir.h"
#include "tk/desktop.h"
#include "windows/chart_window.h"
#include "windows/config_window.h"
#include "windows/look.h"
#include "windows/main_window.h"
#include "windows/progress_window.h"
#include "windows/result_window.h"

namespace kd::test {
namespace {

using Opener =
    std::function<std::shared_ptr<TopLevelWindow>(AppContext&, const std::string& parent)>;

// One kind of window as the base sees it.
struct Kind {
  const char* name;
  Opener open;
  const char* key;         // its key in the position store
  const char* title_key;   // the text its title begins with
  const char* reopens_as;  // `wm geometry` when reopened after a close at +40+60;
                           // "" when the kind always opens centred
  bool title_bar_records;  // whether the title-bar close records the position
  bool cascades = false;   // whether a new one opens a step from the last one
};

std::shared_ptr<TopLevelWindow> open_main(AppContext& ctx, const std::string&) {
  auto main = MainWindow::create(ctx, nullptr);
  main->fill(std::make_shared<const ConfigRecord>(ConfigRecord::parse("{}")), nullptr);
  return main;
}

const Kind KINDS[] = {
    {"main", open_main, MAIN_WINDOW_KEY, "input_title", "380x580+40+60", true},
    {"settings",
     [](AppContext& ctx, const std::string& parent) -> std::shared_ptr<TopLevelWindow> {
       return ConfigWindow::open(ctx, parent);
     },
     CONFIG_WINDOW_KEY, "config_title", "", false},
    {"progress",
     [](AppContext& ctx, const std::string& parent) -> std::shared_ptr<TopLevelWindow> {
       return ProgressWindow::open(ctx, parent);
     },
     PROGRESS_WINDOW_KEY, "progress_title", "300x320+40+60", true},
    {"result",
     [](AppContext& ctx, const std::string& parent) -> std::shared_ptr<TopLevelWindow> {
       return ResultWindow::open(ctx, parent, "BTC-USDT_15m_100_20260101120000.csv");
     },
     RESULT_WINDOW_KEY, "analyze_title", "1000x700+40+60", true, true},
    {"chart",
     [](AppContext& ctx, const std::string&) -> std::shared_ptr<TopLevelWindow> {
       return ChartWindow::open(ctx, "missing.csv");
     },
     CHART_WINDOW_KEY, "chart", "1000x640+40+60", true, true},
};

class TopLevelWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    use_position_store();
  }
};

TEST_F(TopLevelWindowTest, TitleBarCloseRecordsUnderTheKeyAndTheNextOneOpensThere) {
  for (const Kind& kind : KINDS) {
    SCOPED_TRACE(kind.name);
    write_file("positions.json", "{}");
    ctx_.positions = std::make_shared<WindowPositionManager>("positions.json");
    auto window = kind.open(ctx_, parent_);
    interp().call({"wm", "geometry", window->window(), "+40+60"});
    settle();
    close_by_title_bar(window->window());
    EXPECT_FALSE(window->exists());
    EXPECT_EQ(window->closing().stop_requested(), kind.title_bar_records);
    EXPECT_EQ(ctx_.positions->get_position(kind.key).value_or(""),
              kind.title_bar_records ? "40+60" : "");

    // A stored position is used when the kind restores one; a kind that
    // always opens centred ignores it.
    ctx_.positions->save_position(kind.key, "+40+60");
    auto again = kind.open(ctx_, parent_);
    settle();
    if (*kind.reopens_as != '\0') {
      EXPECT_EQ(interp().call({"wm", "geometry", again->window()}), kind.reopens_as);
    } else {
      EXPECT_NE(outer_corner(again->window()), std::make_pair(40, 60));
    }
    interp().call({"destroy", again->window()});
  }
}

TEST_F(TopLevelWindowTest, ALanguageChangeRebuildsOnTheSameObjectWithoutClosingIt) {
  for (const Kind& kind : KINDS) {
    SCOPED_TRACE(kind.name);
    CURRENT_LANG.set("zh");
    auto window = kind.open(ctx_, parent_);
    const std::string first = window->window();
    // English, found by its label: a window's own entries come first.
    interp().call({find_widget(first, "Menu"), "invoke", tr_in("en", "title")});
    EXPECT_EQ(CURRENT_LANG.get(), "en");
    EXPECT_FALSE(interp().exists(first));
    // A change of language records no position.
    EXPECT_FALSE(ctx_.positions->get_position(kind.key).has_value());
    if (std::string(kind.name) == "main") {
      // The start-up runs again instead.
      EXPECT_FALSE(window->exists());
      continue;
    }
    ASSERT_TRUE(window->exists());
    EXPECT_NE(window->window(), first);
    EXPECT_TRUE(interp().call({"wm", "title", window->window()}).starts_with(tr(kind.title_key)))
        << interp().call({"wm", "title", window->window()});
    EXPECT_FALSE(window->closing().stop_requested());
    window->on_close();
    EXPECT_FALSE(window->exists());
    EXPECT_TRUE(window->closing().stop_requested());
    EXPECT_TRUE(ctx_.positions->get_position(kind.key).has_value());
  }
}

TEST_F(TopLevelWindowTest, ANewResultOrChartWindowCascadesFromTheLastOneOpened) {
  const int step = scaled(interp(), 30);
  const auto shown = [](const std::shared_ptr<TopLevelWindow>& window) {
    EXPECT_TRUE(pump_until([&] {
      return interp().call({"winfo", "ismapped", window->window()}) == "1";
    }));
  };
  for (const Kind& kind : KINDS) {
    if (!kind.cascades) continue;
    SCOPED_TRACE(kind.name);
    // The first opens at the stored position, each next one a step further.
    ctx_.positions->save_position(kind.key, "+40+60");
    std::vector<std::shared_ptr<TopLevelWindow>> windows;
    for (int i = 0; i < 3; ++i) windows.push_back(kind.open(ctx_, parent_));
    for (const auto& window : windows) shown(window);
    settle();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(outer_corner(windows[i]->window()), std::make_pair(40 + i * step, 60 + i * step))
          << i;
    }
    // With the last one closed, the next one cascades from the one before.
    windows[2]->on_close();
    windows[2] = kind.open(ctx_, parent_);
    shown(windows[2]);
    settle();
    EXPECT_EQ(outer_corner(windows[2]->window()), std::make_pair(40 + 2 * step, 60 + 2 * step));

    // From the far corner of the work area, the next one starts again at
    // its edges, inside it.
    const std::string last = windows[2]->window();
    const ScreenArea area = tk::work_area(interp(), last);
    const FrameExtents frame = tk::frame_extents(interp(), last);
    const int outer_width =
        frame.left + std::stoi(interp().call({"winfo", "width", last})) + frame.right;
    const int outer_height =
        frame.top + std::stoi(interp().call({"winfo", "height", last})) + frame.bottom;
    interp().call({"wm", "geometry", last,
                   "+" + format_position({area.x + area.width - outer_width,
                                          area.y + area.height - outer_height})});
    settle();
    auto next = kind.open(ctx_, parent_);
    shown(next);
    settle();
    EXPECT_EQ(outer_corner(next->window()), std::make_pair(area.x, area.y));
    next->on_close();
    for (const auto& window : windows) window->on_close();
  }
}

}  // namespace
}  // namespace kd::test
