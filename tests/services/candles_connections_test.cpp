// The candle service's server under many and hostile clients: TLS versions
// and ciphers, connections that never speak, a thousand at once, the limits
// per client address, keep-alive, and streamed replies read whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "candles/candle_server.h"
#include "candles/client_limits.h"
#include "candles/fetch_coalescing.h"
#include "candles/market_source.h"
#include "candles/okx_exchange.h"
#include "candles/sqlite_store.h"
#include "candles/upstream_fetch.h"
#include "support/fake_exchange.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace kd::candles {
namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

// The server tests run an HttpsServer inside this process and drive it in two ways: httplib
// clients make whole requests, and a hand-made client stops midway or holds its connection open.
// Served owns the server, its certificates and its thread, while a RawClient connects when built
// and must finish its handshake before it sends requests or reads replies. For streamed replies a
// delayed fake exchange stands behind the server, so that earlier work is still running when the
// next request comes. The tests at the end call query parsing, client limits, flights and reply
// streams directly, without a socket.
constexpr std::int64_t HOUR = 3'600'000;
// The longest any step here may take before the test counts it as a hang.
constexpr int HANG_MS = 20'000;

// Rounds the clock down to the start of the hour, in Unix milliseconds: 7,250,000 % 3,600,000 is
// 50,000, which gives 7,200,000.
std::int64_t this_hour() {
  using namespace std::chrono;
  const std::int64_t now =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return now - now % HOUR;
}

// A client connection made by hand, so that a test can stall at any step:
// TCP from a chosen loopback address, then TLS with a chosen highest
// version and cipher list, then HTTP/1.1 requests.
class RawClient {
 public:
  RawClient(int port, const std::string& source = "127.0.0.1") {
    // A server that closes the connection must fail a test, not end it.
    signal(SIGPIPE, SIG_IGN);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("no socket");
    // 20,000 / 1000 gives 20 seconds for each blocking read or write, so a silent server makes a
    // step fail and does not block the test for good.
    const timeval bound{HANG_MS / 1000, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    // The port stays 0: bind fixes only the address, and the system picks a free port.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      throw std::runtime_error("cannot bind " + source);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<unsigned short>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      throw std::runtime_error("cannot connect");
    }
  }
  // SSL_set_fd leaves the descriptor to its caller, so it is closed here. Both pointers are null
  // when no handshake was begun. SSL_free sends no TLS closing message, so the server just sees
  // the TCP connection end.
  ~RawClient() {
    if (ssl_) SSL_free(ssl_);
    if (context_) SSL_CTX_free(context_);
    close(fd_);
  }
  // A copy would free the TLS objects and close the descriptor a second time; tests that keep many
  // clients hold them by unique_ptr.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Completes a TLS handshake offering at most `max_version` and, for TLS
  // 1.2, the ciphers `ciphers`; false when the server refused it, with the
  // alert it sent in `alert()`.
  bool handshake(int max_version = TLS1_3_VERSION, const char* ciphers = nullptr) {
    // Call this once per client: a second call would replace both pointers without freeing what
    // they held.
    context_ = SSL_CTX_new(TLS_client_method());
    // Security level 0 lets this client offer the old versions at all.
    SSL_CTX_set_security_level(context_, 0);
    // The minimum stays at TLS 1.0 while the maximum varies, so a refusal means that the server
    // accepts none of the versions up to that maximum.
    SSL_CTX_set_min_proto_version(context_, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context_, max_version);
    if (ciphers) SSL_CTX_set_cipher_list(context_, ciphers);
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    // The error queue belongs to the thread and ERR_peek_error gives its oldest entry, so
    // leftovers of an earlier client would be taken for this handshake's error.
    ERR_clear_error();
    if (SSL_connect(ssl_) == 1) return true;
    // This is OpenSSL's reason code. It names an alert only if the server sent one; a connection
    // closed without an alert leaves another value here.
    alert_ = ERR_GET_REASON(ERR_peek_error());
    return false;
  }
  int alert() const { return alert_; }

  // Bytes straight onto the TCP connection (before or instead of TLS).
  void send_raw(const std::string& bytes) {
    // A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
    // goes on.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
  }
  // HTTP/1.1 keeps a connection open unless told otherwise, so one client can repeat get and
  // read_response.
  void get(const std::string& target) {
    send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }

