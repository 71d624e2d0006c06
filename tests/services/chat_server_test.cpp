// The local chat service over real HTTP and HTTPS on loopback: in process,
// and as the klinedesk-chat binary.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chat/analyst.h"
#include "chat/chat_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace kd::chat {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The server is given this same key and every accepted request sends it, so changing it here keeps
// both sides in step.
constexpr const char* KEY = "sk-local-0123456789abcdef";
// The rows run from newest to oldest and the table lines end in CRLF. The expected answer is
// computed from this same string, so the text may change without new expected values.
const std::string PROMPT =
    "Please analyze the trend of the following K-line data:\n"
    "Time,Open,High,Low,Close,Volume,Amount\r\n"
    "2024-03-01 02:00:00,101.5,103.25,100.75,102.5,12.5,1281.25\r\n"
    "2024-03-01 01:00:00,100.5,102,99.75,101.5,20,2030\r\n"
    "2024-03-01 00:00:00,100,101,99.5,100.5,8,804\r\n";

std::string stream_request_body() {
  return json{{"model", MODEL_NAME},
              {"messages", json::array({{{"role", "user"}, {"content", PROMPT}}})},
              {"stream", true}}
      .dump();
}

// A server listening on an ephemeral loopback port on its own thread until
// the object goes away.
class RunningServer {
 public:
  // Starts the server and returns only once it is running, so a test can connect at once without
  // retrying. The thread captures this, so the object has to stay at one address while the thread
  // lives.
  RunningServer(const ServerConfig& config, RequestLog log) : server_(config, std::move(log)) {
    // Port 0 lets the system choose a free port. Binding before the thread starts means port_ is
    // already set when callers read it.
    port_ = server_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_.listen(); });
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!server_.is_running()) {
      if (Clock::now() > deadline) {
        // When a constructor throws, the destructor does not run, and destroying a thread that is
        // still joinable terminates the process. The thread is therefore stopped and joined here
        // before the throw.
        server_.stop();
        thread_.join();
        throw std::runtime_error("the server did not start listening");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~RunningServer() { stop(); }
  // May be called more than once: after the first join the thread is no longer joinable, so the
  // destructor's call returns at once when a test has already stopped the server.
  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  // Declared before thread_, so it is destroyed after it; the thread's function uses server_ until
  // it is joined.
  ChatServer server_;
  std::thread thread_;
  int port_ = 0;
};

// The data lines of a server-sent event stream, in order.
std::vector<std::string> data_of(const std::string& stream) {
  std::vector<std::string> data;
  std::size_t start = 0;
  // Each pass takes the text up to the next blank line and then skips the two newlines. For "data:
  // a\n\ndata: b\n\n", start goes 0, 9, 18, and 18 is also the size, so nothing is left over.
  for (std::size_t end; (end = stream.find("\n\n", start)) != std::string::npos; start = end + 2) {
    const std::string event = stream.substr(start, end - start);
    EXPECT_TRUE(event.starts_with("data: ")) << event;
    // Drops the six characters of "data: ". The check above does not stop the function, and an
    // event shorter than six characters makes substr throw, which also fails the test.
    data.push_back(event.substr(6));
  }
  EXPECT_EQ(start, stream.size()) << "an unfinished event at the end";
  return data;
}

// The receiver keeps references to received and chunks, so both must outlive the sending of the
// request. With a receiver set, the body goes to it piece by piece, which is what makes the
// arrival of single events visible.
httplib::Request stream_request(std::string& received, std::size_t& chunks) {
  httplib::Request request;
  request.method = "POST";
  request.path = "/v1/chat/completions";
  request.body = stream_request_body();
  request.set_header("Content-Type", "application/json");
  request.set_header("Accept", "text/event-stream");
  request.set_header("Authorization", std::string("Bearer ") + KEY);
  request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
    received.append(data, size);
    ++chunks;
    // Returning false would make httplib cancel the request.
    return true;
  };
  return request;
}

