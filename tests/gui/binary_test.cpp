// Starts the real program under the test display, in an empty folder, and
// answers its first question like a user would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kd::test {
namespace {

TEST(Binary, FirstStartAnsweredNoPrintsTheBannerAndCreatesNoFile) {
  TempDir work;
  TempDir logs;
  const std::string out_file = (logs.path() / "stdout").string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(work.path().c_str()) != 0) _exit(126);
    std::FILE* out = std::freopen(out_file.c_str(), "w", stdout);
    if (out == nullptr) _exit(126);
    execl(KLINEDESK_BINARY, KLINEDESK_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }

  // The question window, found by its title among the toolkit's dialogs.
  std::string dialog;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string ids = output_of("xdotool search --class Dialog 2>/dev/null");
    std::string first = ids.substr(0, ids.find('\n'));
    if (!first.empty() && output_of("xdotool getwindowname " + first) == "配置文件缺失") {
      dialog = first;
    }
    if (!dialog.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(dialog.empty()) << "the question window did not appear";
  EXPECT_EQ(read_file(out_file), "\n=== 🚀 数据获取与分析工具 ===\n" + std::string(50, '=') + "\n");

  // Escape answers No.
  output_of("xdotool windowfocus --sync " + dialog + " key Escape");
  int status = 0;
  pid_t ended = 0;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the program did not end after the answer No";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

}  // namespace
}  // namespace kd::test