  // Whether the server closes the connection (within the hang bound).
  bool closed_by_server() {
    // Reads below TLS and throws the bytes away, so that an alert or a late record before the
    // close is skipped. The TLS session cannot be used after this.
    pollfd wanted{fd_, POLLIN, 0};
    for (;;) {
      if (poll(&wanted, 1, HANG_MS) <= 0) return false;
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      // 0 is an orderly close and a negative result an error such as a reset; both count as
      // closed.
      if (got <= 0) return true;
    }
  }

  // The status stays 0 when the connection ends before a full head. When it ends within the body,
  // a Content-Length body is left empty, while a chunked one keeps the chunks that were complete.
  struct Response {
    int status = 0;
    std::string head;
    std::string body;  // de-chunked
  };
  // Reads one response; with `whole` false, only its head and what came
  // with it.
  Response read_response(bool whole = true) {
    Response response;
    while (pending_.find("\r\n\r\n") == std::string::npos) {
      if (!fill()) return response;
    }
    const std::size_t head_end = pending_.find("\r\n\r\n") + 4;
    response.head = pending_.substr(0, head_end);
    pending_.erase(0, head_end);
    // In "HTTP/1.1 200 OK" the three digits of the status start at offset 9.
    response.status = std::stoi(response.head.substr(9, 3));
    // The body stays unread, and a later read_response on this client would take it for a head;
    // the callers that pass false only drop the client afterwards.
    if (!whole) return response;
    // "Content-Length: " is 16 characters long, hence the offset below. A head without this field
    // is taken to be chunked.
    const std::size_t length = response.head.find("Content-Length: ");
    if (length != std::string::npos) {
      const std::size_t size = std::stoul(response.head.substr(length + 16));
      while (pending_.size() < size) {
        if (!fill()) return response;
      }
      response.body = pending_.substr(0, size);
      pending_.erase(0, size);
      return response;
    }
    for (;;) {  // chunked
      while (pending_.find("\r\n") == std::string::npos) {
        if (!fill()) return response;
      }
      // Chunk sizes are hexadecimal: "1f4" announces 500 bytes.
      const std::size_t size = std::stoul(pending_.substr(0, pending_.find("\r\n")), nullptr, 16);
      const std::size_t start = pending_.find("\r\n") + 2;
      // The 2 is for the line end after a chunk's data. The closing "0\r\n\r\n" has size 0 and
      // start 3, so 5 bytes are awaited and removed, and the next response starts clean.
      while (pending_.size() < start + size + 2) {
        if (!fill()) return response;
      }
      response.body += pending_.substr(start, size);
      pending_.erase(0, start + size + 2);
      if (size == 0) return response;
    }
  }

