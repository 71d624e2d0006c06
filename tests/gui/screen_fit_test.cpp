// Every window on the screen the tests run on, whatever its size and
// density, in every language: each lies with its window manager's frame
// inside the work area, and the buttons that end what it is for stay shown
// inside it. Run on the default desktop and, by ctest, on small (1024x600,
// 1280x720) and dense (3840x2160 at 192 dots per inch) ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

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

// Reports a run gives its progress window, in the current language: a
// failure with a long message in the status and as the detail, as the
// analysis reports one, the longest status and the longest detail of the
// stages, and the long message under a short status.
std::vector<std::pair<std::string, std::string>> longest_reports() {
  std::string message = "cannot reach https://localhost:8443/api/v5/market/candles?instId=";
  while (message.size() < 300) message += "VERYLONGNAME-";
  message += ": Couldn't connect to server (Failed to connect to localhost port 8443)";
  const std::string file = "BTC-USDT-SWAP_15m_1000" + tr("data_lines") + "_20240101120000.csv";
  const auto longest = [](std::initializer_list<std::string> texts) {
    return *std::max_element(texts.begin(), texts.end(),
                             [](const auto& a, const auto& b) { return a.size() < b.size(); });
  };
  const std::string status = longest({tr("download_data"), tr("processing_data"), tr("saving_data"),
                                      tr("download_complete"), tr("analyze_title"), tr("analyzing"),
                                      tr("analysis_complete"), tr("operation_failed")});
  const std::string detail = longest(
      {tr("request") + " BTC 15m " + tr("data"), tr("data_received"), tr("checking_data_order"),
       tr("save_to") + ": " + file, tr("data_saved_to") + ": " + file,
       tr("processed") + " 1000/1000 " + tr("items"), tr("reading_data_file"), tr("sending_to_ai"),
       tr("receiving_ai_response"), tr("generating_report")});
  return {{fill(tr("analysis_error"), message), message},
          {status, detail},
          {tr("operation_failed"), message}};
}

TEST_P(ScreenFitTest, TheProgressWindowKeepsItsSizeAndWrapsLongTextsInside) {
  CURRENT_LANG.set(GetParam());
  auto progress = ProgressWindow::open(ctx_, parent_);
  const std::string& w = progress->window();
  // Its size on an ordinary screen, grown with the display's density and
  // cut to the work area with its frame.
  const WindowSize size = fit_in_area({scaled(interp(), 300), scaled(interp(), 320)},
                                      tk::frame_extents(interp(), w), tk::work_area(interp(), w));
  // The first report comes a moment after the window opened, before it is
  // shown, as a run's does: the window shows it at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bool first = true;
  for (const auto& [status, detail] : longest_reports()) {
    progress->update(status, detail, 42);
    if (first) shown(w);
    first = false;
    settle_frames();
    EXPECT_EQ(number({"winfo", "width", w}), size.width) << status;
    EXPECT_EQ(number({"winfo", "height", w}), size.height) << status;
    EXPECT_EQ(outside_work_area(w), "") << status;
    // Every line is shown whole, the texts wrapped inside the window.
    for (const std::string& widget : {progress->progress_bar(), progress->status_label(),
                                      progress->detail_label(), progress->percent_label()}) {
      expect_inside(w, widget);
      EXPECT_GE(number({"winfo", "width", widget}), number({"winfo", "reqwidth", widget}))
          << widget << " " << status;
      EXPECT_GE(number({"winfo", "height", widget}), number({"winfo", "reqheight", widget}))
          << widget << " " << status;
    }
    EXPECT_EQ(cget(progress->percent_label(), "-text"), "42%");
    // A status as long as the message does not fit beside it: it is cut,
    // and says so.
    const std::string shown_status = cget(progress->status_label(), "-text");
    EXPECT_EQ(shown_status.find("\u2026") != std::string::npos, status.size() > 300)
        << shown_status;
    // Each keeps a few lines: the status two, the detail the rest.
    const auto lines = [](const std::string& label) {
      const std::string font = cget(label, "-font");
      return number({"winfo", "height", label}) / number({"font", "metrics", font, "-linespace"});
    };
    if (status.size() > 300) {
      EXPECT_GE(lines(progress->status_label()), 2) << shown_status;
      EXPECT_GE(lines(progress->detail_label()), 3) << cget(progress->detail_label(), "-text");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, ScreenFitTest, ::testing::ValuesIn(language_codes()),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kd::test
