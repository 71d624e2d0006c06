/*
 * Follows candles from a service reply through the CSV text and back to candles and chart data,
 * and tests the calendar arithmetic beneath. written_file joins the real writer to the parser, so
 * a change of format on one side alone shows up here. The writer keeps the reply's newest-first
 * order, while parsed candles must come out oldest first. Tests that go through the writer pin the
 * time zone, because it writes local wall clock. A damaged file must end in a CandleFileError that
 * carries the kind of problem and its line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "chart/chart_data.h"
#include "chart/chart_time.h"
#include "market/candle_file.h"
#include "market/civil_time.h"
#include "shell/texts.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "workflow/candle_reply_reader.h"
#include "workflow/csv_header.h"
#include "workflow/local_time_text.h"

namespace kd::market {
namespace {

using chart::ChartData;
using chart::load_chart_data;
using chart::time_text;
using test::ScopedTimeZone;

// A file exactly as a run writes it: the header in the current language and
// the rows of a service reply, newest first.
std::string written_file(const std::string& reply) {
  const CandleRows rows = parse_candle_reply(reply);
  std::string file = csv_header_row();
  for (std::size_t i = 0; i < rows.size(); ++i) rows.append_csv_row(file, i);
  return file;
}

TEST(CandleFileTest, ReadsWhatTheWriterWritesInEveryLanguageOldestFirst) {
  // This zone is eight hours ahead of UTC: 1704103200000 ms is 10:00 UTC on 2024-01-01 and must
  // read back as 18:00.
  ScopedTimeZone zone("CST-8");
  // Newest first, with the kinds of values a reply may hold: texts, floats
  // written in exponent form, integers, and a null amount.
  const std::string reply = R"({"data": [
      ["1704103200000", "42010.5", "42100", "41900.25", "42050", "12.5", "0", "525000.75"],
      [1704099600000, 1e-05, 2.5, 1e-06, 2.0e-05, 1e+16, 0, null],
      ["1704096000000", "-0.0", "3", "-1", "2", "0", "0", "0"]]})";
  // Header texts differ between languages, so the parser must not look for particular column
  // names.
  for (const kd::Language& language : LANGUAGES) {
    SCOPED_TRACE(std::string(language.code));
    CURRENT_LANG.set(language.code);
    const std::vector<Candle> candles = parse_candle_csv(written_file(reply));
    ASSERT_EQ(candles.size(), 3u);
    // Oldest first, times as the local wall clock of the file.
    EXPECT_EQ(time_text(candles[0].time), local_time_text(1704096000000));
    EXPECT_EQ(time_text(candles[2].time), "2024-01-01 18:00:00");
    EXPECT_EQ(candles[2].time - candles[1].time, 3600);
    // Exact comparison is meant: the decimal text must give back the same double, exponent form
    // included. The null amount of this row becomes an empty field, which must not make the row
    // fail.
    EXPECT_EQ(candles[1].open, 1e-05);
    EXPECT_EQ(candles[1].high, 2.5);
    EXPECT_EQ(candles[1].low, 1e-06);
    EXPECT_EQ(candles[1].close, 2e-05);
    EXPECT_EQ(candles[1].volume, 1e16);
    EXPECT_EQ(candles[2].low, 41900.25);
    EXPECT_EQ(candles[0].low, -1);
  }
  // No fixture restores the language here, so it is set back by hand for the tests that run later
  // in the same process.
  CURRENT_LANG.set("zh");
}

// The writer writes a year in as many digits as it has, with a sign before
// year 1; whatever it writes, the chart reads back as the same wall clock.
TEST(CandleFileTest, EveryTimeTheWriterCanWriteReadsBack) {
  ScopedTimeZone zone("UTC0");
  for (const std::int64_t ms : {253402300800000LL,     // 10000-01-01
                                10000000000000000LL,   // in the year 318857
                                -30610224000001LL,     // the last second of 999
                                -62167219200000LL,     // the year 0
                                -70000000000000LL}) {  // before it
    const std::string written = local_time_text(ms);
    SCOPED_TRACE(written);
    std::int64_t time = 0;
    ASSERT_TRUE(parse_local_time(written, time));
    // Division truncates toward zero, but the writer rounds down to the second. For
    // -30610224000001 the quotient is -30610224000 with remainder -1, so the expected second is
    // -30610224001.
    EXPECT_EQ(time, ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    const std::string file = "t,o,h,l,c,v,a\n" + written + ",1,2,0.5,1.5,10,15\n";
    EXPECT_EQ(parse_candle_csv(file).at(0).time, time);
  }
}

TEST(CandleFileTest, LayoutVariantsThatStillHoldCandles) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<double> closes;  // oldest first
  };
  // In the second case the comma inside the quoted "T,ime" must not split the column; a plain
  // split would count eight. That case also leaves the amount empty, which is allowed, unlike an
  // empty price. The first case is newest first, so its closes 1.5 and 1.25 come back as 1.25 and
  // 1.5.
  const std::vector<Case> cases = {
      {"LF line ends, no final line end",
       "t,o,h,l,c,v,a\n2024-01-01 00:01:00,1,2,0.5,1.5,10,1\n2024-01-01 00:00:00,1,2,0.5,1.25,10,1",
       {1.25, 1.5}},
      {"byte order mark and quoted header fields",
       "\xEF\xBB\xBF\"T,ime\",\"O\"\"pen\",h,l,c,v,a\r\n2024-01-01 00:00:00,1,2,0.5,1.5,10,\r\n",
       {1.5}},
      {"already oldest first stays in order",
       "t,o,h,l,c,v,a\r\n2024-01-01 00:00:00,1,2,0.5,1,1,1\r\n2024-01-01 00:01:00,1,2,0.5,2,1,1\r\n"
       "2024-01-01 00:02:00,1,2,0.5,3,1,1\r\n",
       {1, 2, 3}},
      {"a plus sign and an exponent",
       "t,o,h,l,c,v,a\r\n2024-01-01 00:00:00,+1,2E1,0.5,1e0,1,1\r\n",
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Candle> candles = parse_candle_csv(c.bytes);
    ASSERT_EQ(candles.size(), c.closes.size());
    for (std::size_t i = 0; i < candles.size(); ++i) EXPECT_EQ(candles[i].close, c.closes[i]);
  }
}

TEST(CandleFileTest, PrecisionIsTheMostDecimalsOfThePrices) {
  struct Case {
    const char* name;
    std::string rows;  // after the header, newest first
    int price;
  };
  // The count comes from the price texts of every row. In the first case 62601.9 has one decimal
  // and 62590.25 has two, giving 2. In the exponent case 1.25e-05 has two decimals and the
  // exponent adds five, giving 7.
  const std::vector<Case> cases = {
      {"an exchange that drops trailing zeros",
       "2024-01-01 01:00:00,62594,62601.9,62590.25,62600,147.9318726,1\r\n"
       "2024-01-01 00:00:00,62590,62594,62580,62594,3,1\r\n",
       2},
      {"whole numbers", "2024-01-01 00:00:00,1,2,1,2,10,1\r\n", 0},
      {"the volume and amount do not count", "2024-01-01 00:00:00,1.5,2,1,2,10.123,1.123456\r\n",
       1},
      {"an exponent moves the point", "2024-01-01 00:00:00,1.25e-05,2e-5,1e-5,2e-5,1E2,1\r\n", 7},
      {"noise beyond ten decimals is cut",
       "2024-01-01 00:00:00,0.1000000000001,1,0.1,1,0.123456789012345,1\r\n", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no case expects, so the 0 for whole numbers has to come from the parser.
    Precision precision{-1};
    parse_candle_csv("t,o,h,l,c,v,a\r\n" + c.rows, &precision);
    EXPECT_EQ(precision.price, c.price);
  }
}

TEST(CandleFileTest, RefusesWhatIsNotACandleFileWithTheProblemAndItsLine) {
  const std::string header = "Time,Open,High,Low,Close,Volume,Amount\r\n";
  const std::string good = "2024-01-01 00:00:00,1,2,0.5,1.5,10,15\r\n";
  struct Case {
    std::string bytes;
    FileProblem problem;
    std::size_t line;
  };
  const std::vector<Case> cases = {
      {"", FileProblem::empty, 0},
      {header, FileProblem::empty, 0},
      {"a,b,c\r\n" + good, FileProblem::bad_columns, 1},
      {header + good + "2024-01-01 00:00:00,1,2,0.5,1.5,10\r\n", FileProblem::bad_columns, 3},
      {header + "2024-01-01 00:00:00,1,2,0.5,1.5,10,15,16\r\n", FileProblem::bad_columns, 2},
      {header + good + "\r\n", FileProblem::bad_columns, 3},  // a blank line is one column
      {header + "2024-01-01 00:00:00,abc,2,0.5,1.5,10,15\r\n", FileProblem::bad_number, 2},
      {header + "2024-01-01 00:00:00,1,2,0.5,,10,15\r\n", FileProblem::bad_number, 2},
      {header + "2024-01-01 00:00:00,1,2,0.5,1.5,nan,15\r\n", FileProblem::bad_number, 2},
      {header + "2024-01-01 00:00:00,1,inf,0.5,1.5,10,15\r\n", FileProblem::bad_number, 2},
      {header + "2024-01-01 00:00:00,1,2,-1e308,1.5,10,15\r\n", FileProblem::bad_number, 2},
      {header + "2024-01-01 00:00:00,1,2,0.5,1.5,True,15\r\n", FileProblem::bad_number, 2},
      {header + "2024-01-01 00:00:00,1,2,0.5,1.5,10,15x\r\n", FileProblem::bad_number, 2},
      {header + "2024-01-01 00:00:00,\"1,5\",2,0.5,1.5,10,15\r\n", FileProblem::bad_number, 2},
      {header + good + "2024-02-30 00:00:00,1,2,0.5,1.5,10,15\r\n", FileProblem::bad_time, 3},
      {header + "2024-01-01T00:00:00,1,2,0.5,1.5,10,15\r\n", FileProblem::bad_time, 2},
      {header + "2024-01-01 24:00:00,1,2,0.5,1.5,10,15\r\n", FileProblem::bad_time, 2},
      {header + "1704067200000,1,2,0.5,1.5,10,15\r\n", FileProblem::bad_time, 2},
      {header + "2024-1-01 00:00:00,1,2,0.5,1.5,10,15\r\n", FileProblem::bad_time, 2},
      {header + "+2024-01-01 00:00:00,1,2,0.5,1.5,10,15\r\n", FileProblem::bad_time, 2},
      {header + "1234567890-01-01 00:00:00,1,2,0.5,1.5,10,15\r\n", FileProblem::bad_time, 2},
      {header + "-01-01 00:00:00,1,2,0.5,1.5,10,15\r\n", FileProblem::bad_time, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    try {
      parse_candle_csv(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const CandleFileError& e) {
      EXPECT_EQ(e.problem(), c.problem) << e.what();
      EXPECT_EQ(e.line(), c.line) << e.what();
    }
  }
}

// The message quotes a long field cut short, never inside a character.
TEST(CandleFileTest, AMessageQuotesALongFieldCutAtACharacterBoundary) {
  // The Chinese character takes three bytes in UTF-8, here bytes 40 to 42. A cut after byte 40 or
  // 41 would split it, so the quote must end after the 39 letters.
  const std::string field = std::string(39, 'x') + "币" + "yyy";
  try {
    parse_candle_csv("t,o,h,l,c,v,a\r\n2024-01-01 00:00:00," + field + ",2,0.5,1.5,10,15\r\n");
    ADD_FAILURE() << "accepted";
  } catch (const CandleFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "line 2: \"" + std::string(39, 'x') + "...\" in column 2 is not a number");
  }
}

TEST(CandleFileTest, AMissingFileOrAFolderIsUnreadable) {
  test::TempDir dir;
  test::write_file(dir.path() / "ok.csv",
                   "t,o,h,l,c,v,a\r\n2024-01-01 00:00:00,1,2,0.5,1.5,10,1\r\n");
  EXPECT_EQ(read_candle_file((dir.path() / "ok.csv").string()).size(), 1u);
  // On POSIX systems a folder can often be opened like a file and fails only on reading, so
  // checking the open alone would not be enough.
  for (const auto& path : {dir.path() / "missing.csv", dir.path()}) {
    try {
      read_candle_file(path.string());
      ADD_FAILURE() << "read " << path;
    } catch (const CandleFileError& e) {
      EXPECT_EQ(e.problem(), FileProblem::unreadable);
    }
  }
}

// The chart's read on its own thread: a read asked to stop ends with
// ReadStopped before it has parsed the file, and one left alone gives the
// candles mended, with their averages and interval.
TEST(CandleFileTest, AStoppedReadStopsAndAWholeOnePreparesTheChartData) {
  test::TempDir dir;
  std::string file = "t,o,h,l,c,v,a\r\n";
  constexpr int ROWS = 10000;            // more than one stretch between looks at the stop
  for (int i = ROWS - 1; i >= 0; --i) {  // newest first, hourly
    file += time_text(1704067200 + 3600 * std::int64_t{i}) + ",1,2,0.5,1.5,10,1\r\n";
  }
  file += time_text(1704067200) + ",1,2,0.5,1.5,10,1\r\n";  // the oldest again
  const std::string path = (dir.path() / "big.csv").string();
  test::write_file(path, file);

  std::stop_source stop;
  // The stop is requested before the read begins, so the result does not depend on thread timing.
  stop.request_stop();
  EXPECT_THROW(load_chart_data(path, stop.get_token()), ReadStopped);

  const ChartData data = load_chart_data(path);
  EXPECT_EQ(data.candles.size(), static_cast<std::size_t>(ROWS));
  // The oldest hour stands in the file twice: 10001 rows become 10000 candles, and one is counted
  // as repeated.
  EXPECT_EQ(data.faults.repeated, 1u);
  EXPECT_EQ(data.interval, 3600);
  // An average needs one value per candle, so that an index means the same moment in both. The
  // assertion also guards the call of back() below.
  ASSERT_EQ(data.lines.sma50.size(), data.candles.size());
  ASSERT_EQ(data.lines.macd.signal.size(), data.candles.size());
  // Every close is 1.5, so an average over any number of them is 1.5 too; the comparison allows
  // for rounding in the sums.
  EXPECT_DOUBLE_EQ(data.lines.sma50.back(), 1.5);
}

TEST(CivilTimeTest, CalendarArithmeticMatchesTheSystemsOverCenturies) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  // 2000 was a leap year: 10957 days up to January 1, then 31 and 29, give 11017.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(2024, 2, 29), 19782);
  // Every 37 hours from 1901 to 2099, against gmtime_r.
  for (std::int64_t s = -2'177'452'800; s < 4'102'444'800; s += 37 * 3600 + 1) {
    // The step is one second more than 37 hours, so the time of day moves by 13 hours and one
    // second each round, and the seconds and minutes get tested as well as the hours.
    const std::time_t t = static_cast<std::time_t>(s);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const CivilTime c = civil_time(s);
    ASSERT_EQ(c.year, tm.tm_year + 1900) << s;
    ASSERT_EQ(c.month, tm.tm_mon + 1) << s;
    ASSERT_EQ(c.day, tm.tm_mday) << s;
    ASSERT_EQ(c.hour * 3600 + c.minute * 60 + c.second,
              tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    // The way back must be exact too, also before 1970, where rounding toward zero would land on
    // the wrong day.
    ASSERT_EQ(civil_seconds(c), s);
  }
  std::int64_t leap_day = 0;
  // No zone is pinned here, since the two calls must agree on the plain wall clock whatever the
  // machine's zone is.
  ASSERT_TRUE(parse_local_time("2024-02-29 23:59:59", leap_day));
  EXPECT_EQ(time_text(leap_day), "2024-02-29 23:59:59");
}

}  // namespace
}  // namespace kd::market
