#include "common/tls_context.h"

#include <openssl/ssl.h>

#include <stdexcept>

#include "common/tls_server.h"

namespace kd::service {

boost::asio::ssl::context make_tls_context(const std::string& cert_file,
                                           const std::string& key_file) {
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
  return context;
}

}  // namespace kd::service