// Runs the same requests twice, without and with a certificate, and compares the log only after
// the server is gone.
TEST(ChatServer, StreamsOverHttpAndHttpsAndLogsEveryRequest) {
  test::TempDir dir;
  const test::TestCertificates certs = test::make_test_certificates(dir.path());
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    // The mutex and the lines are declared outside the inner block because the server's log
    // callback refers to them until the server has stopped.
    std::mutex mutex;
    std::vector<std::string> lines;
    ServerConfig config;
    if (tls) {
      config.cert_file = certs.server_cert.string();
      config.key_file = certs.server_key.string();
    }
    config.service.api_key = KEY;
    config.delay = std::chrono::milliseconds(1);
    std::size_t pieces = 0;
    {
      // The closing brace of this block stops and joins the server, also when an ASSERT returns
      // early. That is why lines can be read afterwards without the lock.
      RunningServer running(config, [&](const std::string& line) {
        const std::lock_guard lock(mutex);
        lines.push_back(line);
      });
      httplib::Client client(std::string(tls ? "https" : "http") +
                             "://localhost:" + std::to_string(running.port()));
      if (tls) {
        // The test certificate is signed by a test authority, so the client must be told to accept
        // that authority for verification to succeed.
        client.set_ca_cert_path(certs.ca_cert.string());
        client.enable_server_certificate_verification(true);
      }
      client.set_connection_timeout(5);
      client.set_read_timeout(10);

      std::string received;
      std::size_t chunks = 0;
      const auto reply = client.send(stream_request(received, chunks));
      ASSERT_TRUE(reply) << httplib::to_string(reply.error());
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->get_header_value("Content-Type"), "text/event-stream");
      const std::vector<std::string> data = data_of(received);
      // The shortest useful stream has four events: the role, one piece of text, the finish and
      // [DONE]. This also keeps the subtraction of 3 further down from wrapping round.
      ASSERT_GE(data.size(), 4u);
      EXPECT_EQ(data.back(), "[DONE]");
      std::string content;
      // The bound leaves out the last entry, because [DONE] is not JSON and would make the parser
      // throw.
      for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        const json chunk = json::parse(data[i]);
        const json& delta = chunk.at("choices").at(0).at("delta");
        if (delta.contains("content")) content += delta.at("content").get<std::string>();
      }
      EXPECT_EQ(content, analyst_answer(PROMPT));
      // Paced events reach the client one by one, not as one block.
      EXPECT_GT(chunks, data.size() / 2);

      const auto refused = client.Get("/v1/models", {{"Authorization", "Bearer sk-nope"}});
      ASSERT_TRUE(refused) << httplib::to_string(refused.error());
      EXPECT_EQ(refused->status, 401);
      EXPECT_EQ(json::parse(refused->body).at("error").at("code"), "invalid_api_key");
      const auto lost = client.Get("/nowhere", {{"Authorization", std::string("Bearer ") + KEY}});
      ASSERT_TRUE(lost) << httplib::to_string(lost.error());
      EXPECT_EQ(lost->status, 404);
      EXPECT_EQ(json::parse(lost->body).at("error").at("message"), "Invalid URL (GET /nowhere)");

      // Three events carry no text: the opening role, the finish and [DONE]. A stream of 13 events
      // therefore has 10 pieces, the number the log line must show.
      pieces = data.size() - 3;
    }
    // A request is logged once its answer is sent, so the log is complete
    // when the server has stopped; requests on different connections may
    // be logged in either order.
    std::vector<std::string> expected = {
        "POST /v1/chat/completions 200 klinedesk-analyst " + std::to_string(pieces) + " pieces",
        "GET /v1/models 401 - 0 pieces", "GET /nowhere 404 - 0 pieces"};
    std::sort(expected.begin(), expected.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
  }
}

