#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_stdout.h"
#include "support/temp_dir.h"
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
    print_step(Step::notice, "served from the cache");
    written = out.text();
  }
  EXPECT_EQ(written,
            "\n📥 正在下载数据...\n"
            "\n✅ done [1.00秒]\n"
            "\n🧠 \n"
            "\n❌ Error occurred: boom\n"
            "\n📢 served from the cache\n");
}

TEST(PrintStepTest, LinesFromSeveralThreadsNeverMix) {
  constexpr int THREADS = 6;
  constexpr int LINES = 40;
  std::string written;
  {
    test::CapturedStdout out;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([t] {
        // Long lines: each takes many bytes to write.
        const std::string body(3000, static_cast<char>('a' + t));
        for (int line = 0; line < LINES; ++line) print_step(Step::download, body);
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
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS));
  for (const auto& [c, count] : lines) EXPECT_EQ(count, LINES) << c;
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

// The log keeps each step line with its time, names written files by their
// full path, rotates at its size, and never follows a link put in its place.
TEST(StepLogTest, KeepsStepLinesWithTheirTimeAndRotatesAtItsSize) {
  test::TempDir folder;
  const std::string log = (folder.path() / "klinedesk.log").string();
  {
    test::CapturedStdout out;
    print_step(Step::download, "before the log");
    log_steps_to(log, 200);
    print_step(Step::success, "数据已保存到: a.csv");
    log_file_written("a.csv");
    EXPECT_EQ(out.text(), "\n📥 before the log\n\n✅ 数据已保存到: a.csv\n")
        << "the console's lines are unchanged";
  }
  const std::string first = test::read_file(log);
  const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ✅ 数据已保存到: a\.csv\n)"
                         R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 📄 (/.*)/a\.csv\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, shape)) << first;
  EXPECT_EQ(std::filesystem::path(match[1].str()), std::filesystem::current_path());

  // Past 200 bytes the log starts again, the old one kept beside it.
  {
    test::CapturedStdout out;
    print_step(Step::error, std::string(150, 'x'));
  }
  EXPECT_EQ(test::read_file(log + ".1"), first);
  EXPECT_NE(test::read_file(log).find(std::string(150, 'x')), std::string::npos);

  // A link in the log's place is left alone, and its target untouched.
  const std::string target = (folder.path() / "elsewhere").string();
  test::write_file(target, "mine");
  std::filesystem::remove(log);
  std::filesystem::create_symlink(target, log);
  {
    test::CapturedStdout out;
    print_step(Step::warning, "not through the link");
  }
  EXPECT_EQ(test::read_file(target), "mine");

  log_steps_to("");
  std::filesystem::remove(log);
  {
    test::CapturedStdout out;
    print_step(Step::download, "no log");
  }
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace kd
