// The TLS set-up of a service's own event-driven HTTPS server: TLS 1.2 or
// later, and only key exchanges with forward secrecy.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <string>

namespace kd::service {

// A server context with the PEM certificate chain `cert_file` and its key
// `key_file`, accepting TLS 1.2 with ECDHE key exchange and AEAD ciphers,
// and TLS 1.3 (whose every suite is forward-secret). When `client_ca_file`
// is not empty, it names PEM authorities, and nobody else's: every client
// must present a certificate that one of them issued and that is valid now,
// or its handshake fails, so that no request of a client without one is
// ever read. Throws std::runtime_error naming the file when one does not
// exist, naming both when they are not a matching certificate and key, and
// as check_client_ca_file() does for the authorities.
boost::asio::ssl::context make_tls_context(const std::string& cert_file,
                                           const std::string& key_file,
                                           const std::string& client_ca_file = "");

// Throws std::runtime_error saying why unless `path` is a readable file
// that holds at least one PEM certificate.
void check_client_ca_file(const std::string& path);

// The TLS 1.2 cipher list make_tls_context() allows, in OpenSSL's words.
inline constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace kd::service