TEST(ChatServer, StopEndsAStreamInProgressAtOnce) {
  ServerConfig config;
  // Long enough that the stream is certain to be waiting between two events when it is stopped.
  config.delay = std::chrono::seconds(30);
  RunningServer running(config, nullptr);
  // Set on the reader's thread and polled on this one, hence atomic. The string received has no
  // such protection and is read here only after the join.
  std::atomic<bool> started = false;
  std::string received;
  std::size_t chunks = 0;
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", running.port());
    // Longer than the 30 s pause, so the client's own timeout cannot be what ends the read.
    client.set_read_timeout(60);
    httplib::Request request = stream_request(received, chunks);
    // Replaces the receiver from stream_request with one that also reports the first data; chunks
    // stays unused here.
    request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t,
                                   std::uint64_t) {
      received.append(data, size);
      started = true;
      return true;
    };
    client.send(request);
  });
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!started && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Must not be an ASSERT: returning here would destroy reader while it is still joinable and
  // terminate the whole test program.
  EXPECT_TRUE(started);
  // With a 30 s pause before the next piece, the reader returns only
  // because stop() ended the stream.
  running.stop();
  reader.join();
  // The role event was sent before the pause and must have arrived, while the missing [DONE] shows
  // that the stream was cut rather than completed.
  EXPECT_NE(received.find("\"role\":\"assistant\""), std::string::npos) << received;
  EXPECT_EQ(received.find("[DONE]"), std::string::npos) << received;
}

// The binary as a child process, its standard output and error on a pipe.
class Child : public test::ChildProcess {
 public:
  explicit Child(std::vector<std::string> args) : ChildProcess(KD_CHAT_BINARY, std::move(args)) {}
};

TEST(ChatServer, BinaryServesLogsAndStopsCleanlyOnSigterm) {
  Child child({"--port", "0", "--delay-ms", "0", "--api-key", KEY});
  const std::string prefix = "listening on http://127.0.0.1:";
  // The first line is printed once the port is known. With --port 0 it is the one place where the
  // test can learn that port.
  const std::string started = child.read_until("\n");
  ASSERT_TRUE(started.starts_with(prefix)) << started;
  // stoi stops at the first character that is not a digit, so the newline after the port does no
  // harm.
  const int port = std::stoi(started.substr(prefix.size()));

  httplib::Client client("127.0.0.1", port);
  const auto models = client.Get("/v1/models", {{"Authorization", std::string("Bearer ") + KEY}});
  ASSERT_TRUE(models) << httplib::to_string(models.error());
  EXPECT_EQ(models->status, 200);
  EXPECT_EQ(json::parse(models->body).at("data").at(0).at("id"), MODEL_NAME);
  const std::string line = "GET /v1/models 200 - 0 pieces\n";
  EXPECT_NE(child.read_until(line).find(line), std::string::npos) << child.read_until(line);

  ASSERT_TRUE(child.signal(SIGTERM));
  EXPECT_EQ(child.wait(), 0) << child.read_until("stopped");
  // The key was given on the command line and used in a request, yet must not show up in the
  // output.
  EXPECT_EQ(child.read_until("stopped").find(KEY), std::string::npos);
}

TEST(ChatServer, BinaryExplainsItsCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "--delay-ms"},
      {{"--version"}, 0, "klinedesk-chat " KLINEDESK_VERSION},
      {{"--port", "70000"}, 2, "--port"},
      {{"--delay-ms", "-1"}, 2, "--delay-ms"},
      {{"--api-key"}, 2, "--api-key needs a value"},
      {{"--cert", "server.pem"}, 2, "--cert needs --key"},
      {{"--bogus"}, 2, "--bogus"},
      {{"--port", "0", "--cert", "/nonexistent/c.pem", "--key", "/nonexistent/k.pem"},
       1,
       "/nonexistent/c.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Child child(c.args);
    EXPECT_EQ(child.wait(), c.status);
    EXPECT_NE(child.read_until(c.says).find(c.says), std::string::npos) << child.read_until(c.says);
  }
}

}  // namespace
}  // namespace kd::chat
