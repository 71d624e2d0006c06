/*
 * Pins the exact strings made for a result: the tag of a streamed piece, the name of the report
 * file and the bytes of the whole report. Names and report texts follow the global CURRENT_LANG,
 * so the tests that change it set it back to "zh" at their end; they use EXPECT, which does not
 * return early, so that last step is reached after a mismatch too.
 */
#include <gtest/gtest.h>

#include "shell/texts.h"
#include "support/scoped_time_zone.h"
#include "workflow/result_report.h"

namespace kd {
namespace {

TEST(ResultReport, TagOfAPieceFirstMatchWinsOnThePieceAlone) {
  struct Case {
    const char* piece;
    const char* tag;
  };
  const Case cases[] = {
      {"警告: 注意 !!!", "warning"},  // both: warning wins
      {"重大", "alert"},              // alone
      {"!!! 分析出错 !!!", "alert"},
      {"高风险区域", "warning"},
      {"RSI: 70%", "data"},
      {"风", "data"},  // the word split over two pieces
      {"险", "data"},
      {"Risk warning", "data"},  // only the Chinese words count
      {"", "data"},
  };
  for (const Case& c : cases) EXPECT_EQ(stream_tag(c.piece), c.tag) << c.piece;
}

TEST(ResultReport, FileNameReplacesEveryCsvInTheCurrentLanguage) {
  CURRENT_LANG.set("zh");
  EXPECT_EQ(report_file_name("BTC-USDT_15m_100条_20240101120000.csv"),
            "BTC-USDT_15m_100条_20240101120000_AI分析结果.txt");
  CURRENT_LANG.set("en");
  EXPECT_EQ(report_file_name("BTC-USDT_15m_100items_20240101120000.csv"),
            "BTC-USDT_15m_100items_20240101120000_AI Analysis Result.txt");
  EXPECT_EQ(report_file_name("a.csv.csv"), "a_AI Analysis Result.txt_AI Analysis Result.txt");
  // The folder stays in the file name here, whereas report_text below names the data file without
  // it.
  EXPECT_EQ(report_file_name("dir/x.csv"), "dir/x_AI Analysis Result.txt");
  CURRENT_LANG.set("zh");
}

TEST(ResultReport, ReportBytesInChineseAndEnglish) {
  // The report shows local time, so the expected noon holds only with the zone fixed to UTC.
  test::ScopedTimeZone utc("UTC");
  const std::time_t now = 1704110400;  // 2024-01-01 12:00:00 UTC
  CURRENT_LANG.set("zh");
  EXPECT_EQ(report_text("第一行\n第二行", "dir/BTC.csv", now),
            "=== AI数据分析数据 ===\n"
            "生成时间: 2024-01-01 12:00:00\n"
            "数据文件: BTC.csv\n" +
                std::string(40, '=') + "\n\n第一行\n第二行\n\n" + std::string(40, '=') +
                "\n>>> 数据接收完成 <<<\n");
  CURRENT_LANG.set("en");
  // An empty answer keeps the blank lines around it, which leaves four line breaks between the two
  // rules.
  EXPECT_EQ(report_text("", "BTC.csv", now),
            "=== AI Data Analysis ===\nGenerated Time: 2024-01-01 12:00:00\nData File: BTC.csv\n" +
                std::string(40, '=') + "\n\n\n\n" + std::string(40, '=') +
                "\n>>> Data Receive Complete <<<\n");
  // A report of an answer that is not complete differs only in its last
  // line.
  const std::string partial = report_text("up", "BTC.csv", now, false);
  // The search for a line break starts at size() - 2 to step over the final one, and so finds the
  // break before the last line. Both reports are equal up to there, so the same position cuts the
  // complete one.
  EXPECT_EQ(partial,
            report_text("up", "BTC.csv", now).substr(0, partial.rfind('\n', partial.size() - 2)) +
                "\n>>> Answer not complete: this report is partial <<<\n");
  CURRENT_LANG.set("zh");
}

}  // namespace
}  // namespace kd