 private:
  bool fill() {
    // 16,384 bytes is the most plaintext a TLS record carries, so one read can take a whole
    // record.
    char buffer[16384];
    const int got = SSL_read(ssl_, buffer, sizeof buffer);
    // A close, an error and the receive timeout all end here, and the readers then return what
    // they have.
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int alert_ = 0;
  // Decrypted bytes that no response has taken yet. They are kept between calls, since one read
  // can run past the end of a response.
  std::string pending_;
};

// A server made by make_server on a loopback port, serving on its own
// thread until the object goes away.
class Served {
 public:
  // With the test authority's P-256 certificate, or `rsa` (certificate and
  // key files) when given.
  explicit Served(ServerConfig config, const std::pair<std::string, std::string>* rsa = nullptr) {
    // Made even when `rsa` is given. client() trusts only this authority, so a server with the RSA
    // certificate is reached through RawClient, which does not verify the server.
    certs_ = test::make_test_certificates(dir_.path());
    config.cert_file = rsa ? rsa->first : certs_.server_cert.string();
    config.key_file = rsa ? rsa->second : certs_.server_key.string();
    server_ = make_server(config, nullptr);
    // Bound before the thread starts, so that port() is valid as soon as the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~Served() {
    // Without stop() first, join() would wait for a listening loop that nothing ends. The join
    // also keeps the server from being destroyed while its thread still uses it.
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  HttpsServer& server() { return *server_; }
  std::unique_ptr<httplib::SSLClient> client() const {
    auto client = std::make_unique<httplib::SSLClient>("localhost", port_);
    client->set_ca_cert_path(certs_.ca_cert.string());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(HANG_MS / 1000);
    client->set_read_timeout(HANG_MS / 1000);
    return client;
  }

 private:
  // Declared first and so destroyed last: the certificate files stay in place for as long as the
  // server exists.
  test::TempDir dir_;
  test::TestCertificates certs_;
  std::unique_ptr<HttpsServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// Answered with three rows when the config has no market source, so tests of connections need no
// exchange.
const std::string SYNTHETIC = "/csv/coin?instId=BTC-USDT&bar=1H&limit=3";

// A legitimate client's request, answered in full.
void expect_served(const Served& served) {
  // The client is a temporary: its connection closes at the end of this statement and does not go
  // on holding one of the address's places.
  const auto reply = served.client()->Get(SYNTHETIC.c_str());
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(json::parse(reply->body).at("data").size(), 3u);
}

// A self-signed RSA certificate and its key, written into `dir`: with RSA
// a server could offer key exchanges without forward secrecy.
std::pair<std::string, std::string> rsa_certificate(const test::TempDir& dir) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // An issuer equal to the subject makes the certificate self-signed. The signature covers all the
  // fields, so signing comes after the last of them is set.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  const std::string cert_file = (dir.path() / "rsa.pem").string();
  const std::string key_file = (dir.path() / "rsa.key").string();
  FILE* out = std::fopen(cert_file.c_str(), "w");
  PEM_write_X509(out, cert);
  std::fclose(out);
  out = std::fopen(key_file.c_str(), "w");
  // Without a cipher the key is written unencrypted, and the server can load it with no
  // passphrase.
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  // X509_set_pubkey holds a reference of its own, so the certificate and the key are each freed
  // here.
  X509_free(cert);
  EVP_PKEY_free(key);
  return {cert_file, key_file};
}

// The key type decides which ciphers are possible at all. RSA key exchange needs an RSA
// certificate; tried only on the P-256 server, those cases would be refused for want of a matching
// key and say nothing about the server's cipher list.
TEST(CandleConnections, AcceptsTls12WithForwardSecrecyAndTls13Only) {
  test::TempDir dir;
  const auto rsa = rsa_certificate(dir);
  Served ec_served({});
  Served rsa_served({}, &rsa);
  struct Case {
    const char* what;
    bool rsa;
    int max_version;
    const char* ciphers;
    bool accepted;
  };
  // The row with ECDHE and CBC shows that forward secrecy alone is not enough: the TLS 1.2 rows
  // that are accepted use GCM or ChaCha20-Poly1305.
  const Case cases[] = {
      {"TLS 1.0", false, TLS1_VERSION, nullptr, false},
      {"TLS 1.1", false, TLS1_1_VERSION, nullptr, false},
      {"TLS 1.1, RSA", true, TLS1_1_VERSION, nullptr, false},
      {"TLS 1.2, RSA key exchange", true, TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-SHA256", false},
      {"TLS 1.2, RSA key exchange, CBC", true, TLS1_2_VERSION, "AES128-SHA:AES256-SHA", false},
      {"TLS 1.2, ECDHE with CBC", true, TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA", false},
      {"TLS 1.2, ECDHE-ECDSA", false, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"TLS 1.2, ECDHE-RSA", true, TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", true},
      {"TLS 1.3", false, TLS1_3_VERSION, nullptr, true},
      {"TLS 1.3, RSA", true, TLS1_3_VERSION, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client((c.rsa ? rsa_served : ec_served).port());
    const bool done = client.handshake(c.max_version, c.ciphers);
    EXPECT_EQ(done, c.accepted);
    if (!c.accepted) {
      // Refused by the server's alert, not by this client's own set-up.
      EXPECT_TRUE(client.alert() == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
                  client.alert() == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE)
          << ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, client.alert()));
      continue;
    }
    // In TLS 1.3 the client finishes its handshake before the server does, so only an answered
    // request proves that the connection was accepted.
    client.get(SYNTHETIC);
    EXPECT_EQ(client.read_response().status, 200);
  }
}

TEST(CandleConnections, ClientsThatNeverSpeakAreClosedWithoutStallingOthers) {
  ServerConfig config;
  config.limits.handshake_timeout = milliseconds(300);
  config.limits.request_timeout = milliseconds(300);
  config.limits.idle_timeout = milliseconds(300);
  // Two threads against more than sixty silent connections: if each of those held a thread, the
  // request of expect_served would get none.
  config.limits.threads = 2;
  Served served(config);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 60; ++i) idle.push_back(std::make_unique<RawClient>(served.port()));
  // A handshake begun and left: the first bytes of a TLS record.
  auto slow_handshake = std::make_unique<RawClient>(served.port());
  // A TLS record header has five bytes and only four are sent, so the server cannot yet know the
  // record's length. The explicit 4 fixes the string's size.
  slow_handshake->send_raw(std::string("\x16\x03\x01\x02", 4));
  // A handshake done, then a request begun and left.
  auto slow_request = std::make_unique<RawClient>(served.port());
  ASSERT_TRUE(slow_request->handshake());
  // No blank line follows, so the request's head never ends.
  slow_request->send("GET /csv/coin?instId=BTC-USDT HTTP/1.1\r\nHost: l");
  // A kept-alive connection that goes quiet after one reply.
  auto quiet = std::make_unique<RawClient>(served.port());
  ASSERT_TRUE(quiet->handshake());
  quiet->get(SYNTHETIC);
  EXPECT_EQ(quiet->read_response().status, 200);

  expect_served(served);
  for (auto& client : idle) EXPECT_TRUE(client->closed_by_server());
  EXPECT_TRUE(slow_handshake->closed_by_server());
  EXPECT_TRUE(slow_request->closed_by_server());
  EXPECT_TRUE(quiet->closed_by_server());
  expect_served(served);
}

TEST(CandleConnections, HoldsAThousandConnectionsAtOnceAndAnswersEach) {
  // The server's and the clients' ends are all in this process.
  rlimit files{};
  // A process may raise its soft limit up to the hard one without privileges; the second read
  // gives the limit now in force.
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  getrlimit(RLIMIT_NOFILE, &files);
  // 1,000 connections with both ends here take 2,000 descriptors, which leaves 200 for everything
  // else.
  if (files.rlim_cur < 2200) GTEST_SKIP() << "fewer than 2,200 open files allowed";

  ServerConfig config;
  config.limits.connections_per_client = 1000;
  // The first client sends nothing until the thousandth has finished its handshake, so the timeout
  // must outlast that whole loop.
  config.limits.request_timeout = milliseconds(HANG_MS);
  config.limits.threads = 2;
  Served served(config);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 1000; ++i) {
    clients.push_back(std::make_unique<RawClient>(served.port()));
    ASSERT_TRUE(clients.back()->handshake()) << i;
  }
  EXPECT_EQ(served.server().connections(), 1000u);
  // All requests go out before any reply is read, so the two threads have work from every
  // connection waiting at once.
  for (auto& client : clients) client->get(SYNTHETIC);
  for (auto& client : clients) EXPECT_EQ(client->read_response().status, 200);
  // One more from the same address is over the limit: closed at once.
  RawClient extra(served.port());
  EXPECT_FALSE(extra.handshake());
}

TEST(CandleConnections, KeepsAConnectionAliveForManyRequests) {
  Served served({});
  RawClient client(served.port());
  ASSERT_TRUE(client.handshake());
  // Odd rounds ask for an unknown path: a 404 must leave the connection open just as a 200 does.
  for (int i = 0; i < 50; ++i) {
    client.get(i % 2 ? "/nowhere" : SYNTHETIC);
    const RawClient::Response response = client.read_response();
    ASSERT_EQ(response.status, i % 2 ? 404 : 200) << i;
    EXPECT_EQ(response.head.find("Connection: close"), std::string::npos) << i;
  }
  EXPECT_EQ(served.server().connections(), 1u);
}

TEST(CandleConnections, AnAddressOverItsConnectionLimitIsClosedAndOthersAreServed) {
  ServerConfig config;
  config.limits.connections_per_client = 3;
  Served served(config);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(served.port()));
    // A finished handshake shows that the server has taken this connection on before the next one
    // arrives, so the fourth is surely the one over the limit.
    ASSERT_TRUE(held.back()->handshake());
  }
  RawClient over(served.port());
  EXPECT_FALSE(over.handshake());
  RawClient other(served.port(), "127.0.0.2");
  ASSERT_TRUE(other.handshake());
  other.get(SYNTHETIC);
  EXPECT_EQ(other.read_response().status, 200);
  // A place given back is free again.
  held.pop_back();
  for (int tries = 0; served.server().connections() > 3 && tries < HANG_MS / 10; ++tries) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  RawClient again(served.port());
  EXPECT_TRUE(again.handshake());
}

