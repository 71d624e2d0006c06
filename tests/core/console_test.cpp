#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_stdout.h"
#include "workflow/console.h"

namespace kd {
namespace {

TEST(PrintStepTest, WritesABlankLineTheIconAndTheMessage) {
  std::string written;
  {
    test::CapturedStdout out;
    print_step(Step::download, "正在下载数据...");
    print_step(Step::success, "done [1.00秒]");
    print_step(Step::analyze, "");
    print_step(Step::error, "Error occurred: boom");
    written = out.text();
  }
  EXPECT_EQ(written,
            "\n📥 正在下载数据...\n"
            "\n✅ done [1.00秒]\n"
            "\n🧠 \n"
            "\n❌ Error occurred: boom\n");
}

TEST(PrintStepTest, LinesFromSeveralThreadsNeverMix) {
  constexpr int kThreads = 6;
  constexpr int kLines = 40;
  std::string written;
  {
    test::CapturedStdout out;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Long lines: each takes many bytes to write.
        const std::string body(3000, static_cast<char>('a' + t));
        for (int line = 0; line < kLines; ++line) print_step(Step::download, body);
      });
    }
    for (auto& thread : threads) thread.join();
    written = out.text();
  }
  std::map<char, int> lines;
  const std::string head = "\n📥 ";
  std::size_t at = 0;
  while (at < written.size()) {
    ASSERT_EQ(written.compare(at, head.size(), head), 0) << "at byte " << at;
    at += head.size();
    const char c = written[at];
    ASSERT_EQ(written.compare(at, 3001, std::string(3000, c) + "\n"), 0) << "at byte " << at;
    at += 3001;
    ++lines[c];
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [c, count] : lines) EXPECT_EQ(count, kLines) << c;
}

// Standard output closed, or a pipe whose reader is gone: the line is lost
// and the process goes on (a SIGPIPE would end it).
TEST(PrintStepTest, MissingOrBrokenStandardOutputIsHarmless) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  ASSERT_GE(saved, 0);

  ::close(1);
  print_step(Step::error, "nobody sees this");
  print_step(Step::success, "nor this");

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);
  ::dup2(pipe_ends[1], 1);
  ::close(pipe_ends[1]);
  print_step(Step::error, "into a broken pipe");
  print_step(Step::success, "and again");

  ::dup2(saved, 1);
  ::close(saved);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

  // Standard output works again afterwards.
  std::string written;
  {
    test::CapturedStdout out;
    print_step(Step::analyze, "back");
    written = out.text();
  }
  EXPECT_EQ(written, "\n🧠 back\n");
}

}  // namespace
}  // namespace kd
