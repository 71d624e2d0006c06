// Every window, in every language, on the desktop the tests run on: each
// widget is shown, lies wholly inside its window and gets at least the size
// it asks for, so no control is pushed out and no text is cut; and every
// right-to-left text it draws reaches Tk joined and in visual order.
#include <gtest/gtest.h>

#include <sstream>

#include "gui_support.h"
#include "shell/files.h"
#include "shell/texts.h"
#include "windows/config_window.h"
#include "windows/main_window.h"
#include "windows/progress_window.h"
#include "windows/result_window.h"

namespace kd::test {
namespace {

int number(const std::vector<tk::Word>& words) {
  return std::stoi(interp().call(words));
}

// Every fault of `window`'s widgets, one line each; "" when it is whole.
std::string faults_of(const std::string& window) {
  std::ostringstream faults;
  int left = number({"winfo", "rootx", window});
  int top = number({"winfo", "rooty", window});
  int width = number({"winfo", "width", window});
  int height = number({"winfo", "height", window});
  for (const std::string& w : descendants(window)) {
    std::string cls = interp().call({"winfo", "class", w});
    if (cls == "Menu" || cls == "Toplevel") continue;
    if (w.find(".#") != std::string::npos) continue;  // clones of menus
    // A widget laid out only when needed, such as the scroll bar of a form
    // that fits.
    if (interp().call({"winfo", "manager", w}).empty()) continue;
    if (interp().call({"winfo", "ismapped", w}) != "1") {
      faults << w << " (" << cls << ") is not shown\n";
      continue;
    }
    int x = number({"winfo", "rootx", w}) - left;
    int y = number({"winfo", "rooty", w}) - top;
    int w_width = number({"winfo", "width", w});
    int w_height = number({"winfo", "height", w});
    if (x < 0 || y < 0 || x + w_width > width || y + w_height > height) {
      faults << w << " (" << cls << ") at " << x << "," << y << " size " << w_width << "x"
             << w_height << " leaves its " << width << "x" << height << " window\n";
    }
    int req_width = number({"winfo", "reqwidth", w});
    int req_height = number({"winfo", "reqheight", w});
    if (w_width < req_width || w_height < req_height) {
      faults << w << " (" << cls << ") is " << w_width << "x" << w_height << " but asks for "
             << req_width << "x" << req_height << "\n";
    }
  }
  return faults.str();
}

bool mapped(const std::string& window) {
  return pump_until([&] { return interp().call({"winfo", "ismapped", window}) == "1"; });
}

// A message as long as a real one: a failed connection to a long address.
std::string long_failure() {
  std::string text = "cannot reach https://localhost:8443/api/v5/market/candles?instId=";
  while (text.size() < 260) text += "VERYLONGNAME-";
  return text +
         ": Couldn't connect to server (Failed to connect to localhost port 8443: "
         "Connection refused)";
}

class DesktopFitTest : public WindowTest, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(DesktopFitTest, EveryWindowIsWholeInEveryLanguage) {
  CURRENT_LANG.set(GetParam());
  use_position_store();
  write_file("config.json",
             R"({"API_KEY": "", "BASE_URL": "", "MODEL": "", "WINDOW_POS_FILE": "p.json"})");

  auto main = MainWindow::create(ctx_, [](const std::string&) {});
  main->fill(std::make_shared<const ConfigRecord>(ConfigRecord::parse("{}")),
             [](MainWindow&, const RunParameters&, std::shared_ptr<const ConfigRecord>) {});
  ASSERT_TRUE(mapped(main->window()));
  settle();
  EXPECT_EQ(faults_of(main->window()), "") << "main window";
  expect_right_to_left_drawn(main->window());

  auto settings = ConfigWindow::open(ctx_, parent_);
  std::string settings_window = find_toplevel(tr("config_title"));
  ASSERT_TRUE(mapped(settings_window));
  settle();
  EXPECT_EQ(faults_of(settings_window), "") << "settings window";
  expect_right_to_left_drawn(settings_window);

  auto progress = ProgressWindow::open(ctx_, parent_);
  progress->update(tr("operation_failed"), long_failure(), 0);
  ASSERT_TRUE(mapped(progress->window()));
  settle_frames();  // the window shows the report within a frame
  EXPECT_EQ(faults_of(progress->window()), "") << "progress window";
  expect_right_to_left_drawn(progress->window());
  // The whole message is shown on several lines (the detail label is whole,
  // as checked above, so nothing of it is cut).
  std::string detail = find_widget(progress->window(), "Label", long_failure());
  ASSERT_NE(detail, "");
  int line = std::stoi(interp().call({"font", "metrics", cget(detail, "-font"), "-linespace"}));
  EXPECT_GE(number({"winfo", "height", detail}), 3 * line);

  auto result = ResultWindow::open(ctx_, parent_, "BTC-USDT_15m_100_20260101120000.csv");
  ASSERT_TRUE(mapped(result->window()));
  settle();
  EXPECT_EQ(faults_of(result->window()), "") << "result window";
  expect_right_to_left_drawn(result->window());
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, DesktopFitTest, ::testing::ValuesIn(language_codes()),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kd::test