// A market source whose exchange is slow, so that walks stay in flight.
ServerConfig slow_market(test::FakeExchange& fake, test::TempDir& dir, ServerLimits limits) {
  // The source calls `fake` and stores into `dir` for as long as the server runs, so callers
  // declare both before the Served that uses this config.
  MarketSourceConfig source;
  source.exchange = &okx_exchange();
  source.origin = fake.serve();
  source.fetch = make_http_fetch("", 8000);
  source.store = std::make_shared<SqliteStore>(dir.path() / "c.sqlite");
  ServerConfig config;
  config.market = std::make_shared<MarketSource>(std::move(source));
  config.keep_alive = milliseconds(50);
  config.limits = limits;
  return config;
}

TEST(CandleConnections, StreamedRepliesOverALimitAreRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::size_t walks, per_client;
    int status;
    const char* code;
    bool others_served;  // whether another address still gets its reply
  };
  const Case cases[] = {
      {"one address over its share", 10, 2, 429, "50011", true},
      {"the service's bound reached", 2, 10, 503, "50001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeExchange fake("BTC-USDT", test::fake_history(this_hour(), HOUR, 300));
    // Each call to the exchange takes 1.5 seconds, which keeps the first two walks running while
    // the later requests are judged.
    fake.set_delay_ms(1500);
    test::TempDir dir;
    ServerLimits limits;
    limits.walks = c.walks;
    limits.walks_per_client = c.per_client;
    Served served(slow_market(fake, dir, limits));
    std::vector<std::unique_ptr<RawClient>> walking;
    for (int i = 0; i < 2; ++i) {
      walking.push_back(std::make_unique<RawClient>(served.port()));
      ASSERT_TRUE(walking.back()->handshake());
      walking.back()->get("/csv/coin?instId=BTC-USDT&bar=1H&limit=" + std::to_string(100 + i));
      // The head arrives while the rows are still being fetched, so reading it alone proves that
      // this walk has its place without waiting for its end.
      EXPECT_EQ(walking.back()->read_response(false).status, 200);
    }
    RawClient over(served.port());
    ASSERT_TRUE(over.handshake());
    over.get("/csv/coin?instId=BTC-USDT&bar=1H&limit=150");
    const RawClient::Response refused = over.read_response();
    // The limit is checked before a reply is begun, so the refusal can carry a real error status;
    // a stream already under way has sent its 200.
    EXPECT_EQ(refused.status, c.status);
    EXPECT_NE(refused.head.find("Retry-After: 1"), std::string::npos);
    const json body = json::parse(refused.body);
    EXPECT_EQ(body.at("code"), c.code);
    EXPECT_FALSE(body.at("msg").get<std::string>().empty());

    RawClient other(served.port(), "127.0.0.2");
    ASSERT_TRUE(other.handshake());
    other.get("/csv/coin?instId=BTC-USDT&bar=1H&limit=160");
    const RawClient::Response answered = other.read_response();
    EXPECT_EQ(answered.status, c.others_served ? 200 : 503);
    if (c.others_served) {
      EXPECT_EQ(json::parse(answered.body).at("data").size(), 160u);
    }
    // Replies that end give their places back, even when their clients
    // left first.
    walking.clear();
    // The places come back some time after the clients have gone, so the request is repeated until
    // it succeeds. The same connection serves throughout, which shows that a refusal does not
    // close it.
    for (int tries = 0; tries < HANG_MS / 50; ++tries) {
      over.get("/csv/coin?instId=BTC-USDT&bar=1H&limit=170");
      if (over.read_response().status == 200) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    // Asked once more outside the loop, so that running out of tries fails the test.
    over.get("/csv/coin?instId=BTC-USDT&bar=1H&limit=170");
    EXPECT_EQ(over.read_response().status, 200);
  }
}

TEST(CandleConnections, AStreamedReplyIsWholeWithGzipAndWithout) {
  test::FakeExchange fake("BTC-USDT", test::fake_history(this_hour(), HOUR, 600));
  fake.set_delay_ms(120);  // longer than keep_alive: spaces come between pages
  test::TempDir dir;
  Served served(slow_market(fake, dir, ServerLimits{}));
  struct Case {
    const char* accept_encoding;
    bool packed;
  };
  for (const Case& c : {Case{"gzip", true}, Case{"identity", false}}) {
    SCOPED_TRACE(c.accept_encoding);
    // One row is a reply without separators; 500 rows need several pages and so arrive in pieces.
    for (const int limit : {1, 500}) {
      auto client = served.client();
      // The client unpacks the body itself, so both cases are parsed alike and only the
      // Content-Encoding header tells them apart.
      client->set_decompress(true);
      const std::string target = "/csv/coin?instId=BTC-USDT&bar=1H&limit=" + std::to_string(limit);
      const auto reply = client->Get(target.c_str(), {{"Accept-Encoding", c.accept_encoding}});
      ASSERT_TRUE(reply) << httplib::to_string(reply.error());
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->get_header_value_count("Content-Encoding"), c.packed ? 1u : 0u);
      // Parsing the whole body also proves that the spaces sent while waiting fall where JSON
      // allows them.
      const json body = json::parse(reply->body);
      EXPECT_EQ(body.at("code"), "0") << body.at("msg");
      ASSERT_EQ(body.at("data").size(), static_cast<std::size_t>(limit));
      EXPECT_EQ(body.at("data")[0][0], std::to_string(this_hour()));
    }
  }
}

