// The local candle data service over real HTTPS on loopback: in process, and
// as the klinedesk-candles binary, with certificates from scripts/make-certs.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "candles/candle_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kd::candles {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// KD_SOURCE_DIR must be defined by the build as a string; the certificate script is looked up
// below it, under scripts/.
const fs::path SOURCE_DIR = KD_SOURCE_DIR;

struct Output {
  // Starts at a value that no caller takes for success, since each of them compares the status
  // with 0.
  int status = -1;
  std::string text;
};

// Runs scripts/make-certs for a folder; returns its exit status and output.
Output make_certs(const fs::path& dir) {
  test::ChildProcess script("bash", {(SOURCE_DIR / "scripts/make-certs").string(), dir.string()});
  Output out;
  // Reading comes before waiting: a child whose pipe is full blocks on its next write, and would
  // not exit while nobody reads. Each of the two steps has its own limit of 60 s.
  out.text = script.read_to_end(std::chrono::seconds(60));
  out.status = script.wait(std::chrono::seconds(60));
  return out;
}

// A client that trusts only the given authority and checks the host name.
std::unique_ptr<httplib::SSLClient> client_for(const std::string& host, int port,
                                               const fs::path& ca) {
  auto client = std::make_unique<httplib::SSLClient>(host, port);
  // With verification switched on below, this file alone decides which servers are accepted, so a
  // test picks the outcome by the authority it passes in.
  client->set_ca_cert_path(ca.string());
  client->enable_server_certificate_verification(true);
  // Both timeouts are in seconds. They keep a server that does not answer from hanging the whole
  // test run.
  client->set_connection_timeout(5);
  client->set_read_timeout(10);
  return client;
}

// Certificates made once for all tests of this file, in a temporary folder.
class CandleServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GoogleTest calls this once, before the first test of the suite, so the tests share one
    // folder and must leave its files as they are. The script's output goes into the failure
    // message, because the later failures for want of a certificate would not tell the cause.
    certs_ = new test::TempDir;
    const Output made = make_certs(certs_->path());
    ASSERT_EQ(made.status, 0) << made.text;
  }
  static void TearDownTestSuite() {
    // The pointer is a plain static one, so nothing else deletes the folder object. The reset to
    // null keeps a deleted object from being reached later.
    delete certs_;
    certs_ = nullptr;
  }
  // Valid only between the set-up and the tear-down of the suite, as it dereferences certs_.
  static fs::path cert(const char* name) { return certs_->path() / name; }

  static test::TempDir* certs_;
};

test::TempDir* CandleServerTest::certs_ = nullptr;

// Keeps the bytes of all four files, runs the script again on the same folder and compares. A
// second run that made new keys would part the files on disk from those that servers and clients
// already use.
TEST_F(CandleServerTest, MakeCertsMakesPrivateKeysOnceAndReportsTheFolder) {
  std::map<std::string, std::string> before;
  for (const char* name : {"ca.pem", "ca.key", "server.pem", "server.key"}) {
    ASSERT_TRUE(fs::is_regular_file(cert(name))) << name;
    before[name] = test::read_file(cert(name));
  }
  for (const char* key : {"ca.key", "server.key"}) {
    const fs::perms perms = fs::status(cert(key)).permissions();
    // The mask is 0077: a mode of 0600 leaves nothing under it and passes, while 0640 leaves 0040
    // and fails.
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << key;
  }
  const Output again = make_certs(certs_->path());
  ASSERT_EQ(again.status, 0) << again.text;
  // The whole output is compared, so a second run may print the folder and nothing more. The
  // canonical path is expected, which has symbolic links resolved, as the temporary folder may be
  // reached through one.
  EXPECT_EQ(again.text, fs::canonical(certs_->path()).string() + "\n");
  for (const auto& [name, bytes] : before)
    EXPECT_EQ(test::read_file(cert(name.c_str())), bytes) << name;
}

