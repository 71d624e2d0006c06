/*
 * Tests how the JSON reply of the candle service becomes CSV rows, and when it is refused. Parsing
 * checks the JSON and the shape of the whole reply, while the entries of a row are checked only
 * when append_csv_row or time_ms asks for them, so one malformed row leaves the others usable. The
 * last test holds the fast reader to parse_candle_reply_generally, from a whole text and from a
 * stream that gives one byte at a time. written_rows and reading_of turn results and refusals
 * alike into texts, so that one comparison covers both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/texts.h"
#include "support/failure_of.h"
#include "support/scoped_time_zone.h"
#include "workflow/candle_reply_reader.h"

namespace kd {
namespace {

using ::testing::HasSubstr;

constexpr std::int64_t NEW_YEAR2024_MS = 1704067200000;  // 2024-01-01 00:00:00 UTC

// Every test runs in UTC and in Chinese unless it says otherwise.
class CandleReplyReaderTest : public ::testing::Test {
 protected:
  // Several tests switch to English to check messages, and the language is global, so it is put
  // back after each test.
  void TearDown() override { CURRENT_LANG.set("zh"); }
  test::ScopedTimeZone utc_{"UTC0"};
};

// The CSV line of the only row of `body`.
std::string only_line(const std::string& body) {
  const CandleRows rows = parse_candle_reply(body);
  // This cannot be an ASSERT, which returns without a value and so does not compile in a function
  // that returns a string.
  EXPECT_EQ(rows.size(), 1u);
  std::string line;
  rows.append_csv_row(line, 0);
  return line;
}

using test::failure_of;

TEST_F(CandleReplyReaderTest, EntriesAreWrittenAsTheirTexts) {
  // Numbers with a fraction or exponent are written anew in their shortest form, with an exponent
  // below 0.0001 and from 1e16 on: 0.00001 becomes 1e-05. Integers keep their digits even past 64
  // bits. JSON strings keep their text, so "1.0e5" is not rewritten, and gain quotes when they
  // hold a comma.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.0", "1.0"},
      {"1e-5", "1e-05"},
      {"0.00001", "1e-05"},
      {"0.0001", "0.0001"},
      {"2.5e-7", "2.5e-07"},
      {"1e16", "1e+16"},
      {"1000000000000000.0", "1000000000000000.0"},
      {"123456789012345678.0", "1.2345678901234568e+17"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"-0.0", "-0.0"},
      {"42", "42"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890"},
      {"true", "True"},
      {"false", "False"},
      {"null", ""},
      {R"("43250.5")", "43250.5"},
      {R"("1.0e5")", "1.0e5"},
      {R"("")", ""},
      {R"("\u6bd4\u7279")", "比特"},
      {R"("a,b")", R"("a,b")"},
  };
  for (const auto& [json, text] : cases) {
    // Each row has eight entries. Entry 6, counted from 0, is not written, so the line has seven
    // fields: the time, the text under test and five empty ones.
    EXPECT_EQ(only_line(R"({"data": [[0, )" + json + R"(, "", "", "", "", "", ""]]})"),
              "1970-01-01 00:00:00," + text + ",,,,,\r\n")
        << json;
  }
}

TEST_F(CandleReplyReaderTest, RowsKeepTheCandleColumnsOnly) {
  // Entry 6 is passed over even as a list, which would be refused in a written column, and what
  // follows entry 7 is ignored.
  EXPECT_EQ(only_line(R"({"data": [["1704067200000", "o", "h", "l", "c", "v", [6], "a", "x"]]})"),
            "2024-01-01 00:00:00,o,h,l,c,v,a\r\n");
}

TEST_F(CandleReplyReaderTest, OrderComesFromTheFirstAndLastTimes) {
  // Times are compared as numbers even when one is a text: "999" comes before 1000, though it
  // would sort after it as text. Equal ends, as in 5, 9, 5, and a single row count as not oldest
  // first.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"([[1000], [2000], [3000]])", true}, {R"([[3000], [2000], [1000]])", false},
      {R"([["999"], [1000]])", true},        {R"([[1000], ["999"]])", false},
      {R"([[5], [9], [5]])", false},         {R"([[7]])", false},
  };
  for (const auto& [data, oldest_first] : cases) {
    const CandleRows rows = parse_candle_reply(R"({"data": )" + data + "}");
    EXPECT_EQ(is_oldest_first(rows.time_ms(0), rows.time_ms(rows.size() - 1)), oldest_first)
        << data;
  }
}

TEST_F(CandleReplyReaderTest, RepliesAreReadOrRefused) {
  CURRENT_LANG.set("en");  // the messages are checked in English
  struct Case {
    std::string body;
    std::size_t rows;     // when it is read
    std::string failure;  // when it is refused
  };
  // Rows are only counted here, so "row" and 7 pass as rows. A missing or null "data" gives no
  // rows, a nested one is ignored, and of two the last counts: one row followed by three gives 3.
  // 1e400 does not fit a double, so it fails as JSON before its type matters.
  const std::vector<Case> cases = {
      {R"({"data": [[1], [2]]})", 2, ""},
      {R"({"data": []})", 0, ""},
      {R"({})", 0, ""},
      {R"({"data": null})", 0, ""},
      {R"({"code": "0", "meta": {"data": 5, "x": [[1]]}, "data": [[1]]})", 1, ""},
      {R"({"data": [[1]], "data": [[1], [2], [3]]})", 3, ""},
      {R"({"data": [[1], "row", {"a": 1}, 7]})", 4, ""},
      {"<html>busy</html>", 0, "not valid JSON"},
      {R"({"data": [[1]])", 0, "not valid JSON"},
      {R"({"data": []} trailing)", 0, "not valid JSON"},
      {"", 0, "not valid JSON"},
      {"[[1]]", 0, "not a JSON object"},
      {R"("data")", 0, "not a JSON object"},
      {R"({"data": 5})", 0, R"("data" of the candle service's reply is not a list)"},
      {R"({"data": {"a": [1]}})", 0, "is not a list"},
      {R"({"data": "[[1]]"})", 0, "is not a list"},
      {"1e400", 0, "not valid JSON"},
  };
  for (const auto& c : cases) {
    if (c.failure.empty()) {
      EXPECT_EQ(parse_candle_reply(c.body).size(), c.rows) << c.body;
    } else {
      EXPECT_THAT(failure_of([&] { parse_candle_reply(c.body); }), HasSubstr(c.failure)) << c.body;
    }
  }
}

TEST_F(CandleReplyReaderTest, MalformedRowsAreRefusedByPosition) {
  CURRENT_LANG.set("en");  // the messages are checked in English
  const std::string good = R"([0, "1", "2", "3", "4", "5", "6", "7"])";
  // Messages count rows from 1 but entries from 0: the {} is the fourth entry and is called entry
  // 3. The long runs of nines are whole numbers too large for 64 bits, so they are out of range
  // rather than not an integer.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("row")", "candle row 2 is not a list"},
      {R"({"time": 0})", "candle row 2 is not a list"},
      {"[]", "candle row 2 has 0 entries"},
      {R"([0, "1", "2", "3", "4", "5", "6"])", "candle row 2 has 7 entries"},
      {R"([1.5, "1", "2", "3", "4", "5", "6", "7"])", "candle row 2: its time 1.5 is not"},
      {R"(["12a", "1", "2", "3", "4", "5", "6", "7"])", R"(candle row 2: its time "12a" is not)"},
      {R"(["", "1", "2", "3", "4", "5", "6", "7"])", R"(candle row 2: its time "" is not)"},
      {R"(["-5", "1", "2", "3", "4", "5", "6", "7"])", R"(its time "-5" is not an integer)"},
      {R"([null, "1", "2", "3", "4", "5", "6", "7"])", "candle row 2: its time null is not"},
      {R"([[0], "1", "2", "3", "4", "5", "6", "7"])", "its time a list or an object is not"},
      {R"([99999999999999999999, "1", "2", "3", "4", "5", "6", "7"])", "is out of range"},
      {R"(["99999999999999999999", "1", "2", "3", "4", "5", "6", "7"])", "is out of range"},
      {R"([0, "1", "2", {}, "4", "5", "6", "7"])", "candle row 2: its entry 3 is a list"},
      {R"([0, "1", "2", "3", "4", "5", "6", ["7"]])", "candle row 2: its entry 7 is a list"},
  };
  for (const auto& [row, failure] : cases) {
    const CandleRows rows = parse_candle_reply(R"({"data": [)" + good + ", " + row + "]}");
    std::string out;
    EXPECT_NO_THROW(rows.append_csv_row(out, 0)) << row;
    EXPECT_THAT(failure_of([&] { rows.append_csv_row(out, 1); }), HasSubstr(failure)) << row;
  }
  // time_ms needs only the first entry, so it refuses an empty row in words of its own, where
  // append_csv_row speaks of 0 entries.
  const CandleRows rows = parse_candle_reply(R"({"data": [[], "row"]})");
  EXPECT_EQ(failure_of([&] { rows.time_ms(0); }), "candle row 1 is empty: it has no time");
  EXPECT_EQ(failure_of([&] { rows.time_ms(1); }), "candle row 2 is not a list");
}

// Every row of `rows` as its CSV line, or as the message it is refused with.
std::vector<std::string> written_rows(const CandleRows& rows) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string line;
    try {
      rows.append_csv_row(line, i);
    } catch (const std::runtime_error& error) {
      // Replaces whatever the failed call may already have added to the line.
      line = error.what();
    }
    lines.push_back(line);
  }
  return lines;
}

TEST_F(CandleReplyReaderTest, AReplyReadAsItArrivesGivesTheRowsOfItsWholeText) {
  // Texts larger than the blocks the rows are kept in, between thousands of
  // short rows and malformed ones, read through a stream of small pieces.
  const std::string huge(3 << 20, 'x');
  std::string body = R"({"msg": "partly", "data": [)";
  for (int i = 0; i < 30000; ++i) {
    body += "[" + std::to_string(NEW_YEAR2024_MS + i * 60000LL) +
            R"(, "1", "2.5", "3", "4", "5", "6", "7"], )";
    // Comes after the rows for 0 to 10 and so stands at index 11. Its last text is a,"b once the
    // JSON escape is undone, which CSV writes in quotes with the inner quote doubled.
    if (i == 10) body += R"([1, ")" + huge + R"(", "2", "3", "4", "5", "6", "a,\"b"], )";
    if (i == 11) body += R"([2, ")" + huge + R"(", "2", "3", "4", "5", "6", "7"], )";
    if (i == 20) body += R"([3, "1"], "row", ["x", 1, 2, 3, 4, 5, 6, 7], )";
  }
  body += R"([4, 1, 2, 3, 4, 5, 6, 7]]})";

  const CandleRows whole = parse_candle_reply(body);
  std::stringbuf text(body);
  std::istream stream(&text);
  const CandleRows streamed = parse_candle_reply(stream);
  // The 30000 plain rows, two with huge texts, three malformed ones and the last one make 30006.
  ASSERT_EQ(whole.size(), 30006u);
  EXPECT_EQ(streamed.message(), "partly");
  const std::vector<std::string> lines = written_rows(streamed);
  EXPECT_EQ(lines, written_rows(whole));
  EXPECT_EQ(lines[0], "2024-01-01 00:00:00,1,2.5,3,4,5,7\r\n");
  EXPECT_EQ(lines[11], "1970-01-01 00:00:00," + huge + ",2,3,4,5,\"a,\"\"b\"\r\n");
  // The time and its comma take 20 characters, and ",2,3,4,5,7" with the line end takes 12, which
  // makes 32 beside the huge text.
  EXPECT_EQ(lines[13].size(), huge.size() + 32);
  EXPECT_EQ(lines.back(), "1970-01-01 00:00:00,1,2,3,4,5,7\r\n");
}

// A stream buffer that hands its text over one byte at a time, as a reply
// may arrive.
class BytewiseBuffer : public std::streambuf {
 public:
  // The buffer owns its text, because the pointers given to setg must stay valid while the stream
  // reads.
  explicit BytewiseBuffer(std::string text) : text_(std::move(text)) {}

 protected:
  // The stream calls this when its get area is used up. Each call offers an area of one byte, so a
  // token longer than that is split at every place it can be.
  int_type underflow() override {
    if (at_ >= text_.size()) return traits_type::eof();
    char* byte = text_.data() + at_++;
    setg(byte, byte, byte + 1);
    // to_int_type keeps a byte of 0xFF apart from eof, which a plain conversion of a signed char
    // would not.
    return traits_type::to_int_type(*byte);
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// What a reading gave: its refusal, or its reason and written rows.
std::string reading_of(const std::function<CandleRows()>& read) {
  try {
    const CandleRows rows = read();
    std::string out = "msg=" + rows.message();
    for (const std::string& line : written_rows(rows)) out += "|" + line;
    return out;
  } catch (const std::runtime_error& error) {
    // Details after the common prefix are dropped, so two readers need only agree that the text is
    // not JSON, while other refusals are compared word for word. The prefix comes from tr, so the
    // language must stay the same from the parsing to this line.
    return std::string("refused: ") +
           (std::string(error.what()).find(tr("reply_not_json")) == 0 ? "not JSON" : error.what());
  }
}

TEST_F(CandleReplyReaderTest, TheFastReaderReadsAndRefusesAsTheGeneralParserDoes) {
  CURRENT_LANG.set("en");
  const std::string row = R"(["1704067200000", "1", "2", "3", "4", "5", "6", "7"])";
  // These mark the edges of what is read: a byte order mark, a surrogate pair, integers just past
  // both 64-bit ends, 1e-400 although it is too small for a double, and a NUL byte after which the
  // rest is ignored. That text is given its length of 21, because a plain literal would end at the
  // NUL. The 100000 nested lists need a reader that does not use up the call stack.
  const std::vector<std::string> read = {
      R"({"data": [)" + row + "]}",
      "\xEF\xBB\xBF {\"data\":[" + row + "]}\r\n\t ",
      R"({"msg": "a\"b\\c\/d\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00", "data": []})",
      R"({"data": [[1704067200000, -1, 1.5, 2.5e3, 4, 5E-7, 6, 7]]})",
      R"({"data": [[1704067200000, -9223372036854775808, 18446744073709551615,
          18446744073709551616, -9223372036854775809, 1.0E+2, 6, -0.0]]})",
      R"({"data": [[1704067200000, true, false, null, [1, [2]], {"a": {}}, 6, 7]]})",
      R"({"data": [[1704067200000, 1e-400, 0.1, 123456789012345678901234567890, "é", "中", 6, "😀"]]})",
      R"({"other": [[[[[]]]]], "data": null, "data": [)" + row + R"(], "msg": 5})",
      R"({"data": [{}, [], "row", 5, [1, 2]], "msg": "x"})",
      R"({})",
      std::string("{\"data\": []}\0 garbage", 21),
      "{\"data\": [" + std::string(100000, '[') + std::string(100000, ']') + "]}",
  };
  // Beyond broken grammar these hold near misses: a leading zero, halves of surrogate pairs, a raw
  // control character, and bad UTF-8 such as the overlong C0 AF, the encoded surrogate ED A0 80
  // and F4 90 80 80 above U+10FFFF. The 400 nines exceed a double's range of about 1.8e308, while
  // the 30-digit integer in the list above is read.
  const std::vector<std::string> refused = {
      "",
      " ",
      "[]",
      "5",
      "\"data\"",
      "{",
      "{\"data\": [",
      R"({"data": [1,]})",
      R"({"data": [1 2]})",
      R"({"data" [1]})",
      R"({data: []})",
      R"({"data": [01]})",
      R"({"data": [-]})",
      R"({"data": [1.]})",
      R"({"data": [1e]})",
      R"({"data": [.5]})",
      R"({"data": [+1]})",
      R"({"data": [tru]})",
      R"({"data": [nul]})",
      R"({"data": [1e400]})",
      R"({"data": [)" + std::string(400, '9') + "]}",
      R"({"data": []} x)",
      R"({"data": []}})",
      "{\"msg\": \"a\x01\"}",
      "{\"msg\": \"\\x\"}",
      "{\"msg\": \"\\u12G4\"}",
      R"({"msg": "\ud83d"})",
      R"({"msg": "\ud83d\u0041"})",
      R"({"msg": "\ude00"})",
      "{\"msg\": \"\xC0\xAF\"}",
      "{\"msg\": \"\xE0\x80\xAF\"}",
      "{\"msg\": \"\xED\xA0\x80\"}",
      "{\"msg\": \"\xF4\x90\x80\x80\"}",
      "{\"msg\": \"\xF5\"}",
      "{\"msg\": \"\x80\"}",
      "{\"msg\": \"\xE4\xB8\"}",
      "\xEF\xBB{}",
      "{\"msg\": \"abc",
      "{\"data\": [" + std::string(100000, '['),
  };
  // The table itself: what the general parser reads and refuses.
  const auto is_refused = [](const std::string& body) {
    return reading_of([&] { return parse_candle_reply_generally(body); }).starts_with("refused");
  };
  // The lists are checked against the general parser first; otherwise the comparison below could
  // pass with a body in the wrong list. Failures show only 80 bytes, since some bodies are longer
  // than 100000.
  for (const std::string& body : read) EXPECT_FALSE(is_refused(body)) << body.substr(0, 80);
  for (const std::string& body : refused) EXPECT_TRUE(is_refused(body)) << body.substr(0, 80);
  std::vector<std::string> bodies = read;
  bodies.insert(bodies.end(), refused.begin(), refused.end());
  for (const std::string& body : bodies) {
    const std::string general = reading_of([&] { return parse_candle_reply_generally(body); });
    EXPECT_EQ(reading_of([&] { return parse_candle_reply(body); }), general) << body.substr(0, 80);
    // Reading uses up a stream, so the buffer and the stream are made anew for each body.
    EXPECT_EQ(reading_of([&] {
                BytewiseBuffer bytes(body);
                std::istream stream(&bytes);
                return parse_candle_reply(stream);
              }),
              general)
        << body.substr(0, 80);
  }
  // A refusal says where the reply went wrong.
  EXPECT_THAT(failure_of([] { parse_candle_reply(R"({"data": [1 2]})"); }),
              HasSubstr("syntax error at byte 13: expected ',' or ']'"));
}

}  // namespace
}  // namespace kd
