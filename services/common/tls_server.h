// The HTTP(S) server of a local service: made from a certificate and key
// file, and bound to the address it listens on.
#pragma once

#include <memory>
#include <string>

#include <httplib.h>

namespace kd::service {

// Throws std::runtime_error "WHAT file 'PATH' does not exist; ..." unless
// `path` names a regular file.
void require_file(const std::string& path, const char* what);

// An HTTPS server with the PEM certificate `cert_file` and its key
// `key_file`. Throws std::runtime_error naming the file when one does not
// exist, and naming both when they are not a matching certificate and key.
std::unique_ptr<httplib::SSLServer> make_tls_server(const std::string& cert_file,
                                                    const std::string& key_file);

// Binds `server` to `host` and `port` (0: any free port) and returns the
// port bound, for listen_after_bind(). The port is the server's alone: a
// second server bound to it, in this process or another, fails. Throws
// std::runtime_error "cannot listen on HOST:PORT", with the port asked for,
// when that fails.
int bind_server(httplib::Server& server, const std::string& host, int port);

}  // namespace kd::service
