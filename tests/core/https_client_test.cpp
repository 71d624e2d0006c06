/*
 * Runs the HTTPS client against TLS servers inside the test process and compares its replies, or
 * the text of the NetError it throws, with what is expected. The certificates of two authorities
 * are made once for the suite; each test starts its own server with one set and chooses through
 * HttpsOptions which authority the client trusts. Most expected messages are built from the same
 * text table with fill and tr, so the fixture fixes the language to English. Percent encoding is
 * checked separately, without a server.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/https_client.h"
#include "shell/texts.h"
#include "support/https_test_server.h"
#include "support/scoped_language.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace kd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(PercentEncodeTest, KeepsUnreservedCharactersAndEncodesEveryOtherByte) {
  // Encoding works on bytes, not characters: the one Chinese character is three UTF-8 bytes and so
  // gives three escapes. A space becomes %20, not a plus sign. The string with a zero byte needs
  // its explicit length 3, or it would end after the "a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"BTC-USDT-SWAP", "BTC-USDT-SWAP"},
      {" ", "%20"},
      {"/?&=+#%", "%2F%3F%26%3D%2B%23%25"},
      {"1H&limit=5", "1H%26limit%3D5"},
      {"币", "%E5%B8%81"},
      {std::string("a\0b", 3), "a%00b"},
      {"\x7f\xff", "%7F%FF"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode(text), encoded) << text;
}

// Certificates of two authorities: the server's, and one that has nothing to
// do with it.
class HttpsClientTest : public ::testing::Test {
 protected:
  const test::ScopedLanguage english_{"en"};  // the messages are checked in English
  // Runs once before the first test of the suite, so all tests share these files. The directories
  // must stay until the last test, because servers and options refer to the certificates by path.
  static void SetUpTestSuite() {
    own_dir_ = std::make_unique<test::TempDir>();
    other_dir_ = std::make_unique<test::TempDir>();
    own_ = test::make_test_certificates(own_dir_->path());
    other_ = test::make_test_certificates(other_dir_->path());
  }
  static void TearDownTestSuite() {
    own_dir_.reset();
    other_dir_.reset();
  }

  // Sets only the extra authority; no client certificate is offered unless the test adds one.
  static HttpsOptions trusting(const test::TestCertificates& certificates) {
    HttpsOptions options;
    options.extra_ca_file = certificates.ca_cert.string();
    return options;
  }

  // The message of the NetError that `action` throws, or "" when none.
  template <typename Action>
  static std::string net_failure(Action action) {
    // Only a NetError is turned into text; any other exception leaves the helper and fails the
    // test. An unexpected success gives "", which no expected message matches.
    try {
      action();
    } catch (const NetError& error) {
      return error.what();
    }
    return "";
  }

  static inline std::unique_ptr<test::TempDir> own_dir_;
  static inline std::unique_ptr<test::TempDir> other_dir_;
  static inline test::TestCertificates own_;
  static inline test::TestCertificates other_;
};

TEST_F(HttpsClientTest, GetReturnsStatusAndBodyWhateverTheStatus) {
  // The handler runs on the server's threads, so the list is shared under this lock. Both are
  // declared before the server and therefore outlive it.
  std::mutex mutex;
  std::vector<std::string> targets;
  const std::string big(1 << 20, 'k');
  test::HttpsTestServer server(
      own_, [&](const httplib::Request& request, httplib::Response& reply) {
        {
          const std::lock_guard lock(mutex);
          // Records the target as it came over the wire, query included, which shows that an
          // already escaped %20 is neither decoded nor escaped again.
          targets.push_back(request.method + " " + request.target);
        }
        if (request.path == "/missing") {
          reply.status = 404;
          reply.set_content("nope", "text/plain");
        } else if (request.path == "/big") {
          reply.set_content(big, "text/plain");  // compressed on the way when the client allows
        } else {
          reply.set_content(R"({"ok": true})", "application/json");
        }
      });

  const HttpsResponse ok = https_get(server.origin() + "/ok?a=1%202", trusting(own_));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok": true})");
  const HttpsResponse missing = https_get(server.origin() + "/missing", trusting(own_));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "nope");
  const HttpsResponse large = https_get(server.origin() + "/big", trusting(own_));
  EXPECT_EQ(large.status, 200);
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not a megabyte of text.
  EXPECT_TRUE(large.body == big) << "a body of " << large.body.size() << " bytes";

  const std::lock_guard lock(mutex);
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /ok?a=1%202", "GET /missing", "GET /big"}));
}

TEST_F(HttpsClientTest, OnlyTheGivenAuthorityIsTrustedBesidesTheSystemRoots) {
  test::HttpsTestServer server(own_, [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content("hello", "text/plain");
  });
  const std::string url = server.origin() + "/hello";
  EXPECT_EQ(https_get(url, trusting(own_)).body, "hello");

  // Default options leave only the system roots, and the second set adds an authority that did not
  // sign this server's certificate. Both must fail alike.
  for (const HttpsOptions& options : {HttpsOptions{}, trusting(other_)}) {
    const std::string message = net_failure([&] { https_get(url, options); });
    EXPECT_THAT(message, StartsWith(fill(tr("no_trusted_connection"), url) + ": "));
    EXPECT_THAT(message, HasSubstr("certificate"));
  }
}

// A server with `own_`'s certificate that speaks TLS up to `max_version`
// and asks every client for a certificate of `own_`'s authority: `asks`
// 0 for not at all, 1 for one the client may leave out, 2 for one it must
// present.
class AskingServer {
 public:
  // The setup callback returns false when a certificate file cannot be loaded, which leaves the
  // server unusable. The key is loaded after the certificate because OpenSSL checks that the two
  // match.
  AskingServer(const test::TestCertificates& own, int max_version, int asks)
      : server_([&own, max_version, asks](SSL_CTX& context) {
          // The cap matters because under TLS 1.3 a client can finish its handshake before the
          // server has judged its certificate, so a refusal arrives later than under TLS 1.2.
          SSL_CTX_set_max_proto_version(&context, max_version);
          if (SSL_CTX_use_certificate_chain_file(&context, own.server_cert.c_str()) != 1 ||
              SSL_CTX_use_PrivateKey_file(&context, own.server_key.c_str(), SSL_FILETYPE_PEM) !=
                  1 ||
              SSL_CTX_load_verify_locations(&context, own.ca_cert.c_str(), nullptr) != 1) {
            return false;
          }
          static constexpr unsigned char NAME[] = "test";
          // OpenSSL needs a session context when clients are verified, or resuming a session
          // fails. The length leaves out the terminating zero: 4 bytes.
          SSL_CTX_set_session_id_context(&context, NAME, sizeof NAME - 1);
          if (asks > 0) {
            // With asks 1 the handshake goes on without a client certificate; the extra flag for 2
            // ends it.
            SSL_CTX_set_verify(&context,
                               SSL_VERIFY_PEER | (asks > 1 ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                               nullptr);
          }
          return true;
        }),
        handler_([](const httplib::Request&, httplib::Response& reply) {
          reply.set_content("in", "text/plain");
        }) {
    // Called in the body, not the initializer list, because thread_ and ended_ are declared after
    // server_ and are not yet constructed there.
    port_ = test::serve_in_background(server_, handler_, thread_, ended_);
  }
  // Stopping comes first, since the join would otherwise wait for a server that keeps listening.
  // Without the join, destroying a running std::thread would end the program.
  ~AskingServer() {
    server_.stop();
    thread_.join();
  }
  AskingServer(const AskingServer&) = delete;
  AskingServer& operator=(const AskingServer&) = delete;

  std::string url() const { return "https://localhost:" + std::to_string(port_) + "/x"; }

 private:
  httplib::SSLServer server_;
  std::function<void(const httplib::Request&, httplib::Response&)> handler_;
  int port_ = -1;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

TEST_F(HttpsClientTest, AClientCertificateGoesToAServerThatAsksAndItsRefusalIsNamed) {
  struct Case {
    int max_version;
    int asks;
    const test::TestCertificates* client;  // whose client certificate; null for none
    const char* failure;                   // the sentence; null when the request works
  };
  const std::vector<Case> cases = {
      {TLS1_2_VERSION, 2, nullptr, "client_certificate_required"},
      {TLS1_3_VERSION, 2, nullptr, "client_certificate_required"},
      {TLS1_2_VERSION, 2, &other_, "client_certificate_refused"},
      {TLS1_3_VERSION, 2, &other_, "client_certificate_refused"},
      {TLS1_2_VERSION, 2, &own_, nullptr},
      {TLS1_3_VERSION, 2, &own_, nullptr},
      // Asked for but not needed, or not asked for: either way the request
      // works.
      {TLS1_3_VERSION, 1, nullptr, nullptr},
      {TLS1_2_VERSION, 1, nullptr, nullptr},
      {TLS1_3_VERSION, 0, &own_, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.max_version) + " asks " + std::to_string(c.asks) + " " +
                 (c.client == &own_ ? "own"
                  : c.client        ? "other"
                                    : "none"));
    const AskingServer server(own_, c.max_version, c.asks);
    // The server's own certificate is trusted in every case, so a failure can come only from the
    // client's side.
    HttpsOptions options = trusting(own_);
    if (c.client != nullptr) {
      options.client_cert_file = c.client->client_cert.string();
      options.client_key_file = c.client->client_key.string();
    }
    if (c.failure == nullptr) {
      EXPECT_EQ(https_get(server.url(), options).body, "in");
      continue;
    }
    // Caught here rather than through net_failure, because the problem and the kind are checked
    // besides the message.
    try {
      https_get(server.url(), options);
      ADD_FAILURE() << "the request worked";
    } catch (const NetError& error) {
      EXPECT_EQ(sentence_name(error.problem()), c.failure) << error.what();
      EXPECT_THAT(error.what(), StartsWith(fill(tr(c.failure), server.url())));
      EXPECT_EQ(error.kind(), NetError::Kind::untrusted);
    }
  }
}

TEST_F(HttpsClientTest, TheCertificateMustNameTheHost) {
  const test::TempDir dir;
  // The authority is trusted here and only the name in the certificate is wrong, so the failure
  // comes from the host check alone.
  const test::TestCertificates elsewhere =
      test::make_test_certificates(dir.path(), {"example.org"});
  test::HttpsTestServer server(elsewhere, [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content("hello", "text/plain");
  });
  const std::string url = server.origin() + "/hello";
  EXPECT_THAT(net_failure([&] { https_get(url, trusting(elsewhere)); }),
              StartsWith(fill(tr("no_trusted_connection"), url) + ": "));
}

TEST_F(HttpsClientTest, UnusableAuthorityFileFailsClearly) {
  const test::TempDir dir;
  const std::string absent = (dir.path() / "absent.pem").string();
  const std::string not_pem = (dir.path() / "not.pem").string();
  test::write_file(not_pem, "just text\n");
  HttpsOptions options;
  options.extra_ca_file = absent;
  // The expected error is about the file and not the connection, so an unusable authority file is
  // reported ahead of any trouble reaching the port.
  EXPECT_THAT(net_failure([&] { https_get("https://localhost:1/", options); }),
              StartsWith("cannot read the certificate file " + absent + ": "));
  options.extra_ca_file = not_pem;
  EXPECT_EQ(net_failure([&] { https_get("https://localhost:1/", options); }),
            "the certificate file " + not_pem + " holds no PEM certificate");
}

TEST_F(HttpsClientTest, RefusedConnectionNamesTheUrlAndTheReason) {
  // The path and query are there to show that the message quotes the whole URL.
  const std::string url =
      "https://localhost:" + std::to_string(test::closed_loopback_port()) + "/csv/coin?a=b";
  const std::string message = net_failure([&] { https_get(url, trusting(own_)); });
  EXPECT_THAT(message,
              StartsWith(fill(tr("cannot_reach"), url) + ": Couldn't connect to server ("));
  EXPECT_THAT(message, HasSubstr("Connection refused"));
}

TEST_F(HttpsClientTest, OnlyWebUrlsAreFetched) {
  for (const std::string url : {"file:///etc/hostname", "ftp://localhost/x"}) {
    EXPECT_THAT(net_failure([&] { https_get(url); }),
                StartsWith(fill(tr("request_failed"), url) + ": Unsupported protocol"));
  }
}

// The silence time-out limits each wait for data, not the whole transfer.
TEST_F(HttpsClientTest, SilenceEndsTheRequestButASlowSteadyReplyArrives) {
  // Declared before the server, whose handler holds a reference to it.
  test::Gate gate;
  test::HttpsTestServer server(
      own_, [&gate](const httplib::Request& request, httplib::Response& reply) {
        if (request.path == "/steady") {
          // Eight bytes, 120 ms apart: about a second in all.
          reply.set_chunked_content_provider(
              "text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                // The offset counts the bytes sent so far, so the provider writes one byte a call
                // and ends the body at eight.
                if (offset == 8) {
                  sink.done();
                  return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(120));
                return sink.write("x", 1);
              });
        } else {
          // Far longer than the client's limit, yet bounded, so the handler cannot hang for good.
          gate.wait(std::chrono::seconds(10));
          reply.set_content("late", "text/plain");
        }
      });
  // Declared after the server, so it is destroyed first, while a handler may still be waiting at
  // the gate.
  const test::GateOpener release(gate);
  HttpsOptions options = trusting(own_);
  // Each 120 ms gap of the steady reply is below this limit although its total, 8 × 120 = 960 ms,
  // is over twice as long. The message gives the limit in seconds: 0.4.
  options.silence_timeout_ms = 400;

  EXPECT_EQ(https_get(server.origin() + "/steady", options).body, "xxxxxxxx");
  const std::string stalled = server.origin() + "/stalled";
  EXPECT_EQ(net_failure([&] { https_get(stalled, options); }),
            "no reply from " + stalled + ": nothing arrived for 0.4 s");
}

}  // namespace
}  // namespace kd
