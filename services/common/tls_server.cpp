#include "common/tls_server.h"

#include <sys/socket.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace kd::service {

void require_file(const std::string& path, const char* what) {
  std::error_code error;
  // The error_code overload returns false where the other would throw, so a path that cannot be
  // examined gets this message too.
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
    throw std::runtime_error(std::string(what) + " file '" + path +
                             "' does not exist; scripts/make-certs makes one");
  }
}

std::unique_ptr<httplib::SSLServer> make_tls_server(const std::string& cert_file,
                                                    const std::string& key_file) {
  require_file(cert_file, "Certificate");
  require_file(key_file, "Key");
  auto server = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
  if (!server->is_valid()) {
    throw std::runtime_error("cannot use certificate '" + cert_file + "' with key '" + key_file +
                             "': not a matching PEM certificate and key");
  }
  return server;
}

int bind_server(httplib::Server& server, const std::string& host, int port) {
  // cpp-httplib's own options add SO_REUSEPORT, with which a second server
  // binds the same port and takes half of its connections. Without it, a
  // port that a server listens on cannot be bound again; SO_REUSEADDR still
  // lets a restarted service take its port at once.
  server.set_socket_options([](socket_t socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const int bound =
      port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  }
  return bound;
}

}  // namespace kd::service
