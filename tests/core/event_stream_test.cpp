#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "net/chat_stream.h"
#include "net/event_stream.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "support/scoped_language.h"

namespace kd {
namespace {

// Ways of cutting one body into the pieces the network hands over.
std::vector<std::vector<std::string_view>> cuttings(std::string_view body) {
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
  return {{body}, bytes};
}

TEST(EventStreamDecoderTest, SplitsFieldsAndEventsWhereverTheInputIsCut) {
  const std::string body =
      "\xEF\xBB\xBF: a comment\r\n"
      "event: first\r\n"
      "id: 7\r\n"
      "retry: 1000\r\n"
      "data:no space\r\n"
      "data:  two spaces\r\n"
      "data\r\n"
      "\r\n"
      "event: lonely\n"  // no data: dropped
      "id: 8\n"
      "\n"
      "data: cr ends\rdata: crlf ends\r\n\r"
      "unknown: ignored\n"
      "data: last, without its blank line";
  struct Seen {
    std::string type, data, id;
    bool operator==(const Seen&) const = default;
  };
  const std::vector<Seen> expected = {
      {"first", "no space\n two spaces\n", "7"},
      {"", "cr ends\ncrlf ends", "8"},
      {"", "last, without its blank line", "8"},
  };
  for (const auto& chunks : cuttings(body)) {
    std::vector<Seen> seen;
    EventStreamDecoder decoder([&seen](const ServerEvent& event) {
      seen.push_back({event.type, event.data, event.id});
    });
    for (const std::string_view chunk : chunks) decoder.feed(chunk);
    decoder.finish();
    ASSERT_EQ(seen.size(), expected.size()) << chunks.size() << " chunks";
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_TRUE(seen[i] == expected[i])
          << chunks.size() << " chunks, event " << i << ": [" << seen[i].type << "] ["
          << seen[i].data << "] [" << seen[i].id << "]";
    }
  }
}

// A chunk whose first choice's delta carries `content`.
std::string piece(const std::string& content) {
  return R"({"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":")" +
         content + R"("},"finish_reason":null}]})";
}
// A chunk whose first choice carries `content` and ends with `reason`.
std::string finished(const std::string& content, const std::string& reason) {
  return R"({"choices":[{"index":0,"delta":{"content":")" + content + R"("},"finish_reason":")" +
         reason + R"("}]})";
}

std::string event(const std::string& data, const std::string& eol = "\n") {
  return "data: " + data + eol + eol;
}
const std::string DONE = event("[DONE]");

struct StreamCase {
  const char* name;
  std::string body;
  std::vector<std::string> pieces;  // the pieces in order (before a failure, if any)
  std::string failure = "";         // the failure's message; "" when the stream reads well
};