TEST(CandleConnections, APortAnotherServerListensOnIsRefused) {
  Served first({});
  test::TempDir dir;
  const auto certs = test::make_test_certificates(dir.path());
  const auto second = make_server(
      {certs.server_cert.string(), certs.server_key.string(), ServiceOptions{}, nullptr, {}, {}},
      nullptr);
  // With SO_REUSEPORT on both sockets the system would let two servers share a port and split its
  // clients, so the bind has to fail here.
  EXPECT_FALSE(second->bind_to_port("127.0.0.1", first.port()));
  expect_served(first);
}

TEST(ReadQuery, DecodesKeysAndValues) {
  // %41 is "A", %2b is "+" and a bare + is a space, so "%41%2b+b" reads as "A+ b". The empty part
  // between two & is dropped, a key without = gets an empty value, and repeated keys are all kept.
  // Broken escapes such as %4 and %zz stay as they were written.
  const std::vector<std::pair<std::string, Query>> cases = {
      {"", {}},
      {"instId=BTC-USDT&bar=1H", {{"instId", "BTC-USDT"}, {"bar", "1H"}}},
      {"a=%41%2b+b&&c", {{"a", "A+ b"}, {"c", ""}}},
      {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
      {"bad=%4&odd=%zz%", {{"bad", "%4"}, {"odd", "%zz%"}}},
      {"=v", {{"", "v"}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_query(text), expected) << text;
}

TEST(ClientLimitsTest, HoldsPlacesInAllAndPerAddress) {
  // Three places in all, at most two for one address.
  const auto limits = ClientLimits::make(3, 2);
  auto a1 = limits->take("a");
  auto a2 = limits->take("a");
  auto a3 = limits->take("a");
  ASSERT_TRUE(a1.ticket && a2.ticket);
  EXPECT_FALSE(a3.ticket);
  // Only two of the three places are taken at this point, so the reason must be the address's own
  // share.
  EXPECT_EQ(a3.refusal, Limited::kPerClient);
  auto b1 = limits->take("b");
  ASSERT_TRUE(b1.ticket);
  auto c1 = limits->take("c");
  EXPECT_FALSE(c1.ticket);
  // "c" holds nothing, but "a" with two and "b" with one fill all three places, so the total is
  // the reason.
  EXPECT_EQ(c1.refusal, Limited::kFull);
  EXPECT_EQ(limits->held(), 3u);
  a1.ticket.reset();
  EXPECT_EQ(limits->held_by("a"), 1u);
  // This ticket is a temporary, so its place is given back at the end of the statement.
  EXPECT_TRUE(limits->take("c").ticket);
  b1.ticket.reset();
  EXPECT_EQ(limits->held_by("b"), 0u);
}

TEST(FlightReading, ReadsWithoutWaitingAndWakesOnceWhenThereIsMore) {
  Flight flight;
  int woken_at_2 = 0;
  int woken_at_end = 0;
  // Wakes once row index 2 exists, which takes three rows: two adds leave the count at 0, the
  // third makes it 1, and the fourth does not call again.
  flight.notify_from(2, [&] { ++woken_at_2; });
  // -1 becomes the largest size_t, an index no row reaches, so only finish() can wake this one.
  flight.notify_from(static_cast<std::size_t>(-1), [&] { ++woken_at_end; });
  EXPECT_TRUE(flight.read_from(0, 10).rows.empty());
  EXPECT_FALSE(flight.read_from(0, 10).finished);
  flight.add("[0]");
  flight.add("[1]");
  EXPECT_EQ(woken_at_2, 0);
  flight.add("[2]");
  flight.add("[3]");
  EXPECT_EQ(woken_at_2, 1);
  // Already there: called before notify_from returns.
  int at_once = 0;
  flight.notify_from(1, [&] { ++at_once; });
  EXPECT_EQ(at_once, 1);

  EXPECT_EQ(flight.read_from(1, 2).rows, (std::vector<std::string>{"[1]", "[2]"}));
  EXPECT_EQ(flight.read_from(3, 2).rows, (std::vector<std::string>{"[3]"}));
  // A start beyond the last row gives an empty result and is not an error.
  EXPECT_TRUE(flight.read_from(9, 2).rows.empty());
  flight.finish("0", "done");
  EXPECT_EQ(woken_at_end, 1);
  EXPECT_EQ(woken_at_2, 1);
  // Finished only for a reader that has every row.
  EXPECT_FALSE(flight.read_from(1, 2).finished);
  const Flight::Progress last = flight.read_from(2, 5);
  EXPECT_TRUE(last.finished);
  EXPECT_EQ(last.rows.size(), 2u);
  EXPECT_EQ(last.msg, "done");
  int after_end = 0;
  // Once the flight is finished, a callback is called at once even for a row that will never come;
  // otherwise its reader would wait for good.
  flight.notify_from(100, [&] { ++after_end; });
  EXPECT_EQ(after_end, 1);
}

TEST(ReplyStreamPolling, GivesWhatHasArrivedWithoutWaitingAndWakesForMore) {
  auto flight = std::make_shared<Flight>();
  ReplyStream stream(flight, milliseconds(50));
  // The opening of the JSON is given before any row exists, so the reply can begin while the
  // exchange is still being asked.
  EXPECT_EQ(stream.poll(2), R"({"data":[)");
  EXPECT_EQ(stream.poll(2), "");  // nothing yet: no space, the server sends those
  int woken = 0;
  stream.when_ready([&] { ++woken; });
  for (const char* row : {"[1]", "[2]", "[3]"}) flight->add(row);
  EXPECT_EQ(woken, 1);
  // At most two rows are taken, and the third waits for the next poll, which puts the comma in
  // front of it.
  EXPECT_EQ(stream.poll(2), "[1],[2]");
  int ended = 0;
  // The end of the work and the end of the stream are separate: this fires on finish(), while
  // ended() turns true only when the closing text has been given out.
  stream.when_work_ends([&] { ++ended; });
  flight->finish("0", "");
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(stream.ended());  // a row is still to be sent
  // The code and message follow the rows, since the outcome is known only when the flight
  // finishes.
  EXPECT_EQ(stream.poll(2), R"(,[3]],"code":"0","msg":""})");
  EXPECT_TRUE(stream.ended());
  EXPECT_EQ(stream.rows(), 3u);
  EXPECT_EQ(stream.poll(2), "");
}

}  // namespace
}  // namespace kd::candles