// A server on an ephemeral loopback port, listening on its own thread until
// the object goes away.
class RunningServer {
 public:
  // Binds on the calling thread, listens on a second one, and returns only once the server says
  // that it is running. So port() is valid as soon as the object exists, and the destructor does
  // not meet a server that has yet to start.
  explicit RunningServer(std::unique_ptr<HttpsServer> server) : server_(std::move(server)) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
      if (Clock::now() > deadline) {
        // A constructor that throws gets no destructor call, and destroying a std::thread that is
        // still joinable ends the program. So the server is stopped and the thread joined by hand
        // before the throw.
        server_->stop();
        thread_.join();
        throw std::runtime_error("the server did not start listening");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~RunningServer() {
    // The order matters: stop() makes listen_after_bind() return, and a join before it would wait
    // for ever. The join also ends the thread's use of server_ before that member is destroyed.
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<HttpsServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(CandleServerTest, ServesCandlesOverVerifiedHttpsAndLogsEveryRequest) {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The server calls this from its own threads while the test is running, hence the lock around
  // the shared list.
  const auto log = [&](const std::string& line) {
    const std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  {
    // The inner scope ends the server before the list is read below without the lock: the
    // destructor stops it and joins its listening thread.
    RunningServer running(make_server({cert("server.pem").string(),
                                       cert("server.key").string(),
                                       ServiceOptions{},
                                       nullptr,
                                       {},
                                       {}},
                                      log));
    const std::string target = "/csv/coin?instId=ETH-USDT-SWAP&bar=4H&limit=7";
    // The client checks the host it was given against the certificate, so the certificate must
    // cover the name as well as the address.
    for (const char* host : {"localhost", "127.0.0.1"}) {
      SCOPED_TRACE(host);
      const auto client = client_for(host, running.port(), cert("ca.pem"));
      const auto reply = client->Get(target.c_str());
      ASSERT_TRUE(reply) << httplib::to_string(reply.error());
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
      const json body = json::parse(reply->body);
      EXPECT_EQ(body.at("code"), "0");
      ASSERT_EQ(body.at("data").size(), 7u);
      // Rows come newest first and field 8 is the state, so the first row is the candle still
      // forming.
      EXPECT_EQ(body.at("data")[0][8], "0");
    }

    const auto client = client_for("localhost", running.port(), cert("ca.pem"));
    const auto bad = client->Get("/csv/coin?instId=ETH-USDT&bar=4H&limit=abc");
    ASSERT_TRUE(bad) << httplib::to_string(bad.error());
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(json::parse(bad->body).at("code"), "51000");
    const auto missing = client->Get("/csv/coins");
    ASSERT_TRUE(missing) << httplib::to_string(missing.error());
    EXPECT_EQ(missing->status, 404);

    // A client that trusts another authority refuses this server.
    test::TempDir other;
    ASSERT_EQ(make_certs(other.path()).status, 0);
    const auto stranger = client_for("localhost", running.port(), other.path() / "ca.pem");
    const auto refused = stranger->Get(target.c_str());
    EXPECT_FALSE(refused);
    // The exact error is checked, since a failed connection would give an empty result too. The
    // handshake ends before a request is sent, which is why the expected log has four lines for
    // five calls of Get.
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);
  }
  // Requests on different connections may be logged in either order.
  std::vector<std::string> expected = {
      "GET /csv/coin?instId=ETH-USDT-SWAP&bar=4H&limit=7 200 7 rows",
      "GET /csv/coin?instId=ETH-USDT-SWAP&bar=4H&limit=7 200 7 rows",
      "GET /csv/coin?instId=ETH-USDT&bar=4H&limit=abc 400 ",
      "GET /csv/coins 404 ",
  };
  std::sort(expected.begin(), expected.end());
  std::sort(lines.begin(), lines.end());
  // The sizes must agree before the loop, which uses one index for both lists.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(expected[i])) << lines[i];
    // A refusal has no rows to count, so its line closes with the size of the body instead.
    if (expected[i].find(" 400 ") != std::string::npos) {
      EXPECT_TRUE(lines[i].ends_with(" bytes")) << lines[i];
    }
  }
}

TEST(AcceptsGzipTest, ReadsTheAcceptEncodingList) {
  // Names match without regard to case but only as a whole, so x-gzip-like does not count. Blanks
  // around the semicolon are allowed. A weight of zero refuses in either spelling, 0 or 0.000,
  // while 0.001 still accepts.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"gzip", true},
      {"gzip, deflate", true},
      {"deflate,GZip", true},
      {"br;q=1.0, gzip;q=0.5", true},
      {"gzip ; q=0.001", true},
      {"", false},
      {"identity", false},
      {"x-gzip-like", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip; Q=0.000, deflate", false},
  };
  for (const auto& [header, accepted] : cases) EXPECT_EQ(accepts_gzip(header), accepted) << header;
}

TEST_F(CandleServerTest, CompressesOnceAtTheFastestLevelWhenTheClientAcceptsGzip) {
  RunningServer running(make_server(
      {cert("server.pem").string(), cert("server.key").string(), ServiceOptions{}, nullptr, {}, {}},
      nullptr));
  const std::string target = "/csv/coin?instId=BTC-USDT&bar=1m&limit=300";
  struct Case {
    const char* accept_encoding;
    bool decompress;  // whether the client unpacks the body itself
    bool packed;      // whether the reply must come gzip-compressed
  };
  for (const Case& c : {Case{"gzip, deflate", false, true}, Case{"gzip", true, true},
                        Case{"identity", false, false}, Case{"gzip;q=0", false, false}}) {
    SCOPED_TRACE(std::string(c.accept_encoding) + (c.decompress ? " unpacked" : ""));
    auto client = client_for("localhost", running.port(), cert("ca.pem"));
    // Without unpacking, the raw bytes can be examined. With it, the client unpacks one time, so a
    // body packed twice would fail to parse as JSON below.
    client->set_decompress(c.decompress);
    const auto reply = client->Get(target.c_str(), {{"Accept-Encoding", c.accept_encoding}});
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(reply->get_header_value_count("Content-Encoding"), c.packed ? 1u : 0u);
    if (c.packed && !c.decompress) {
      EXPECT_EQ(reply->get_header_value("Content-Encoding"), "gzip");
      // The gzip magic, the deflate method and, in the extra flags, 4: the
      // compressor's fastest level.
      ASSERT_GT(reply->body.size(), 10u);
      EXPECT_EQ(reply->body.substr(0, 3), "\x1f\x8b\x08");
      EXPECT_EQ(reply->body[8], 4);
      // The body is still packed here, so it cannot be parsed as the candle list.
      continue;
    }
    // Unpacked once, or sent as is: the candle list itself.
    EXPECT_EQ(json::parse(reply->body).at("data").size(), 300u);
  }
}

// The binary as a child process, its standard output and error on a pipe.
class Child : public test::ChildProcess {
 public:
  explicit Child(std::vector<std::string> args)
      : ChildProcess(KD_CANDLES_BINARY, std::move(args)) {}
};

TEST_F(CandleServerTest, BinaryServesAReplyFileAndStopsCleanlyOnSigterm) {
  test::TempDir dir;
  const std::string bytes = "{\"code\":\"0\",\"msg\":\"\",\"data\":[]}\n";
  test::write_file(dir.path() / "reply.json", bytes);
  // Port 0 lets the system choose a free port, so parallel runs do not collide. The test learns
  // the number from the first line printed.
  Child child({"--port", "0", "--cert", cert("server.pem").string(), "--key",
               cert("server.key").string(), "--reply", (dir.path() / "reply.json").string()});
  const std::string prefix = "listening on https://127.0.0.1:";
  const std::string started = child.read_until("\n");
  ASSERT_TRUE(started.starts_with(prefix)) << started;
  // Reading up to the newline ensures that the number is complete, and stoi stops there: a line
  // ending in ":43211\n" gives 43211.
  const int port = std::stoi(started.substr(prefix.size()));

  const auto reply =
      client_for("localhost", port, cert("ca.pem"))->Get("/csv/coin?instId=nonsense");
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(reply->body, bytes);
  // The size logged is that of the file, newline included: 32 bytes here. An instrument that would
  // otherwise be refused gets 200, as the reply file is sent without a look at the query.
  const std::string line =
      "GET /csv/coin?instId=nonsense 200 " + std::to_string(bytes.size()) + " bytes\n";
  EXPECT_NE(child.read_until(line).find(line), std::string::npos) << child.read_until(line);

  // By default SIGTERM kills a process, so an exit status of 0 requires the binary to catch the
  // signal and end by itself.
  ASSERT_TRUE(child.signal(SIGTERM));
  EXPECT_EQ(child.wait(), 0) << child.read_until("stopped");
}

TEST_F(CandleServerTest, BinaryRefusesBadCommandLinesWithAMessage) {
  const std::string cert_file = cert("server.pem").string();
  const std::string key_file = cert("server.key").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  // Status 2 stands for a fault in the command line itself, 1 for one met while starting, such as
  // a file that cannot be opened or a certificate and key that are swapped, and 0 for a plain
  // answer.
  const std::vector<Case> cases = {
      {{"--port", "70000"}, 2, "--port"},
      {{"--cap", "0"}, 2, "--cap"},
      {{"--max-connections", "0"}, 2, "--max-connections"},
      {{"--max-walks-per-client", "x"}, 2, "--max-walks-per-client"},
      {{"--threads", "0"}, 2, "--threads"},
      {{"--bogus"}, 2, "--bogus"},
      {{"--cert"}, 2, "--cert"},
      {{"--version"}, 0, "klinedesk-candles " KLINEDESK_VERSION},
      {{"--source", "kraken"}, 2, "--source"},
      {{"--upstream-url", "okx=http://example.com"}, 2, "loopback"},
      {{"--upstream-url", "kraken=https://example.com"}, 2, "--upstream-url"},
      {{"--upstream-url", "okx"}, 2, "--upstream-url"},
      {{"--cache", "/tmp/x", "--no-cache"}, 2, "--no-cache"},
      {{"--port", "0", "--source", "synthetic", "--cert", "/nonexistent/server.pem", "--key",
        key_file},
       1,
       "nonexistent"},
      {{"--port", "0", "--source", "synthetic", "--cert", key_file, "--key", cert_file},
       1,
       "certificate"},
      {{"--port", "0", "--cert", cert_file, "--key", key_file, "--reply", "/nonexistent/r"},
       1,
       "cannot open /nonexistent/r: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Child child(c.args);
    EXPECT_EQ(child.wait(), c.status);
    // Standard output and error share the pipe, so the text is found whichever of them the binary
    // writes to.
    EXPECT_NE(child.read_until("\n").find(c.says), std::string::npos) << child.read_until("\n");
  }
  // --help names the source answered from by default.
  EXPECT_NE(test::output_of(KD_CANDLES_BINARY, {"--help"})
                .find("--source NAME        okx, binance or synthetic (default okx)"),
            std::string::npos);
}

}  // namespace
}  // namespace kd::candles
