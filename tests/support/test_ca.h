// A throw-away certificate authority for tests of TLS clients: made at test
// time, never stored in the repository, trusted by nothing but the test that
// hands its certificate to a client.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kd::test {

// PEM files of one authority and of the server and client certificates it
// issued.
struct TestCertificates {
  std::filesystem::path ca_cert;              // the authority's certificate: what a client trusts
  std::filesystem::path server_cert;          // the server's certificate
  std::filesystem::path server_key;           // the server's private key
  std::filesystem::path client_cert;          // a client's certificate
  std::filesystem::path client_key;           // its private key, readable by its owner only
  std::filesystem::path expired_client_cert;  // a client's certificate that expired a day ago
  std::filesystem::path expired_client_key;   // its private key, readable by its owner only
};

// Makes a new authority (its key is thrown away), a server certificate for
// `server_names` (host names, and IPv4 or IPv6 addresses) and a client
// certificate, all valid from an hour ago for a week, and a client
// certificate that was valid from three days ago to a day ago, and writes them
// as "ca.pem", "server.pem", "server-key.pem", "client.pem",
// "client-key.pem", "expired-client.pem" and "expired-client-key.pem" into
// `folder`, which must exist. Every call makes a different authority.
// Throws std::runtime_error on failure.
TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        const std::vector<std::string>& server_names = {
                                            "localhost", "127.0.0.1", "::1"});

}  // namespace kd::test
