/*
 * Runs an in-process server on a background thread and finds ports that refuse connections. The
 * constructor loads the certificate, then serve_in_background adds the routes, binds, starts the
 * thread and returns only once the server runs. From then on stop() makes the thread's listen call
 * return, which is what lets the destructor's join finish.
 */
#include "support/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kd::test {

HttpsTestServer::HttpsTestServer(const TestCertificates& certificates, Handler handler)
    : server_(certificates.server_cert.c_str(), certificates.server_key.c_str()),
      handler_(std::move(handler)) {
  if (!server_.is_valid()) throw std::runtime_error("test server: cannot load its certificate");
  port_ = serve_in_background(server_, handler_, thread_, ended_);
}

int serve_in_background(
    httplib::Server& server,
    const std::function<void(const httplib::Request&, httplib::Response&)>& handler,
    std::thread& thread, std::atomic<bool>& ended) {
  auto serve = [&handler](const httplib::Request& request, httplib::Response& response) {
    handler(request, response);
  };
  server.Get(".*", serve);
  server.Post(".*", serve);
  // Bound on the calling thread, so the port is known, and a failure thrown, before a thread
  // exists.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) throw std::runtime_error("test server: cannot bind to 127.0.0.1");
  thread = std::thread([&server, &ended] {
    server.listen_after_bind();
    ended = true;
  });
  // stop() only takes effect once the server runs; wait for that so that the
  // destructor can always end it.
  while (!server.is_running()) {
    if (ended) {
      // Joined before the throw, since destroying a std::thread that is still joinable terminates
      // the process.
      thread.join();
      throw std::runtime_error("test server: cannot serve");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

HttpsTestServer::~HttpsTestServer() {
  server_.stop();
  thread_.join();
}

std::string HttpsTestServer::origin() const {
  return "https://localhost:" + std::to_string(port_);
}

int closed_loopback_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) throw std::runtime_error("cannot open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads the choice back into address. The socket
  // never listens, so nothing accepts there.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  const bool ok = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(sock);
  if (!ok) throw std::runtime_error("cannot find a free port");
  return ntohs(address.sin_port);
}

}  // namespace kd::test
