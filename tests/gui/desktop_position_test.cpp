// Window positions on a desktop with a window manager: what is recorded is
// where the window stands, whether the window manager placed it or the user
// moved it, and a stored position off the screen is not used.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui_support.h"
#include "shell/files.h"
#include "shell/texts.h"
#include "support/child_process.h"
#include "tk/desktop.h"
#include "windows/main_window.h"

namespace kd::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class DesktopPositionTest : public WindowTest {
 protected:
  std::shared_ptr<MainWindow> open_main() {
    ctx_.positions = std::make_shared<WindowPositionManager>("positions.json");
    auto main = MainWindow::create(ctx_, [](const std::string&) {});
    main->fill(std::make_shared<const ConfigRecord>(ConfigRecord::parse("{}")),
               [](MainWindow&, const RunParameters&, std::shared_ptr<const ConfigRecord>) {});
    EXPECT_TRUE(pump_until([&] { return viewable(main->window()); }));
    // The window manager places and decorates a new window a little later.
    pump_until([] { return false; }, 300);
    return main;
  }
  static bool viewable(const std::string& w) {
    return interp().call({"winfo", "viewable", w}) == "1";
  }
  static std::pair<int, int> where(const std::string& w) { return tk::outer_position(interp(), w); }
  static std::string stored() {
    return WindowPositionManager("positions.json").get_position(MAIN_WINDOW_KEY).value_or("");
  }
  // Moves the window as a user dragging its title bar would: through the
  // window manager, by the X id of the window it manages.
  static void move_by_window_manager(const std::string& title, int x, int y) {
    for (const std::string& id :
         lines_of(output_of("xdotool", {"search", "--onlyvisible", "--name", ".*"}))) {
      if (output_of("xdotool", {"getwindowname", id}) == title) {
        output_of("xdotool", {"windowmove", "--sync", id, std::to_string(x), std::to_string(y)});
        return;
      }
    }
    ADD_FAILURE() << "no window titled " << title;
  }
};

TEST_F(DesktopPositionTest, RecordsWhereTheWindowStandsAndReopensThere) {
  write_file("positions.json", "{}");
  // Closes `window` by its title bar, expects its position stored as `at`,
  // and opens the main window again: it stands there, within the frame's
  // few pixels.
  const auto close_and_reopen = [&](const std::string& window, std::pair<int, int> at) {
    close_by_title_bar(window);
    EXPECT_EQ(stored(), std::to_string(at.first) + "+" + std::to_string(at.second));
    auto reopened = open_main();
    auto back = where(reopened->window());
    EXPECT_NEAR(back.first, at.first, 2);
    EXPECT_NEAR(back.second, at.second, 2);
    return reopened;
  };
  // Placed by the window manager, closed by its title bar.
  auto main = open_main();
  auto again = close_and_reopen(main->window(), where(main->window()));
  auto reopened = where(again->window());

  // Moved by the window manager: recorded where it was moved to.
  move_by_window_manager(tr("input_title"), 400, 300);
  ASSERT_TRUE(pump_until([&] { return where(again->window()) != reopened; }));
  close_and_reopen(again->window(), where(again->window()));
}

TEST_F(DesktopPositionTest, PositionOffTheScreenIsIgnored) {
  int screen_w = std::stoi(interp().call({"winfo", "screenwidth", "."}));
  int screen_h = std::stoi(interp().call({"winfo", "screenheight", "."}));
  for (const char* position : {"30000+30000", "-5000+10", "10+-400"}) {
    write_file("positions.json", std::string(R"({"main_window": ")") + position + "\"}");
    auto main = open_main();
    auto [x, y] = where(main->window());
    EXPECT_GE(x, 0) << position;
    EXPECT_GE(y, 0) << position;
    EXPECT_LT(x, screen_w - 100) << position;
    EXPECT_LT(y, screen_h - 100) << position;
    main->cancel();
    settle();
  }
}

}  // namespace
}  // namespace kd::test
