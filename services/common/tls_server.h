// The HTTPS server of a local service, made from a certificate and key file.
#pragma once

#include <memory>
#include <string>

#include <httplib.h>

namespace kd::service {

// An HTTPS server with the PEM certificate `cert_file` and its key
// `key_file`. Throws std::runtime_error naming the file when one does not
// exist, and naming both when they are not a matching certificate and key.
std::unique_ptr<httplib::SSLServer> make_tls_server(const std::string& cert_file,
                                                    const std::string& key_file);

}  // namespace kd::service
