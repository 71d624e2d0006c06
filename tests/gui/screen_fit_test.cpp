// Every window on the screen the tests run on, whatever its size and
// density, in every language: each lies with its window manager's frame
// inside the work area, and the buttons that end what it is for stay shown
// inside it. Run on the default desktop and, by ctest, on small (1024x600,
// 1280x720) and dense (3840x2160 at 192 dots per inch) ones.
#include <gtest/gtest.h>

#include <sstream>

#include "gui_support.h"
#include "shell/files.h"
#include "shell/texts.h"
#include "tk/desktop.h"
#include "tk/shaping.h"
#include "windows/chart_window.h"
#include "windows/config_window.h"
#include "windows/look.h"
#include "windows/main_window.h"
#include "windows/progress_window.h"
#include "windows/result_window.h"

namespace kd::test {
namespace {

int number(const std::vector<tk::Word>& words) {
  return std::stoi(interp().call(words));
}

// The button of `window` that shows the text of `key`, as Tk draws it.
std::string button(const std::string& window, const char* key) {
  return find_widget(window, "Button", tk::visual_text(tr(key)));
}

class ScreenFitTest : public WindowTest, public ::testing::WithParamInterface<std::string_view> {
 protected:
  // Waits until `window` is mapped and the window manager has framed and
  // placed it, then for the moves that follow.
  static void shown(const std::string& window) {
    ASSERT_TRUE(pump_until([&] { return interp().call({"winfo", "ismapped", window}) == "1"; }));
    pump_until([] { return false; }, 300);
    settle();
  }

  // How `window`, frame included, leaves the work area; "" when inside.
  static std::string outside_work_area(const std::string& window) {
    const ScreenArea area = tk::work_area(interp(), window);
    const FrameExtents frame = tk::frame_extents(interp(), window);
    auto [x, y] = tk::outer_position(interp(), window);
    const int right = x + frame.left + number({"winfo", "width", window}) + frame.right;
    const int bottom = y + frame.top + number({"winfo", "height", window}) + frame.bottom;
    std::ostringstream out;
    if (x < area.x || y < area.y || right > area.x + area.width || bottom > area.y + area.height) {
      out << window << " spans " << x << "," << y << " to " << right << "," << bottom
          << " outside the work area " << area.x << "," << area.y << " " << area.width << "x"
          << area.height;
    }
    return out.str();
  }

  // Expects `widget` shown, at its requested size, wholly inside `window`.
  static void expect_inside(const std::string& window, const std::string& widget) {
    ASSERT_FALSE(widget.empty());
    EXPECT_EQ(interp().call({"winfo", "ismapped", widget}), "1") << widget;
    const int top = number({"winfo", "rooty", window});
    const int left = number({"winfo", "rootx", window});
    const int y = number({"winfo", "rooty", widget});
    const int x = number({"winfo", "rootx", widget});
    EXPECT_GE(y, top) << widget;
    EXPECT_GE(x, left) << widget;
    EXPECT_LE(y + number({"winfo", "height", widget}), top + number({"winfo", "height", window}))
        << widget;
    EXPECT_LE(x + number({"winfo", "width", widget}), left + number({"winfo", "width", window}))
        << widget;
  }
};

TEST_P(ScreenFitTest, EveryWindowAndItsButtonsStayInsideTheWorkArea) {
  CURRENT_LANG.set(GetParam());
  use_position_store();
  const std::string csv_file = "BTC-USDT_1H_3_20240101120000.csv";
  write_file(csv_file,
             "时间,开盘,最高,最低,收盘,成交量,成交额\r\n"
             "2024-01-01 02:00:00,101,103,99,102,12,1000\r\n"
             "2024-01-01 01:00:00,100,102,98,101,11,1000\r\n"
             "2024-01-01 00:00:00,99,101,97,100,10,1000\r\n");

  auto main = MainWindow::create(ctx_, [](const std::string&) {});
  main->fill(std::make_shared<const ConfigRecord>(ConfigRecord::parse("{}")),
             [](MainWindow&, const RunParameters&, std::shared_ptr<const ConfigRecord>) {});
  shown(main->window());
  EXPECT_EQ(outside_work_area(main->window()), "");
  expect_inside(main->window(), button(main->window(), "confirm"));

  auto settings = ConfigWindow::open(ctx_, main->window());
  shown(settings->window());
  EXPECT_EQ(outside_work_area(settings->window()), "");
  for (const char* key : {"cancel", "save_config", "reset_defaults"}) {
    expect_inside(settings->window(), button(settings->window(), key));
  }
  settings->on_close();

  auto progress = ProgressWindow::open(ctx_, parent_);
  shown(progress->window());
  EXPECT_EQ(outside_work_area(progress->window()), "");
  // The window grows with the display's density.
  EXPECT_GE(number({"winfo", "width", progress->window()}), scaled(interp(), 300));

  auto result = ResultWindow::open(ctx_, parent_, csv_file);
  shown(result->window());
  EXPECT_EQ(outside_work_area(result->window()), "");
  for (const char* key : {"save_data", "chart"}) {
    expect_inside(result->window(), button(result->window(), key));
  }

  auto chart = ChartWindow::open(ctx_, csv_file);
  shown(chart->window());
  EXPECT_EQ(outside_work_area(chart->window()), "");
}

TEST_P(ScreenFitTest, AStoredPositionThatWouldPushAWindowOffIsMovedIn) {
  CURRENT_LANG.set(GetParam());
  use_position_store();
  const ScreenArea area = tk::work_area(interp(), ".");
  // Near the bottom right corner: the title bar is on the screen, the rest
  // of the window is not.
  ctx_.positions->save_position(
      PROGRESS_WINDOW_KEY,
      "+" + format_position({area.x + area.width - 60, area.y + area.height - 60}));
  auto progress = ProgressWindow::open(ctx_, parent_);
  shown(progress->window());
  EXPECT_EQ(outside_work_area(progress->window()), "");
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, ScreenFitTest, ::testing::ValuesIn(language_codes()),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kd::test
