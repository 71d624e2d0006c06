// Who the candle service lets in: with --client-ca, only clients with a
// certificate from that authority, the others refused in the TLS handshake
// before a request of theirs is read; without it, a warning when the service
// may be reached from other machines.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/service_main.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace kd::candles {
namespace {

namespace fs = std::filesystem;

// The suite makes two sets of certificates and a reply file once, in a temporary folder its tests
// share, and starts a new child process of the service binary for each run. The handshake test
// learns the port from the child's first line, connects with different client certificates and
// then reads the log. The options test gives the binary settings that make it exit and compares
// status and output. The loopback test starts no process. REPLY is both what the service is given
// to serve and what an admitted client must receive, byte for byte.
constexpr const char* REPLY = "{\"code\":\"0\",\"msg\":\"\",\"data\":[]}\n";

// The test authority's certificates, and another authority's, made once.
class ClientCertificatesTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the tests share these files and must not change
  // them. Each set has a subfolder of its own, so that the second call cannot overwrite what the
  // first one wrote.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<test::TempDir>();
    fs::create_directory(folder_->path() / "team");
    fs::create_directory(folder_->path() / "other");
    team_ = test::make_test_certificates(folder_->path() / "team");
    other_ = test::make_test_certificates(folder_->path() / "other");
    test::write_file(folder_->path() / "reply.json", REPLY);
  }
  static void TearDownTestSuite() { folder_.reset(); }

  // The binary serving a fixed reply with the team's server certificate,
  // and `more` options.
  static std::unique_ptr<test::ChildProcess> service(std::vector<std::string> more) {
    // Port 0 lets the system pick a free port, so runs side by side do not collide; the handshake
    // test reads the chosen port from the output.
    std::vector<std::string> args = {"--port",  "0",
                                     "--cert",  team_.server_cert.string(),
                                     "--key",   team_.server_key.string(),
                                     "--reply", (folder_->path() / "reply.json").string()};
    // The extra options go last, so that {"--client-ca"} alone leaves that option without a value,
    // as one of the usage cases needs.
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<test::ChildProcess>(KD_CANDLES_BINARY, args);
  }

  // Static, because SetUpTestSuite runs before any fixture object exists and each test gets a new
  // fixture object.
  static inline std::unique_ptr<test::TempDir> folder_;
  static inline test::TestCertificates team_;
  static inline test::TestCertificates other_;
};

TEST_F(ClientCertificatesTest, OnlyTheAuthoritysClientsGetPastTheHandshake) {
  auto child = service({"--client-ca", team_.ca_cert.string()});
  const std::string prefix = "listening on https://127.0.0.1:";
  // Waiting for the whole line means that the service is listening and that the port's digits are
  // complete before the first client connects.
  const std::string started = child->read_until("\n");
  ASSERT_TRUE(started.starts_with(prefix)) << started;
  const int port = std::stoi(started.substr(prefix.size()));

  struct Case {
    const char* who;
    fs::path cert;  // none when empty
    fs::path key;
    // Also picks the instId of the request, which tells served and refused requests apart in the
    // log.
    bool served;
  };
  // The refused ones first: the log must then show the one request served.
  const std::vector<Case> cases = {
      {"no certificate", {}, {}, false},
      {"another authority's", other_.client_cert, other_.client_key, false},
      {"an expired one", team_.expired_client_cert, team_.expired_client_key, false},
      {"the server's own, not for clients", team_.server_cert, team_.server_key, false},
      {"the team's", team_.client_cert, team_.client_key, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    // A new client for each case, so that no connection or TLS session made with one certificate
    // carries over to the next.
    std::unique_ptr<httplib::SSLClient> client =
        c.cert.empty() ? std::make_unique<httplib::SSLClient>("localhost", port)
                       : std::make_unique<httplib::SSLClient>("localhost", port, c.cert.string(),
                                                              c.key.string());
    client->set_ca_cert_path(team_.ca_cert.string());
    // All cases verify the server in the same way. The last one succeeds, which shows that the
    // refusals before it do not come from this check.
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    const auto reply = client->Get(std::string("/csv/coin?instId=") + (c.served ? "in" : "out"));
    if (c.served) {
      ASSERT_TRUE(reply) << httplib::to_string(reply.error());
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, REPLY);
    } else {
      EXPECT_FALSE(reply) << reply->status;
    }
  }
  // The served request was sent last, so reading up to its line gives the absence check below a
  // text in which an earlier logged request would show.
  const std::string log = child->read_until("GET /csv/coin?instId=in 200");
  EXPECT_NE(log.find("GET /csv/coin?instId=in 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("instId=out"), std::string::npos) << log;
}

TEST_F(ClientCertificatesTest, AnUnusableAuthorityFileIsAUsageErrorAndAnOpenHostIsWarnedAbout) {
  const std::string missing = (folder_->path() / "missing.pem").string();
  // A readable PEM file that holds a key and no certificate, which sets this error apart from that
  // of a file that cannot be opened.
  const std::string key = team_.server_key.string();
  const std::string warning =
      "warning: --host 192.0.2.1 is not the loopback and --client-ca is "
      "not given: anyone who can reach this address can download candles";
  struct Case {
    std::vector<std::string> args;
    // 2 when the options are refused, 1 when they are accepted and listening then fails.
    int status;
    std::string says;  // at the start of the output
    bool warned;       // the warning is in the output
  };
  // 192.0.2.1 is reserved for documentation: no machine has it, so the
  // service says its warning and then cannot listen.
  const std::vector<Case> cases = {
      {{"--client-ca", missing},
       2,
       "klinedesk-candles: --client-ca: cannot read client CA file '" + missing +
           "': No such file or directory (see --help)",
       false},
      {{"--client-ca", key},
       2,
       "klinedesk-candles: --client-ca: client CA file '" + key + "' holds no PEM certificate",
       false},
      {{"--client-ca", folder_->path().string()}, 2, "klinedesk-candles: --client-ca: ", false},
      {{"--client-ca"}, 2, "klinedesk-candles: --client-ca needs a value", false},
      {{"--host", "192.0.2.1"}, 1, warning, true},
      {{"--host", "192.0.2.1", "--client-ca", team_.ca_cert.string()},
       1,
       "klinedesk-candles: cannot listen",
       false},
  };
  for (const Case& c : cases) {
    // With a single argument, args[0] and back() are the same string, and the trace names it
    // twice.
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto child = service(c.args);
    EXPECT_EQ(child->wait(), c.status);
    const std::string output = child->read_to_end();
    EXPECT_TRUE(output.starts_with(c.says)) << output;
    EXPECT_EQ(output.find("warning:") != std::string::npos, c.warned) << output;
    // Standard error and the log are one pipe here: the warning comes once.
    EXPECT_EQ(output.find("warning:"), output.rfind("warning:")) << output;
  }
}

TEST(LoopbackHost, OnlyTheLoopbackCountsAsIt) {
  struct Case {
    const char* host;
    bool loopback;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1", true},
                                         {"127.255.0.9", true},
                                         {"::1", true},
                                         {"[::1]", true},
                                         {"::ffff:127.0.0.1", true},
                                         {"localhost", true},
                                         {"LocalHost", true},
                                         {"0.0.0.0", false},
                                         {"::", false},
                                         {"128.0.0.1", false},
                                         {"10.0.0.1", false},
                                         {"::2", false},
                                         {"::ffff:10.0.0.1", false},
                                         {"localhost.example.org", false},
                                         {"candles.example.org", false},
                                         {"", false}}) {
    EXPECT_EQ(service::is_loopback_host(c.host), c.loopback) << c.host;
  }
}

}  // namespace
}  // namespace kd::candles
