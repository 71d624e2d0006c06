// A throw-away certificate authority for tests of TLS clients: made at test
// time, never stored in the repository, trusted by nothing but the test that
// hands its certificate to a client.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kd::test {

// PEM files of one authority and of a server certificate it issued.
struct TestCertificates {
  std::filesystem::path ca_cert;      // the authority's certificate: what a client trusts
  std::filesystem::path server_cert;  // the server's certificate
  std::filesystem::path server_key;   // the server's private key
};

// Makes a new authority (its key is thrown away) and a server certificate
// for `server_names` (host names, and IPv4 or IPv6 addresses), both valid
// from an hour ago for a week, and writes them as "ca.pem", "server.pem" and
// "server-key.pem" into `folder`, which must exist. Every call makes a
// different authority. Throws std::runtime_error on failure.
TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        const std::vector<std::string>& server_names = {
                                            "localhost", "127.0.0.1", "::1"});

}  // namespace kd::test