TEST(ChatStreamReaderTest, ReadsPiecesAndFailuresOfEveryKindOfStream) {
  const test::ScopedLanguage english("en");  // the messages are checked in English
  const std::string role = R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})";
  const std::vector<StreamCase> cases = {
      {"plain", event(role) + event(piece("Hel")) + event(piece("lo")) + DONE, {"", "Hel", "lo"}},
      {"crlf",
       event(piece("a"), "\r\n") + event(piece("b"), "\r\n") + event("[DONE]", "\r\n"),
       {"a", "b"}},
      {"cr", event(piece("a"), "\r") + event(piece("b"), "\r") + event("[DONE]", "\r"), {"a", "b"}},
      {"mixed line ends",
       "data: " + piece("a") + "\r\n\ndata: " + piece("b") + "\r\r\n" + DONE,
       {"a", "b"}},
      {"byte order mark", "\xEF\xBB\xBF" + event(piece("a")) + DONE, {"a"}},
      {"keep-alives and other fields",
       ": OPENROUTER PROCESSING\n\n: keep-alive\nevent: message\nid: 1\nretry: 3000\ndata: " +
           piece("a") + "\n\nevent: ping\nid: 2\n\n" + DONE,
       {"a"}},
      {"data without its space", "data:" + piece("a") + "\n\n" + DONE, {"a"}},
      {"one chunk over several data lines",
       "data: {\"choices\":\ndata: [{\"delta\":{\"content\":\"ab\"}}]}\n\n" + DONE,
       {"ab"}},
      {"no content",
       event(R"({"choices":[{"delta":{"role":"assistant","content":null}}]})") +
           event(R"({"choices":[{"delta":{"role":"assistant"}}]})") +
           event(R"({"choices":[{"index":0,"content_filter_results":{}}]})") +
           event(R"({"choices":[],"prompt_filter_results":[{"prompt_index":0}]})") +
           event(R"({"id":"x","usage":{"prompt_tokens":9}})") +
           event(R"({"choices":[{"delta":{},"finish_reason":"stop"}],"error":null})") + DONE,
       {},
       tr("no_answer_text")},
      {"unknown members",
       event(R"({"provider":"p","service_tier":"default","choices":[{"delta":)"
             R"({"content":"a","reasoning_content":"r","reasoning":"r"},"logprobs":null}],)"
             R"("usage":null,"system_fingerprint":"fp"})") +
           DONE,
       {"a"}},
      {"no [DONE] after a finish_reason",
       event(piece("a")) + event(finished("b", "stop")),
       {"a", "b"}},
      {"last event without its blank line",
       event(piece("a")) + "data: " + finished("b", "stop"),
       {"a", "b"}},
      {"last event with one line end",
       event(piece("a")) + "data: " + finished("b", "stop") + "\n",
       {"a", "b"}},
      {"cut off: neither [DONE] nor a finish_reason",
       event(piece("a")) + event(piece("b")),
       {"a", "b"},
       tr("answer_incomplete")},
      {"cut at the token limit", event(piece("a")) + event(finished("b", "length")), {"a", "b"}},
      {"reasoning only, cut at the token limit",
       event(R"({"choices":[{"delta":{"reasoning_content":"Let me think"}}]})") +
           event(R"({"choices":[{"delta":{"content":null,"reasoning_content":" more"},)"
                 R"("finish_reason":"length"}]})") +
           DONE,
       {},
       tr("no_answer_reasoning")},
      {"tool calls only",
       event(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"t","type":"function",)"
             R"("function":{"name":"f","arguments":""}}]}}]})") +
           event(R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})") + DONE,
       {},
       tr("no_answer_tool_calls")},
      {"[DONE] alone", DONE, {}, tr("no_answer_text")},
      {"events without choices",
       event(R"({"id":"x","usage":{"prompt_tokens":9}})") + event(R"({"id":"y"})") + DONE,
       {},
       tr("no_answer_text")},
      {"only empty pieces",
       event(piece("")) + event(finished("", "stop")),
       {"", ""},
       tr("no_answer_text")},
      {"content as a list of text parts",
       event(
           R"({"choices":[{"delta":{"content":[{"type":"text","text":"Up"},)"
           R"({"type":"image_url","image_url":{"url":"x"}},{"type":"text","text":"trend"}]}}]})") +
           DONE,
       {"Uptrend"}},
      {"a character cut across two events",
       event("{\"choices\":[{\"delta\":{\"content\":\"a\xF0\x9F\"}}]}") +
           event("{\"choices\":[{\"delta\":{\"content\":\"\x93\x88"
                 "b\"}}]}") +
           DONE,
       {"a\uFFFD", "\uFFFD\uFFFDb"}},
      {"a lone surrogate, a pair and an escaped backslash",
       event(R"({"choices":[{"delta":{"content":"x\ud83d y \ud83d\udcc8 \\ud83d \udc00"}}]})") +
           DONE,
       {"x\uFFFD y \U0001F4C8 \\ud83d \uFFFD"}},
      {"overlong, surrogate and out-of-range bytes",
       event(
           "{\"choices\":[{\"delta\":{\"content\":\"<\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80>\"}}]}") +
           DONE,
       {"<\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD>"}},
      {"what follows [DONE]",
       event(piece("a")) + DONE + event(piece("late")) + "data: {oops\n\n",
       {"a"}},
      {"error beside choices",
       event(piece("a")) +
           event(R"({"error":{"message":"Rate limit reached","type":"requests","code":429},)"
                 R"("choices":[{"delta":{"content":"x"}}]})") +
           DONE,
       {"a"},
       "Rate limit reached"},
      {"error event",
       event(piece("a")) + "event: error\ndata: {\"error\":{\"message\":\"Overloaded\"}}\n\n",
       {"a"},
       "Overloaded"},
      {"error event of text lines",
       "event: error\ndata: first line\ndata: second line\n\n",
       {},
       "first line\nsecond line"},
      {"error line",
       "error: {\"message\":\"Model is busy\",\"code\":503}\n\n" + DONE,
       {},
       "Model is busy"},
      {"error text", event(R"({"error":"Upstream failed"})"), {}, "Upstream failed"},
      {"error line with a NUL", std::string("error:\0busy\n\n", 13), {}, "\uFFFDbusy"},
      {"error message with a NUL",
       event(R"({"error":{"message":"\u0000busy"}})"),
       {},
       "\uFFFDbusy"},
      {"error object",
       event(R"({"object":"error","message":"Bad model","type":"BadRequest"})"),
       {},
       "Bad model"},
      {"data that is not JSON",
       event(piece("a")) + event("hello"),
       {"a"},
       "the chat service sent an event that is not valid JSON: hello"},
      {"data that is not an object",
       event("42"),
       {},
       "the chat service sent an event that is not a JSON object: 42"},
      {"nothing at all", "", {}, "the chat service ended the stream without an answer"},
      {"keep-alives only",
       ": keep-alive\n\n: keep-alive\n\n",
       {},
       "the chat service ended the stream without an answer"},
      {"a whole answer that does not stream",
       R"({"choices":[{"index":0,"message":{"role":"assistant","content":"all at once"}}]})",
       {"all at once"}},
      {"a whole error reply",
       "{\n  \"error\": {\"message\": \"Quota exceeded\"}\n}\n",
       {},
       "Quota exceeded"},
  };
  for (const StreamCase& c : cases) {
    for (const auto& chunks : cuttings(c.body)) {
      std::vector<std::string> pieces;
      std::string failure;
      try {
        ChatStreamReader reader([&pieces](const std::string& p) { pieces.push_back(p); });
        bool more = true;
        for (std::size_t i = 0; i < chunks.size() && more; ++i) more = reader.feed(chunks[i]);
        reader.finish();
      } catch (const ChatStreamError& error) {
        failure = error.what();
      }
      EXPECT_EQ(pieces, c.pieces) << c.name << ", " << chunks.size() << " chunks";
      EXPECT_EQ(failure, c.failure) << c.name << ", " << chunks.size() << " chunks";
    }
  }
}

