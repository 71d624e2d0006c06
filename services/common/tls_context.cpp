#include "common/tls_context.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "common/tls_server.h"

namespace kd::service {
namespace {

// The session cache's name for this server's sessions. A server that asks
// for client certificates must have one: without it OpenSSL fails every
// handshake that resumes a session instead of just not resuming it.
constexpr unsigned char SESSION_CONTEXT[] = "klinedesk";

// The names of the authorities in `path`, or null when it holds none.
STACK_OF(X509_NAME) * authority_names(const std::string& path) {
  return SSL_load_client_CA_file(path.c_str());
}

}  // namespace

void check_client_ca_file(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    throw std::runtime_error("cannot read client CA file '" + path + "': " + std::strerror(errno));
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw std::runtime_error("client CA file '" + path + "' is not a file");
  }
  STACK_OF(X509_NAME)* names = authority_names(path);
  if (names == nullptr) {
    throw std::runtime_error("client CA file '" + path + "' holds no PEM certificate");
  }
  sk_X509_NAME_pop_free(names, X509_NAME_free);
}

boost::asio::ssl::context make_tls_context(const std::string& cert_file,
                                           const std::string& key_file,
                                           const std::string& client_ca_file) {
  require_file(cert_file, "Certificate");
  require_file(key_file, "Key");
  namespace ssl = boost::asio::ssl;
  ssl::context context(ssl::context::tls_server);
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                      ssl::context::single_dh_use);
  SSL_CTX* native = context.native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, TLS12_CIPHERS) != 1) {
    throw std::runtime_error("cannot set up TLS");
  }
  // The server's order wins, so a client offering a weaker cipher first
  // still gets the strongest both know.
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate_chain_file(native, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(native, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(native) != 1) {
    throw std::runtime_error("cannot use certificate '" + cert_file + "' with key '" + key_file +
                             "': not a matching PEM certificate and key");
  }
  if (!client_ca_file.empty()) {
    check_client_ca_file(client_ca_file);
    // Only these authorities are trusted for clients (never the system's
    // roots), and a client that presents no certificate is refused.
    // Their names go to the client, which picks a certificate by them.
    if (SSL_CTX_load_verify_locations(native, client_ca_file.c_str(), nullptr) != 1) {
      throw std::runtime_error("cannot use client CA file '" + client_ca_file + "'");
    }
    SSL_CTX_set_client_CA_list(native, authority_names(client_ca_file));
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_session_id_context(native, SESSION_CONTEXT, sizeof SESSION_CONTEXT - 1);
  }
  return context;
}

}  // namespace kd::service
