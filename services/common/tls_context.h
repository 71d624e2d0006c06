// The TLS set-up of a service's own event-driven HTTPS server: TLS 1.2 or
// later, and only key exchanges with forward secrecy.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <string>

namespace kd::service {

// A server context with the PEM certificate chain `cert_file` and its key
// `key_file`, accepting TLS 1.2 with ECDHE key exchange and AEAD ciphers,
// and TLS 1.3 (whose every suite is forward-secret). Throws
// std::runtime_error naming the file when one does not exist, and naming
// both when they are not a matching certificate and key.
boost::asio::ssl::context make_tls_context(const std::string& cert_file,
                                           const std::string& key_file);

// The TLS 1.2 cipher list make_tls_context() allows, in OpenSSL's words.
inline constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace kd::service
