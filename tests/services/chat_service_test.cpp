// The chat service's answers and the cutting of answers into streamed
// pieces, called directly (no network).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chat/analyst.h"
#include "chat/chat_service.h"
#include "chat/text_pieces.h"

namespace kd::chat {
namespace {

using nlohmann::json;

constexpr const char* KEY = "sk-local-0123456789abcdef";
// The id and creation time are passed in rather than made by the service, so replies are
// repeatable and can be compared exactly.
const Stamp STAMP{"chatcmpl-test0001", 1'700'000'000};

// The header is in Chinese, and the tests below expect a Chinese reading for it. The rows start
// with the first "2024", which one test uses to put an English header in front of them.
const std::string CANDLES =
    "Please analyze the trend of the following K-line data:\n"
    "时间,开盘,最高,最低,收盘,成交量,成交额\r\n"
    "2024-03-01 02:00:00,101.5,103.25,100.75,102.5,12.5,1281.25\r\n"
    "2024-03-01 01:00:00,100.5,102,99.75,101.5,20,2030\r\n"
    "2024-03-01 00:00:00,100,101,99.5,100.5,8,804\r\n";

// With the default arguments no key is set and none is sent, so tests about bodies need not deal
// with authorization.
Reply post(const json& body, const ServiceOptions& options = {}, const std::string& auth = "") {
  return answer_request({"POST", "/v1/chat/completions", auth, body.dump()}, options, STAMP);
}

// The system message comes first, so an answer built from the first message instead of the user's
// would differ from the expected one.
json chat_body(const std::string& user_text, bool stream) {
  return {{"model", MODEL_NAME},
          {"messages", json::array({{{"role", "system"}, {"content", "You are an analyst."}},
                                    {{"role", "user"}, {"content", user_text}}})},
          {"stream", stream}};
}

// Compares names exactly, including case, and returns the first match. A missing header and an
// empty one both give "".
std::string header(const Reply& reply, const std::string& name) {
  for (const auto& [key, value] : reply.headers) {
    if (key == name) return value;
  }
  return "";
}

// The error object of a reply in the API's error shape; fails the test for
// any other shape.
json error_of(const Reply& reply) {
  EXPECT_EQ(header(reply, "Content-Type"), "application/json");
  // An error must be a plain body even when the request asked for a stream.
  EXPECT_FALSE(reply.events);
  const json body = json::parse(reply.body);
  // The sizes pin the shape: one member, "error", holding exactly message, type, param and code.
  // An extra field fails as well as a missing one.
  EXPECT_EQ(body.size(), 1u) << reply.body;
  const json error = body.at("error");
  EXPECT_EQ(error.size(), 4u) << reply.body;
  EXPECT_TRUE(error.at("message").is_string());
  EXPECT_EQ(error.at("type"), "invalid_request_error");
  // Both fields must be present but may be null; contains is true for a null value.
  EXPECT_TRUE(error.contains("param") && error.contains("code")) << reply.body;
  return error;
}

// True when no piece starts or ends inside a character of valid UTF-8 text.
bool cut_between_characters(const std::string& text, const std::vector<std::string>& pieces) {
  std::size_t pos = 0;
  for (const std::string& piece : pieces) {
    pos += piece.size();
    // A byte of the form 10xxxxxx continues a character, so a piece may not begin with one. "中" is
    // E4 B8 AD: a first piece of one byte would leave pos at B8, and B8 & C0 is 80, so the cut is
    // refused. The end of the text is always a valid boundary and is not looked up.
    if (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) return false;
  }
  return true;
}

// Checks the properties that hold for every text first, then exact cuts for two short ones, then
// text that is not valid UTF-8.
TEST(ChatPieces, CutsOnlyBetweenCharactersAndJoinToTheText) {
  const std::vector<std::string> texts = {
      "",
      "hello world",
      "## K线技术分析\n- 警告：以上分析仅根据历史K线数据计算，注意风险。",
      "😀😀😀😀😀 ünïcödé   spaces\r\n\n",
      std::string(100, 'a'),
      analyst_answer(CANDLES),
      analyst_answer("Time,Open,High,Low,Close,Volume,Amount\n" +
                     CANDLES.substr(CANDLES.find("2024"))),
  };
  for (const std::string& text : texts) {
    const std::vector<std::string> pieces = split_pieces(text);
    std::string joined;
    for (const std::string& piece : pieces) {
      // Together with the joined text this means that an empty text gives no pieces at all.
      EXPECT_FALSE(piece.empty());
      // The widest case is four characters of four bytes each, such as emoji, which makes 16.
      EXPECT_LE(piece.size(), 16u) << piece;  // at most 8 ASCII or 4 other characters
      joined += piece;
    }
    EXPECT_EQ(joined, text);
    EXPECT_TRUE(cut_between_characters(text, pieces)) << text;
    // Guards against pieces that are too large. For 100 letters, 100 / 16 is 6, while at most 8
    // letters a piece gives at least 13. Short texts are left out because one or two pieces are
    // fine for them.
    if (text.size() > 40) {
      EXPECT_GT(pieces.size(), text.size() / 16) << text;
    }
  }
  // A space goes to the front of the word that follows it, so joining the pieces needs no
  // separator.
  EXPECT_EQ(split_pieces("The trend is up."),
            (std::vector<std::string>{"The", " trend", " is", " up."}));
  // Seven characters without spaces are cut by count, four and then three.
  EXPECT_EQ(split_pieces("整体趋势向上。"), (std::vector<std::string>{"整体趋势", "向上。"}));

  // Broken UTF-8 is passed through byte for byte.
  const std::string broken = "ab\xff\xe4\xb8 \xf0\x9f\x98";
  std::string joined;
  for (const std::string& piece : split_pieces(broken)) joined += piece;
  EXPECT_EQ(joined, broken);
}

TEST(ChatPieces, MeasuresUtf8Characters) {
  // The first four are valid characters of one to four bytes. The others must count as a single
  // byte, so that a caller moves on by one: a lone continuation byte, overlong forms, a cut-off
  // character, a surrogate (ED A0 80 is U+D800), a value above U+10FFFF, a five-byte form and a
  // wrong middle byte. The last literal is split because "\xe4a" would be read as one longer hex
  // escape.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"a", 1},
      {"é", 2},
      {"中", 3},
      {"😀", 4},
      {"\x80", 1},
      {"\xc0\xaf", 1},
      {"\xe4\xb8", 1},
      {"\xe0\x80\xaf", 1},
      {"\xed\xa0\x80", 1},
      {"\xf4\x90\x80\x80", 1},
      {"\xf8\x88\x80\x80\x80", 1},
      {"\xe4"
       "a\xad",
       1},
  };
  for (const auto& [text, length] : cases) EXPECT_EQ(utf8_char_length(text, 0), length) << text;
}

TEST(ChatService, RequiresTheApiKeyWhenOneIsSetAndNeverShowsIt) {
  const ServiceOptions with_key{KEY};
  // 25 characters, so its masked form is "sk-", 18 stars and the last four characters, as the
  // table below expects.
  const std::string wrong = "sk-wrong-9876543210fedcba";
  struct Case {
    std::string authorization;
    int status;
    std::string says;
  };
  // A missing header, another scheme and a scheme without a key all count as no key given. A key
  // that only begins with the right one is refused. The last two rows show that the scheme's case
  // and extra spaces around the key do not matter.
  const std::vector<Case> cases = {
      {"", 401, "You didn't provide an API key"},
      {"Basic " + std::string(KEY), 401, "You didn't provide an API key"},
      {"Bearer", 401, "You didn't provide an API key"},
      {"Bearer " + wrong, 401, "Incorrect API key provided: sk-" + std::string(18, '*') + "dcba."},
      {"Bearer " + std::string(KEY) + "x", 401, "Incorrect API key provided: "},
      {"Bearer short", 401, "Incorrect API key provided: *****."},
      {"Bearer " + std::string(KEY), 200, ""},
      {"  bearer   " + std::string(KEY) + " ", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization);
    // Both endpoints must ask for the key. The GET gets the same chat body, which does not change
    // its outcome.
    for (const auto& [method, path] :
         {std::pair{"POST", "/v1/chat/completions"}, std::pair{"GET", "/v1/models"}}) {
      const Reply reply = answer_request(
          {method, path, c.authorization, chat_body("hi", false).dump()}, with_key, STAMP);
      EXPECT_EQ(reply.status, c.status) << reply.body;
      // Checked for accepted requests too: neither the configured key nor the one that was sent
      // may be echoed in full.
      EXPECT_EQ(reply.body.find(KEY), std::string::npos) << reply.body;
      EXPECT_EQ(reply.body.find(wrong), std::string::npos) << reply.body;
      if (c.status == 401) {
        const json error = error_of(reply);
        EXPECT_EQ(error.at("code"), "invalid_api_key");
        EXPECT_NE(error.at("message").get<std::string>().find(c.says), std::string::npos)
            << reply.body;
      }
    }
  }
  // Without a key set, any or no Authorization is fine.
  EXPECT_EQ(post(chat_body("hi", false), {}, "Bearer anything").status, 200);
  EXPECT_EQ(post(chat_body("hi", false)).status, 200);

  // Even an empty key gives one star, so the message never shows a blank, and a short key is
  // starred completely.
  EXPECT_EQ(mask_key(""), "*");
  EXPECT_EQ(mask_key("abc"), "***");
  // The prefix and the last four characters stay: of 29 characters, 29 - 3 - 4 = 22 become stars.
  EXPECT_EQ(mask_key("sk-abcdefghijklmnopqrstuvwxyz"), "sk-" + std::string(22, '*') + "wxyz");
  // The middle is capped at 24 stars, so a very long key cannot blow up the message.
  EXPECT_EQ(mask_key("sk-" + std::string(500, 'x') + "tail"),
            "sk-" + std::string(24, '*') + "tail");
  // Bytes that are not printable become stars even in the parts that are shown. Of 18 characters
  // the first three give "**k", the last four "bcd*", and 11 lie between.
  EXPECT_EQ(mask_key("\n\x01k0123456789abcd\xff"), "**k" + std::string(11, '*') + "bcd*");
}

TEST(ChatService, RefusesMalformedRequestsInTheApiErrorShape) {
  struct Case {
    std::string body;
    int status;
    // Held as json rather than as strings because some errors must carry null here, which is not
    // the same as an empty string.
    json param;
    json code;
    std::string says;
  };
  const std::string user = R"({"role":"user","content":"hi"})";
  // Each body has one fault, and param must name the place of it, down to the list index:
  // "messages[1]" for a second message that is no object, "messages[0].content[0].text" for a text
  // part without its text. Unparsable bodies have no place to name, so param and code are null. An
  // unknown model is 404, not 400.
  const std::vector<Case> cases = {
      {"{not json", 400, nullptr, nullptr, "not valid JSON"},
      {"", 400, nullptr, nullptr, "not valid JSON"},
      {"[1,2]", 400, "body", "invalid_type", "expected an object"},
      {R"({"messages":[)" + user + "]}", 400, nullptr, nullptr, "you must provide a model"},
      {R"({"model":7,"messages":[)" + user + "]}", 400, "model", "invalid_type", "an integer"},
      {R"({"model":"klinedesk-analyst"})", 400, "messages", "missing_required_parameter",
       "'messages'"},
      {R"({"model":"klinedesk-analyst","messages":"hi"})", 400, "messages", "invalid_type",
       "a string"},
      {R"({"model":"klinedesk-analyst","messages":[]})", 400, "messages", "empty_array",
       "empty array"},
      {R"({"model":"klinedesk-analyst","messages":[)" + user + R"(,3]})", 400, "messages[1]",
       "invalid_type", "expected an object"},
      {R"({"model":"klinedesk-analyst","messages":[{"content":"hi"}]})", 400, "messages[0].role",
       "missing_required_parameter", "'messages[0].role'"},
      {R"({"model":"klinedesk-analyst","messages":[{"role":"robot","content":"hi"}]})", 400,
       "messages[0].role", "invalid_value", "'robot'"},
      {R"({"model":"klinedesk-analyst","messages":[{"role":"user","content":5}]})", 400,
       "messages[0].content", "invalid_type", "an integer"},
      {R"({"model":"klinedesk-analyst","messages":[{"role":"user","content":[{"type":"text"}]}]})",
       400, "messages[0].content[0].text", "missing_required_parameter", "content[0].text"},
      {R"({"model":"klinedesk-analyst","messages":[)" + user + R"(],"stream":"yes"})", 400,
       "stream", "invalid_type", "a boolean"},
      {R"({"model":"gpt-4o","messages":[)" + user + "]}", 404, nullptr, "model_not_found",
       "The model 'gpt-4o' does not exist"},
      {R"({"model":")" + std::string(5000, 'm') + R"(","messages":[)" + user + "]}", 404, nullptr,
       "model_not_found", "mmm...'"},
  };
  for (const Case& c : cases) {
    // Shortened so that the body with a 5000-character model name does not flood the failure
    // output.
    SCOPED_TRACE(c.body.substr(0, 100));
    const Reply reply = answer_request({"POST", "/v1/chat/completions", "", c.body}, {}, STAMP);
    EXPECT_EQ(reply.status, c.status);
    const json error = error_of(reply);
    EXPECT_EQ(error.at("param"), c.param);
    EXPECT_EQ(error.at("code"), c.code);
    const std::string message = error.at("message");
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    // Text from the request is quoted in messages, so it has to be cut: the 5000-character model
    // name ends in "...".
    EXPECT_LT(message.size(), 300u);
    EXPECT_EQ(reply.pieces, 0u);
  }

  const Reply unknown = answer_request({"GET", "/v1/engines", "", ""}, {}, STAMP);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(error_of(unknown).at("message"), "Invalid URL (GET /v1/engines)");
  // A known path with the wrong method gets the same 404 as an unknown path.
  const Reply wrong_method = answer_request({"GET", "/v1/chat/completions", "", ""}, {}, STAMP);
  EXPECT_EQ(wrong_method.status, 404);
  EXPECT_EQ(error_of(wrong_method).at("message"), "Invalid URL (GET /v1/chat/completions)");
  // This reply is made from the status alone, for requests turned away before there is anything to
  // answer, and must still have the API's error shape.
  const Reply too_large = refused_request(413);
  EXPECT_EQ(too_large.status, 413);
  EXPECT_NE(error_of(too_large).at("message").get<std::string>().find("too large"),
            std::string::npos);
}

TEST(ChatService, AnswersWholeWithTheReadingOfTheLastUserMessage) {
  // Every body below must give exactly this answer, so what is tested is which text gets picked
  // from the request.
  const std::string expected = analyst_answer(CANDLES);
  const json user = {{"role", "user"}, {"content", CANDLES}};
  // Requests that differ only in what the reading ignores: the system
  // prompt (present, empty, missing, in parts), earlier turns and options.
  std::vector<json> bodies = {chat_body(CANDLES, false)};
  bodies.push_back({{"model", MODEL_NAME}, {"messages", json::array({user})}});
  // An empty system prompt, sampling options and a null "stream" are all accepted; null counts as
  // not streaming.
  bodies.push_back({{"model", MODEL_NAME},
                    {"messages", json::array({{{"role", "system"}, {"content", ""}}, user})},
                    {"temperature", 0.7},
                    {"max_tokens", 2000},
                    {"max_completion_tokens", 2000},
                    {"stream", nullptr},
                    {"top_p", 1}});
  // Here "hello" is an earlier user message and must not be the one analyzed. In the last one the
  // image part is passed over and the text part read. An assistant message with null content is no
  // error.
  bodies.push_back(
      {{"model", MODEL_NAME},
       {"messages",
        json::array({{{"role", "developer"},
                      {"content", json::array({{{"type", "text"}, {"text", "Be brief."}}})}},
                     {{"role", "user"}, {"content", "hello"}},
                     {{"role", "assistant"}, {"content", nullptr}},
                     {{"role", "user"},
                      {"content", json::array({{{"type", "image_url"}, {"image_url", "x"}},
                                               {{"type", "text"}, {"text", CANDLES}}})}}})},
       {"stream", false}});
  for (const json& body : bodies) {
    SCOPED_TRACE(body.dump().substr(0, 200));
    const Reply reply = post(body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(header(reply, "Content-Type"), "application/json");
    EXPECT_FALSE(reply.events);
    const json answer = json::parse(reply.body);
    EXPECT_EQ(answer.at("id"), STAMP.id);
    EXPECT_EQ(answer.at("object"), "chat.completion");
    EXPECT_EQ(answer.at("created"), STAMP.created);
    EXPECT_EQ(answer.at("model"), MODEL_NAME);
    ASSERT_EQ(answer.at("choices").size(), 1u);
    const json& choice = answer.at("choices")[0];
    EXPECT_EQ(choice.at("index"), 0);
    EXPECT_EQ(choice.at("message"), (json{{"role", "assistant"}, {"content", expected}}));
    EXPECT_EQ(choice.at("finish_reason"), "stop");
    const json& usage = answer.at("usage");
    EXPECT_GT(usage.at("prompt_tokens").get<int>(), 50);
    // Completion tokens are counted in pieces, so a whole answer reports the same number that a
    // stream of it would send.
    EXPECT_EQ(usage.at("completion_tokens"), split_pieces(expected).size());
    EXPECT_EQ(usage.at("total_tokens").get<int>(),
              usage.at("prompt_tokens").get<int>() + usage.at("completion_tokens").get<int>());
    EXPECT_EQ(reply.model, MODEL_NAME);
    EXPECT_EQ(reply.pieces, split_pieces(expected).size());
  }
  // The comparisons above would hold for whatever analyst_answer returned. This heading makes sure
  // that the prompt really was read as candle data and answered in Chinese.
  EXPECT_NE(expected.find("K线技术分析"), std::string::npos);
}

// The data of each event of a streamed reply, checking the framing.
std::vector<std::string> event_data(const Reply& reply) {
  std::vector<std::string> data;
  // Callers must have checked that the reply has events, since they are dereferenced without a
  // test here.
  for (const std::string& event : *reply.events) {
    EXPECT_TRUE(event.starts_with("data: ") && event.ends_with("\n\n")) << event;
    // Removes the 6 characters of "data: " and the 2 closing newlines. "data: [DONE]\n\n" has 14
    // characters, which leaves the 6 of "[DONE]".
    const std::string inner = event.substr(6, event.size() - 8);
    // A newline inside the data would end the field early for a reader of server-sent events, so
    // line breaks in the answer must arrive escaped in the JSON.
    EXPECT_EQ(inner.find('\n'), std::string::npos) << event;
    data.push_back(inner);
  }
  return data;
}

TEST(ChatService, StreamsTheAnswerAsChunksEndingInDone) {
  for (const bool include_usage : {false, true}) {
    SCOPED_TRACE(include_usage);
    json body = chat_body(CANDLES, true);
    if (include_usage) body["stream_options"] = {{"include_usage", true}};
    const Reply reply = post(body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Has to stop the test here, because event_data dereferences the events.
    ASSERT_TRUE(reply.events);
    EXPECT_EQ(header(reply, "Content-Type"), "text/event-stream");
    const std::vector<std::string> data = event_data(reply);
    const std::string expected = analyst_answer(CANDLES);
    const std::size_t pieces = split_pieces(expected).size();
    EXPECT_EQ(reply.pieces, pieces);
    // Besides the pieces there are the role, the finish and [DONE], and a usage report if asked
    // for. With 10 pieces that makes 13 or 14 events: the role at 0, text at 1 to 10, the finish
    // at 11, usage at 12 when present, and [DONE] last.
    ASSERT_EQ(data.size(), pieces + (include_usage ? 4u : 3u));
    EXPECT_EQ(data.back(), "[DONE]");

    std::string content;
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
      SCOPED_TRACE(data[i]);
      const json chunk = json::parse(data[i]);
      EXPECT_EQ(chunk.at("id"), STAMP.id);
      EXPECT_EQ(chunk.at("object"), "chat.completion.chunk");
      EXPECT_EQ(chunk.at("created"), STAMP.created);
      EXPECT_EQ(chunk.at("model"), MODEL_NAME);
      // Reached only when usage was requested. Without it this index belongs to [DONE], which the
      // loop leaves out.
      if (i == pieces + 2) {  // the usage report
        EXPECT_EQ(chunk.at("choices"), json::array());
        EXPECT_EQ(chunk.at("usage").at("completion_tokens"), pieces);
        continue;
      }
      ASSERT_EQ(chunk.at("choices").size(), 1u);
      const json& choice = chunk.at("choices")[0];
      EXPECT_EQ(choice.at("index"), 0);
      if (i == 0) {
        EXPECT_EQ(choice.at("delta"), (json{{"role", "assistant"}, {"content", ""}}));
        EXPECT_TRUE(choice.at("finish_reason").is_null());
      } else if (i <= pieces) {
        // The role is sent once, in the first chunk; text chunks carry the content and nothing
        // else.
        EXPECT_EQ(choice.at("delta").size(), 1u);
        content += choice.at("delta").at("content").get<std::string>();
        EXPECT_TRUE(choice.at("finish_reason").is_null());
      } else {
        // The finish reason comes in a chunk of its own with an empty delta, so no text is lost by
        // a client that stops reading at "stop".
        EXPECT_EQ(choice.at("delta"), json::object());
        EXPECT_EQ(choice.at("finish_reason"), "stop");
      }
    }
    EXPECT_EQ(content, expected);
  }

  // Errors come before any stream, as plain JSON.
  json unknown = chat_body(CANDLES, true);
  unknown["model"] = "other";
  EXPECT_EQ(post(unknown).status, 404);
  // Although the body asks for a stream, the refusal has none, so a client can rely on the status
  // before it reads events.
  EXPECT_FALSE(post(unknown).events);
}

TEST(ChatService, ListsAndDescribesTheModel) {
  const Reply list = answer_request({"GET", "/v1/models", "", ""}, {}, STAMP);
  ASSERT_EQ(list.status, 200);
  const json body = json::parse(list.body);
  EXPECT_EQ(body.at("object"), "list");
  ASSERT_EQ(body.at("data").size(), 1u);
  const json& model = body.at("data")[0];
  EXPECT_EQ(model.at("id"), MODEL_NAME);
  EXPECT_EQ(model.at("object"), "model");
  EXPECT_TRUE(model.at("created").is_number_integer());
  EXPECT_TRUE(model.at("owned_by").is_string());

  const Reply one = answer_request({"GET", "/v1/models/klinedesk-analyst", "", ""}, {}, STAMP);
  ASSERT_EQ(one.status, 200);
  // Looking the model up by its id must give the same object as its entry in the list.
  EXPECT_EQ(json::parse(one.body), model);
  const Reply other = answer_request({"GET", "/v1/models/gpt-4o", "", ""}, {}, STAMP);
  EXPECT_EQ(other.status, 404);
  // The same code that a chat request with an unknown model gets.
  EXPECT_EQ(error_of(other).at("code"), "model_not_found");
}

}  // namespace
}  // namespace kd::chat
