// Starts the real program under the test display, in an empty folder, and
// answers its first question like a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kd::test {
namespace {

TEST(Binary, FirstStartAnsweredNoPrintsTheBannerAndCreatesNoFile) {
  TempDir work;
  ChildProcess program(KLINEDESK_BINARY, {},
                       {.working_dir = work.path(), .errors = ChildOptions::Errors::inherited});

  // The question window, found by its title among the toolkit's dialogs.
  std::string dialog;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string ids = output_of("xdotool", {"search", "--class", "Dialog"});
    std::string first = ids.substr(0, ids.find('\n'));
    if (!first.empty() && output_of("xdotool", {"getwindowname", first}) == "配置文件缺失") {
      dialog = first;
    }
    if (!dialog.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(dialog.empty()) << "the question window did not appear";
  EXPECT_EQ(program.read_available(),
            "\n=== 🚀 数据获取与分析工具 ===\n" + std::string(50, '=') + "\n");

  // Escape answers No.
  output_of("xdotool", {"windowfocus", "--sync", dialog, "key", "Escape"});
  const std::optional<int> status = program.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the program did not end after the answer No";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

}  // namespace
}  // namespace kd::test
