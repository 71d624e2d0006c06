/*
 * Runs ChatClient against HTTP and HTTPS servers inside the test process and checks both ends: the
 * requests that arrive, and the pieces and failure text that reach the caller. Typically a test
 * gives a ScriptedService its replies, points a client at it with client_for, and lets ask turn
 * the outcome into an Answer. The number of tries is read from the service's log, which a server
 * thread fills and the test reads under one mutex. Handlers refer to gates and members of the
 * test, so those must be declared before the server that uses them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "net/chat_client.h"
#include "net/https_client.h"
#include "shell/texts.h"
#include "support/http_test_server.h"
#include "support/https_test_server.h"
#include "support/scoped_language.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "workflow/analysis.h"
#include "workflow/failure_text.h"

namespace kd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string KEY = "sk-test-0123456789abcdef";
// The form in which KEY may appear in a message: its first three and last four characters, with
// the middle left out.
const std::string MASKED_KEY = "sk-...cdef";

// The client of a service at `base_url`, with waits short enough for tests.
ChatClient client_for(const std::string& base_url, ChatOptions options = {}) {
  // Two delays allow two further tries, so a service that stays busy sees three requests. This
  // replaces whatever delays the caller put into `options`.
  options.retry_delays_ms = {1, 1};
  return ChatClient::create({KEY, base_url}, options);
}

ChatRequest question() {
  // The line breaks in the user text must reach the service escaped, as \n inside the JSON string.
  return {"model-x", nlohmann::json("You are terse."), "candles:\nt,o\n1,2"};
}

// What a service sends and what the client did with it.
struct Answer {
  std::vector<std::string> pieces;
  std::string failure;  // the message of the ChatError or NetError; "" when none
};

// Pieces that came before a failure stay in the answer, since the callback fills it as they
// arrive. An exception of another type is not caught here and fails the test.
Answer ask(ChatClient client, const ChatRequest& request = question()) {
  Answer answer;
  try {
    client.stream(request, [&answer](const std::string& piece) { answer.pieces.push_back(piece); });
  } catch (const ChatError& error) {
    answer.failure = error.what();
  } catch (const NetError& error) {
    answer.failure = failure_text(error);
  }
  return answer;
}

std::string piece_event(const std::string& content) {
  // For "a" this gives data: {"choices":[{"delta":{"content":"a"}}]} and an empty line. The extra
  // pair of braces makes "choices" an array of one object, and the empty line is what ends a
  // server-sent event.
  return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump() +
         "\n\n";
}

// A service that answers its n-th request with the n-th of its replies (the
// last one again when there are more requests) and records each request.
class ScriptedService {
 public:
  using Reply = std::function<void(httplib::Response&)>;
  // One request as it arrived; `path` starts with the method, as in "POST /v1/chat/completions".
  struct Seen {
    std::string path;
    std::map<std::string, std::string> headers;  // the ones a chat client sends
    std::string body;
  };

  // Needs at least one reply: with none, the index computed in serve() would wrap round.
  explicit ScriptedService(std::vector<Reply> replies) : replies_(std::move(replies)) {}

  std::string base_url() const { return server_.origin() + "/v1"; }
  // Returns a copy, so a test can go through it without the lock while the server may still add
  // requests.
  std::vector<Seen> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve(const httplib::Request& request, httplib::Response& response) {
    // The reply is copied out under the lock and called after its release, so seen() does not have
    // to wait for a slow reply.
    Reply reply;
    {
      const std::lock_guard lock(mutex_);
      Seen seen{request.method + " " + request.path, {}, request.body};
      for (const char* name : {"Authorization", "Content-Type", "Accept"}) {
        // A header that was not sent is stored as "", so the map holds the same three names for
        // every request.
        seen.headers[name] = request.get_header_value(name);
      }
      seen_.push_back(std::move(seen));
      // The request is already logged, so the size is its number counted from one. With two
      // replies, requests 1, 2 and 3 get indexes 0, 1 and 1.
      reply = replies_[std::min(seen_.size(), replies_.size()) - 1];
    }
    reply(response);
  }

  mutable std::mutex mutex_;
  std::vector<Reply> replies_;
  std::vector<Seen> seen_;
  // Last: its handler uses the members above.
  test::HttpTestServer server_{[this](const httplib::Request& request,
                                      httplib::Response& response) { serve(request, response); }};
};

ScriptedService::Reply events(std::string body) {
  // The body is captured by value because the server calls the lambda after events() has returned.
  return [body](httplib::Response& response) { response.set_content(body, "text/event-stream"); };
}
ScriptedService::Reply fails(int status, std::string body,
                             std::string content_type = "application/json",
                             std::string retry_after = "") {
  return [=](httplib::Response& response) {
    response.status = status;
    // An empty `retry_after` leaves the header out, while "0" sends it and asks for no wait.
    if (!retry_after.empty()) response.set_header("Retry-After", retry_after);
    response.set_content(body, content_type.c_str());
  };
}

TEST(ChatClientTest, BuildsFromTheConfigurationOrSaysWhatIsWrong) {
  const test::ScopedLanguage english("en");  // the messages are checked in English
  const std::string bad_url = "is not an http:// or https:// URL: ";
  // The second member is the endpoint when the settings are accepted and the error message when
  // they are not. The accepted rows show blanks and trailing slashes trimmed, the scheme taken in
  // capitals, and an empty API_KEY allowed although a missing one is refused. The last row has the
  // key pasted in as the URL, which the message must show masked.
  const std::vector<std::pair<nlohmann::ordered_json, std::string>> cases = {
      {{{"API_KEY", KEY}, {"BASE_URL", "https://api.example.com/v1"}},
       "https://api.example.com/v1/chat/completions"},
      {{{"API_KEY", KEY}, {"BASE_URL", " http://localhost:11434/v1//\n"}},
       "http://localhost:11434/v1/chat/completions"},
      {{{"API_KEY", ""}, {"BASE_URL", "HTTPS://Host"}}, "HTTPS://Host/chat/completions"},
      {nlohmann::ordered_json::array(), "the configuration is not a JSON object"},
      {{{"BASE_URL", "https://h"}}, "the configuration has no API_KEY"},
      {{{"API_KEY", 5}, {"BASE_URL", "https://h"}}, "API_KEY in the configuration is not a text"},
      {{{"API_KEY", KEY + "\n"}, {"BASE_URL", "https://h"}},
       "API_KEY in the configuration holds a line break or another control character"},
      {{{"API_KEY", KEY}}, "the configuration has no BASE_URL"},
      {{{"API_KEY", KEY}, {"BASE_URL", nullptr}}, "BASE_URL in the configuration is not a text"},
      {{{"API_KEY", KEY}, {"BASE_URL", ""}}, "BASE_URL in the configuration " + bad_url + "\"\""},
      {{{"API_KEY", KEY}, {"BASE_URL", "ftp://h/v1"}},
       "BASE_URL in the configuration " + bad_url + "\"ftp://h/v1\""},
      {{{"API_KEY", KEY}, {"BASE_URL", "api.example.com/v1"}},
       "BASE_URL in the configuration " + bad_url + "\"api.example.com/v1\""},
      {{{"API_KEY", KEY}, {"BASE_URL", "https:///v1"}},
       "BASE_URL in the configuration " + bad_url + "\"https:///v1\""},
      {{{"API_KEY", KEY}, {"BASE_URL", "https://h/a b"}},
       "BASE_URL in the configuration holds a blank or a control character: \"https://h/a b\""},
      {{{"API_KEY", KEY}, {"BASE_URL", KEY}},
       "BASE_URL in the configuration " + bad_url + "\"" + MASKED_KEY + "\""},
  };
  for (const auto& [config, expected] : cases) {
    std::string outcome;
    try {
      // Reading the settings and creating the client share one try block, so a row need not say
      // which of the two refuses it.
      outcome = ChatClient::create(chat_settings(config)).endpoint();
    } catch (const ChatError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, expected) << config.dump();
  }
}

TEST(ChatClientTest, SendsTheRequestOverHttpAndHttps) {
  const std::string answer = piece_event("Up") + piece_event("trend") + "data: [DONE]\n\n";
  // Compared as text, so the order of the members and the spelling 1.0 count too.
  const std::string expected_body =
      R"({"model":"model-x","messages":[{"role":"system","content":""},)"
      R"({"role":"user","content":"candles:\nt,o\n1,2"}],)"
      R"("temperature":1.0,"max_tokens":1000,"stream":true})";
  const std::map<std::string, std::string> expected_headers = {{"Authorization", "Bearer " + KEY},
                                                               {"Content-Type", "application/json"},
                                                               {"Accept", "text/event-stream"}};
  ChatRequest request = question();
  request.system_prompt = nlohmann::json("");  // an empty prompt is still sent

  ScriptedService plain({events(answer)});
  // The added slash makes the base URL end in "/v1/"; the path checked below must still have
  // single slashes.
  const Answer over_http = ask(client_for(plain.base_url() + "/"), request);
  EXPECT_EQ(over_http.failure, "");
  EXPECT_EQ(over_http.pieces, (std::vector<std::string>{"Up", "trend"}));
  // Stops the test here if nothing arrived, because the next lines read element 0.
  ASSERT_EQ(plain.seen().size(), 1u);
  EXPECT_EQ(plain.seen()[0].path, "POST /v1/chat/completions");
  EXPECT_EQ(plain.seen()[0].headers, expected_headers);
  EXPECT_EQ(plain.seen()[0].body, expected_body);

  const test::TempDir dir;
  const test::TestCertificates certificates = test::make_test_certificates(dir.path());
  // The handler writes to `bodies` under `mutex`, so both are declared before the server and
  // outlive it.
  std::vector<std::string> bodies;
  std::mutex mutex;
  test::HttpsTestServer secure(
      certificates, [&](const httplib::Request& seen, httplib::Response& reply) {
        {
          const std::lock_guard lock(mutex);
          bodies.push_back(seen.method + " " + seen.path + " " + seen.body);
        }
        reply.set_content(answer, "text/event-stream");
      });
  ChatOptions trusting;
  // The certificates were made for this test alone, so the client has to be told of the authority
  // behind them.
  trusting.extra_ca_file = certificates.ca_cert.string();
  // Unlike the "" above, which gives a system message with empty content, a prompt without a value
  // leaves the message out.
  request.system_prompt.reset();  // no system message at all
  const Answer over_https = ask(client_for(secure.origin() + "/v1", trusting), request);
  EXPECT_EQ(over_https.failure, "");
  EXPECT_EQ(over_https.pieces, (std::vector<std::string>{"Up", "trend"}));
  // Held to the end of the test. Being declared after the server, the lock is released before the
  // server is destroyed, so a handler cannot block the shutdown.
  const std::lock_guard lock(mutex);
  EXPECT_EQ(bodies,
            (std::vector<std::string>{R"(POST /v1/chat/completions {"model":"model-x","messages":[)"
                                      R"({"role":"user","content":"candles:\nt,o\n1,2"}],)"
                                      R"("temperature":1.0,"max_tokens":1000,"stream":true})"}));
}

// The members of a request body, in order.
std::string members(const std::string& body) {
  std::string names;
  // The ordered type keeps the members as they were sent, where nlohmann::json would sort them by
  // name. A body {"model":"m","stream":true} gives "model,stream".
  const auto object = nlohmann::ordered_json::parse(body);
  for (const auto& [name, value] : object.items()) names += (names.empty() ? "" : ",") + name;
  return names;
}

// One scripted conversation. The length of `requests` is also the number of tries expected, which
// may exceed the number of replies because the last reply repeats.
struct ServiceCase {
  const char* name;
  std::vector<ScriptedService::Reply> replies;
  Answer expected;
  std::vector<std::string> requests;  // the members of each request body sent
};

TEST(ChatClientTest, ErrorRepliesRetriesAndRefusedParameters) {
  const std::string ok = piece_event("fine") + "data: [DONE]\n\n";
  // The four member lists differ only in the parameter that is renamed or dropped: max_tokens
  // becomes max_completion_tokens, while temperature disappears.
  const std::string usual = "model,messages,temperature,max_tokens,stream";
  const std::string completion = "model,messages,temperature,max_completion_tokens,stream";
  const std::string cool = "model,messages,max_tokens,stream";
  const std::string refused_max_tokens =
      R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this )"
      R"(model. Use 'max_completion_tokens' instead.","type":"invalid_request_error",)"
      R"("param":"max_tokens","code":"unsupported_parameter"}})";
  // Here "param" is null, so the refused parameter is named only in the message text.
  const std::string refused_temperature =
      R"({"error":{"message":"Unsupported value: 'temperature' does not support 1.0 with this )"
      R"(model.","type":"invalid_request_error","param":null,"code":"unsupported_value"}})";
  const std::string echoed_key = R"({"error":{"message":"Incorrect API key provided: )" + KEY +
                                 R"(.","type":"invalid_request_error","code":"invalid_api_key"}})";
  // The title repeats the status number, yet the expected failure is "HTTP 502: Bad Gateway", with
  // the number given once.
  const std::string html =
      "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1>"
      "<hr>nginx</body></html>";
  // Where a failure must not lead to another try, one request is expected. "out of quota" has a
  // good answer waiting as its second reply, so a wrong retry of that 429 would show up as "fine".
  // "max_tokens refused twice" shows that a parameter is replaced once and a second refusal is
  // then reported.
  const std::vector<ServiceCase> cases = {
      {"key echoed",
       {fails(401, echoed_key)},
       {{}, "HTTP 401: Incorrect API key provided: " + MASKED_KEY + "."},
       {usual}},
      {"proxy page",
       {fails(502, html, "text/html")},
       {{}, "HTTP 502: Bad Gateway"},
       {usual, usual, usual}},
      {"error text",
       {fails(404, R"({"error":"model 'x' not found"})")},
       {{}, "HTTP 404: model 'x' not found"},
       {usual}},
      {"error object",
       {fails(400, R"({"object":"error","message":"context too long","code":400})")},
       {{}, "HTTP 400: context too long"},
       {usual}},
      {"a 429, then the answer",
       {fails(429, R"({"error":{"message":"Slow down","code":"rate_limit_exceeded"}})",
              "application/json", "0"),
        events(ok)},
       {{"fine"}, ""},
       {usual, usual}},
      {"out of quota",
       {fails(429, R"({"error":{"message":"You exceeded your current quota.",)"
                   R"("type":"insufficient_quota","code":"insufficient_quota"}})"),
        events(ok)},
       {{}, "HTTP 429: You exceeded your current quota."},
       {usual}},
      {"busy three times",
       {fails(503, R"({"error":{"message":"Overloaded","code":503}})", "application/json", "0")},
       {{}, "HTTP 503: Overloaded"},
       {usual, usual, usual}},
      {"max_tokens refused",
       {fails(400, refused_max_tokens), events(ok)},
       {{"fine"}, ""},
       {usual, completion}},
      {"temperature refused",
       {fails(400, refused_temperature), events(ok)},
       {{"fine"}, ""},
       {usual, cool}},
      {"both refused",
       {fails(400, refused_max_tokens), fails(400, refused_temperature), events(ok)},
       {{"fine"}, ""},
       {usual, completion, "model,messages,max_completion_tokens,stream"}},
      {"max_tokens refused twice",
       {fails(400, refused_max_tokens)},
       {{},
        "HTTP 400: Unsupported parameter: 'max_tokens' is not supported with this model. "
        "Use 'max_completion_tokens' instead."},
       {usual, completion}},
      {"another bad request",
       {fails(400, R"({"error":{"message":"Invalid 'messages'","param":"messages"}})")},
       {{}, "HTTP 400: Invalid 'messages'"},
       {usual}},
      {"error inside the stream",
       {events(piece_event("a") +
               "data: {\"error\":{\"message\":\"Server error\",\"code\":500}}\n\n")},
       {{"a"}, "Server error"},
       {usual}},
  };
  for (const ServiceCase& c : cases) {
    // A new service for each case starts with an empty log and the first reply.
    ScriptedService service(c.replies);
    const Answer answer = ask(client_for(service.base_url()));
    EXPECT_EQ(answer.pieces, c.expected.pieces) << c.name;
    EXPECT_EQ(answer.failure, c.expected.failure) << c.name;
    EXPECT_THAT(answer.failure, Not(HasSubstr(KEY))) << c.name;
    std::vector<std::string> sent;
    for (const auto& seen : service.seen()) {
      sent.push_back(members(seen.body));
      // Nothing but the refused parameter changes between tries.
      const auto body = nlohmann::json::parse(seen.body);
      const auto first = nlohmann::json::parse(service.seen()[0].body);
      EXPECT_EQ(body["messages"], first["messages"]) << c.name;
      EXPECT_EQ(body["model"], first["model"]) << c.name;
    }
    // Compares count and order together, so a missing, extra or unchanged try fails here.
    EXPECT_EQ(sent, c.requests) << c.name;
  }
}

// A reply that streams `pieces`, then calls `then` and breaks off, leaving
// the reply unfinished.
ScriptedService::Reply streams_then_breaks_off(std::vector<std::string> pieces,
                                               std::function<void(httplib::DataSink&)> then) {
  std::string body;
  for (const std::string& piece : pieces) body += piece_event(piece);
  // httplib calls the provider again and again with the number of bytes written so far. The first
  // call, at offset 0, sends the whole body; the next one runs `then`. With no pieces the offset
  // would stay 0 and `then` would not be reached.
  auto provide = [body, then](std::size_t offset, httplib::DataSink& sink) {
    if (offset == 0) return sink.write(body.data(), body.size());
    then(sink);
    // Ends the connection without the closing chunk, so the client sees a reply cut short.
    return false;
  };
  return [provide](httplib::Response& response) {
    response.set_chunked_content_provider("text/event-stream", provide);
  };
}

TEST(ChatClientTest, NothingIsSentAgainOnceTheAnswerHasBegun) {
  const test::ScopedLanguage english("en");  // the messages are checked in English
  // Declared before the services because the stalled handler waits on it.
  test::Gate gate;
  ScriptedService lost({streams_then_breaks_off({"a", "b"}, [](httplib::DataSink&) {})});
  // The 10 seconds only bound the wait; the client's 300 ms run out long before.
  ScriptedService stalled({streams_then_breaks_off(
      {"a"}, [&gate](httplib::DataSink&) { gate.wait(std::chrono::seconds(10)); })});
  // Declared after the services so that it is destroyed before them, and a handler waiting at the
  // gate does not hold up their shutdown.
  const test::GateOpener release(gate);
  ChatOptions impatient;
  impatient.silence_timeout_ms = 300;

  const Answer broken = ask(client_for(lost.base_url()));
  EXPECT_EQ(broken.pieces, (std::vector<std::string>{"a", "b"}));
  EXPECT_THAT(broken.failure,
              StartsWith(fill(tr("request_failed"), lost.base_url() + "/chat/completions") + ": "));
  // client_for allows two more tries, but a repeat would hand "a" and "b" to the caller a second
  // time.
  EXPECT_EQ(lost.seen().size(), 1u);

  const Answer silent = ask(client_for(stalled.base_url(), impatient));
  EXPECT_EQ(silent.pieces, (std::vector<std::string>{"a"}));
  EXPECT_EQ(silent.failure,
            "no reply from " + stalled.base_url() + "/chat/completions: nothing arrived for 0.3 s");
  EXPECT_EQ(stalled.seen().size(), 1u);

  // A failure of the caller's own passes through as it is.
  ScriptedService steady({events(piece_event("a") + piece_event("b"))});
  const ChatRequest request = question();
  // Calls stream() directly because ask() brings its own callback, and here the callback has to
  // throw.
  EXPECT_THROW(
      client_for(steady.base_url())
          .stream(request,
                  [](const std::string&) { throw std::logic_error("the window is gone"); }),
      std::logic_error);
  EXPECT_EQ(steady.seen().size(), 1u);
}

// "[DONE]" ends the answer even when the service keeps the connection open.
TEST(ChatClientTest, TheAnswerEndsAtDone) {
  test::Gate gate;
  // The second provider call sends "[DONE]" and then holds the connection open. A client that
  // waited for the connection to end would run into the 300 ms silence limit and report a failure.
  ScriptedService lingering({streams_then_breaks_off({"a", "b"}, [&gate](httplib::DataSink& sink) {
    const std::string done = "data: [DONE]\n\n";
    sink.write(done.data(), done.size());
    gate.wait(std::chrono::seconds(10));
  })});
  const test::GateOpener release(gate);
  ChatOptions impatient;
  impatient.silence_timeout_ms = 300;
  const Answer answer = ask(client_for(lingering.base_url(), impatient));
  EXPECT_EQ(answer.failure, "");
  EXPECT_EQ(answer.pieces, (std::vector<std::string>{"a", "b"}));
}

// Keep-alive comments are signs of life: a queued request that hears only
// them for longer than the silence time-out still gets its answer.
TEST(ChatClientTest, KeepAlivesKeepAQueuedRequestWaiting) {
  ScriptedService queued({[](httplib::Response& response) {
    response.set_chunked_content_provider(
        "text/event-stream", [](std::size_t offset, httplib::DataSink& sink) {
          static constexpr std::string_view KEEP_ALIVE = ": keep-alive\n\n";
          // A comment is 14 bytes long, so the offsets 0, 14, ... 98 lie below 112 and send eight
          // of them. At 100 ms apiece that is about 800 ms before the answer, well over the 300 ms
          // limit, though no single gap reaches it.
          if (offset < 8 * KEEP_ALIVE.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.write(KEEP_ALIVE.data(), KEEP_ALIVE.size());
          }
          const std::string answer = piece_event("late but fine") + "data: [DONE]\n\n";
          sink.write(answer.data(), answer.size());
          // Finishes the reply properly, with the closing chunk, unlike a provider that returns
          // false.
          sink.done();
          return true;
        });
  }});
  ChatOptions impatient;
  impatient.silence_timeout_ms = 300;
  const Answer answer = ask(client_for(queued.base_url(), impatient));
  EXPECT_EQ(answer.failure, "");
  EXPECT_EQ(answer.pieces, (std::vector<std::string>{"late but fine"}));
}

TEST(ChatClientTest, RefusedConnectionIsTriedAgainAndThenNamed) {
  // Nothing listens on this port, so there is no log to count tries from; only the final failure
  // is checked.
  const std::string base = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  const Answer answer = ask(client_for(base));
  // The first part is built with tr(), so the check holds in whichever language is set; the ending
  // is libcurl's own wording.
  EXPECT_THAT(answer.failure, StartsWith(fill(tr("cannot_reach"), base + "/chat/completions") +
                                         ": Couldn't connect to server"));
  EXPECT_TRUE(answer.pieces.empty());
}

}  // namespace
}  // namespace kd