TEST(FindServiceErrorTest, ReadsEveryErrorShape) {
  const auto error = find_service_error(nlohmann::json::parse(
      R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota",)"
      R"("param":null,"code":"insufficient_quota"}})"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "You exceeded your current quota");
  EXPECT_EQ(error->type, "insufficient_quota");
  EXPECT_EQ(error->code, "insufficient_quota");
  EXPECT_EQ(error->param, "");

  const auto numeric = find_service_error(nlohmann::json::parse(
      R"({"object":"error","message":"m","type":"t","param":"max_tokens","code":400})"));
  ASSERT_TRUE(numeric.has_value());
  EXPECT_EQ(numeric->code, "400");
  EXPECT_EQ(numeric->param, "max_tokens");

  const auto silent = find_service_error(nlohmann::json::parse(R"({"error":{"code":500}})"));
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(silent->message, R"({"code":500})");

  for (const char* none : {R"({"choices":[]})", R"({"error":null})", R"("error")", "[]"}) {
    EXPECT_FALSE(find_service_error(nlohmann::json::parse(none)).has_value()) << none;
  }
}

TEST(FindServiceErrorTest, QuotesADeeplyNestedErrorFromItsStart) {
  // Deep enough to exhaust any thread's stack if quoting recursed.
  const std::size_t depth = 500000;
  const auto nested = find_service_error(nlohmann::json::parse(
      R"({"error":)" + std::string(depth, '[') + std::string(depth, ']') + "}"));
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->message, std::string(200, '[') + "…");
  const auto wide = find_service_error(
      nlohmann::json::parse(R"({"error":{"code":500,"detail":[{"a":null},[1.5,"x\"y"],")" +
                            std::string(300, 'z') + "\"]}}"));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->message, shorten(R"({"code":500,"detail":[{"a":null},[1.5,"x\"y"],")" +
                                       std::string(300, 'z') + "\"]}",
                                   200));
}

TEST(ChatStreamReaderTest, KeepsTheFinishReason) {
  for (const auto& [body, reason] : std::vector<std::pair<std::string, std::string>>{
           {event(piece("a")) + event(finished("", "length")), "length"},
           {event(finished("a", "content_filter")) + DONE, "content_filter"},
           {event(piece("a")) + DONE, ""},
       }) {
    ChatStreamReader reader([](const std::string&) {});
    reader.feed(body);
    reader.finish();
    EXPECT_EQ(reader.finish_reason(), reason) << body;
  }
}

TEST(UrlCredentialsTest, AreMaskedWhereverAUrlIsQuoted) {
  EXPECT_EQ(without_url_credentials("cannot reach http://user:secret@host:8080/v1/chat: refused"),
            "cannot reach http://***@host:8080/v1/chat: refused");
  EXPECT_EQ(without_url_credentials("\"https://a@b@h?x=1\" and ftp://k@h2"),
            "\"https://***@h?x=1\" and ftp://***@h2");
  EXPECT_EQ(without_url_credentials("https://h/p@q http://h"), "https://h/p@q http://h");
}

TEST(ShortenTest, CutsAtACharacterBoundary) {
  EXPECT_EQ(shorten("short", 5), "short");
  EXPECT_EQ(shorten("abcdef", 3), "abc…");
  EXPECT_EQ(shorten("ab币", 3), "ab…");  // "币" is three bytes
  EXPECT_EQ(shorten("ab币", 4, "..."), "ab...");
}

}  // namespace
}  // namespace kd
