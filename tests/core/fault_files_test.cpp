// Faults of the file system under the code that reads and writes files
// without a window: the CSV file of a download, the position file,
// "config.json" as the start-up reads it, and the CSV file an analysis
// reads. A full disk is a filled tmpfs or a lowered file size limit;
// permissions are tried as an unprivileged user (see ActingAsNobody), since
// root ignores them. Each case must fail clearly, or be handled as
// documented, and leave every earlier file whole and no temporary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/config_file.h"
#include "shell/positions.h"
#include "shell/texts.h"
#include "support/canned_replies.h"
#include "support/captured_stdout.h"
#include "support/faults.h"
#include "support/http_test_server.h"
#include "support/recording_views.h"
#include "support/temp_dir.h"
#include "workflow/analysis.h"
#include "workflow/download.h"

namespace kd {
namespace {

using test::candle_reply;
using test::RecordingProgress;
using test::Report;

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using ::testing::HasSubstr;

// A candle service over plain HTTP (nothing to read from the disk to trust
// it) that answers every request with 25 candles.
class CandleServer {
 public:
  CandleService service() const { return {server_.origin(), "", 2000, 2000}; }

 private:
  test::HttpTestServer server_{[](const httplib::Request&, httplib::Response& response) {
    response.set_content(candle_reply(25), "application/json");
  }};
};

// Runs download_data and returns the message it fails with.
std::string download_failure(const CandleService& service, RecordingProgress& sink) {
  std::optional<std::string> failure;
  {
    const test::CapturedStdout console;
    try {
      download_data({"btc", "USDT", "1H", "25", false}, sink, service);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (!failure) ADD_FAILURE() << "the download did not fail";
  return failure.value_or("");
}

constexpr const char* EARLIER_CSV = "BTC-USDT_1H_25条_20240101000000.csv";
constexpr const char* EARLIER_CSV_BYTES = "时间,开盘\r\n2024-01-01 00:00:00,1\r\n";

TEST(FullDiskTest, ACsvFileThatDoesNotFitFailsTheRunAndLeavesNoPart) {
  const CandleServer server;
  for (const test::FullDisk way : test::full_disk_ways()) {
    test::FillableFolder folder(way);
    write_file(EARLIER_CSV, EARLIER_CSV_BYTES);
    RecordingProgress sink;
    folder.fill();
    const std::string message = download_failure(server.service(), sink);
    folder.drain();
    EXPECT_THAT(message, HasSubstr(fill(tr("cannot_write_file"), "BTC-USDT_1H_25条_")))
        << name_of(way);
    EXPECT_THAT(message, HasSubstr(way == test::FullDisk::tmpfs ? "No space left on device"
                                                                : "File too large"));
    ASSERT_FALSE(sink.reports.empty());
    EXPECT_EQ(sink.reports.back(), (Report{tr("operation_failed"), message, 0})) << name_of(way);
    EXPECT_EQ(folder.names(), std::vector<std::string>{EARLIER_CSV}) << name_of(way);
    EXPECT_EQ(read_file(EARLIER_CSV), EARLIER_CSV_BYTES);
  }
}

// The position file: a save that does not fit keeps the old file, and the
// store goes on in memory.
TEST(FullDiskTest, APositionThatDoesNotFitKeepsTheOldFile) {
  const std::string old_bytes = R"({"main_window": "1+2"})";
  for (const test::FullDisk way : test::full_disk_ways()) {
    test::FillableFolder folder(way);
    write_file("positions.json", old_bytes);
    WindowPositionManager store("positions.json");
    folder.fill();
    store.save_position("result_window", "1000x700+5+6");
    std::string failure;
    try {
      store.save_positions();
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
    folder.drain();
    EXPECT_THAT(failure, HasSubstr(fill(tr("cannot_write_file"), "positions.json: ")))
        << name_of(way);
    EXPECT_EQ(read_file("positions.json"), old_bytes) << name_of(way);
    EXPECT_EQ(store.get_position("result_window"), "5+6");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"positions.json"}) << name_of(way);
  }
}

// Files of a user who may not read or write them.
class PermissionTest : public ::testing::Test {
 protected:
  void SetUp() override { test::give_to_nobody(work_.path(), fs::perms::owner_all); }

  // Writes `name` with `bytes`, owned by the user, with `mode`.
  void own_file(const std::string& name, const std::string& bytes, fs::perms mode) {
    write_file(name, bytes);
    test::give_to_nobody(name, mode);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::ScopedWorkDir work_;
};

TEST_F(PermissionTest, UnreadableConfigurationAndPositionsReadAsDocumented) {
  own_file("config.json", R"({"API_KEY": "sk-1", "MODEL": "m"})", fs::perms::owner_write);
  own_file("positions.json", R"({"main_window": "1+2"})", fs::perms::owner_write);
  const test::ActingAsNobody user;
  // The strict read of the start-up fails and says why.
  std::string failure;
  try {
    read_config("config.json");
  } catch (const ConfigError& error) {
    failure = error.what();
  }
  EXPECT_EQ(failure, fill(tr("cannot_open_file"), "config.json") + ": Permission denied");
  // The lenient read of the settings window shows empty values.
  const ConfigValues values = load_config_values("config.json");
  EXPECT_EQ(values.api_key, "");
  EXPECT_EQ(values.model, "");
  EXPECT_TRUE(values.has_system_prompt);
  // The position store starts empty.
  const WindowPositionManager store("positions.json");
  EXPECT_TRUE(store.positions().empty());
}

// A position file that its owner made read-only is left as it was; the
// store goes on in memory.
TEST_F(PermissionTest, AReadOnlyPositionFileIsLeftAsItWas) {
  const std::string old_bytes = R"({"main_window": "1+2"})";
  own_file("positions.json", old_bytes, fs::perms::owner_read);
  const test::ActingAsNobody user;
  WindowPositionManager store("positions.json");
  store.save_position("main_window", "380x580+7+8");
  EXPECT_EQ(store.get_position("main_window"), "7+8");
  EXPECT_EQ(read_file("positions.json"), old_bytes);
  EXPECT_EQ(fs::status("positions.json").permissions(), fs::perms::owner_read);
  EXPECT_EQ(names(), std::vector<std::string>{"positions.json"});
}

TEST_F(PermissionTest, ACsvFileCannotBeMadeInAReadOnlyFolder) {
  const CandleServer server;
  write_file(EARLIER_CSV, EARLIER_CSV_BYTES);
  test::give_to_nobody(work_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  RecordingProgress sink;
  std::string message;
  {
    const test::ActingAsNobody user;
    message = download_failure(server.service(), sink);
  }
  EXPECT_THAT(message, HasSubstr(fill(tr("cannot_write_file"), "BTC-USDT_1H_25条_")));
  EXPECT_THAT(message, HasSubstr("Permission denied"));
  EXPECT_EQ(sink.reports.back(), (Report{tr("operation_failed"), message, 0}));
  EXPECT_EQ(names(), std::vector<std::string>{EARLIER_CSV});
}

// The CSV file went away or became unreadable between the download and the
// analysis: the analysis ends in its red line before asking the model.
TEST_F(PermissionTest, ACsvFileThatCannotBeReadEndsTheAnalysisInTheRedLine) {
  own_file("unreadable.csv", EARLIER_CSV_BYTES, fs::perms::owner_write);
  const ConfigRecord config{
      {"API_KEY", "k"}, {"BASE_URL", "http://127.0.0.1:9/v1"}, {"MODEL", "m"}};
  ChatClient client = ChatClient::create(chat_settings(config));
  for (const std::string name : {"missing.csv", "unreadable.csv"}) {
    RecordingProgress progress;
    test::RecordingResult result;
    std::string message;
    {
      const test::ActingAsNobody user;
      const test::CapturedStdout console;
      try {
        analyze_data(name, progress, client, config, result);
      } catch (const std::exception& error) {
        message = error.what();
      }
    }
    EXPECT_THAT(message, HasSubstr(fill(tr("cannot_open_file"), name) + ": ")) << name;
    const std::string line = fill(tr("analysis_error"), message);
    EXPECT_EQ(progress.reports.back(), (Report{line, message, 0})) << name;
    ASSERT_FALSE(result.lines.empty()) << name;
    EXPECT_EQ(result.lines.back(),
              (std::pair<std::string, std::string>{"\n!!! " + line + " !!!\n", "failure"}));
  }
}

}  // namespace
}  // namespace kd
