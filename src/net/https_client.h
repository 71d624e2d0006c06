// A small HTTPS client over libcurl: a GET that returns the whole reply, and
// the percent-encoding of query components.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kd {

// A request that did not complete: the server could not be reached, its
// certificate was not trusted, it fell silent for too long, or the transfer
// broke off. The message names the URL and carries curl's own reason.
class NetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a request waits and whom it trusts. Certificates are always verified
// (the chain against the trusted roots, and the host name); there is no way
// to turn that off.
struct HttpsOptions {
  // The longest time for setting up the connection (name lookup, TCP and TLS
  // handshakes), in milliseconds.
  long connect_timeout_ms = 10000;
  // The longest silence, in milliseconds, once the request is on its way:
  // the transfer fails when no byte has arrived for this long. A slow but
  // steady reply is never cut off.
  long silence_timeout_ms = 10000;
  // A PEM file of extra certificate authorities to trust besides the
  // system's roots; empty for the system's roots only.
  std::string extra_ca_file;
};

struct HttpsResponse {
  long status = 0;   // the HTTP status code
  std::string body;  // the reply's body, decoded from any content encoding
};

// Sends a GET to `url` (an "https://" or "http://" URL; redirects are not
// followed) and returns the reply whatever its status code. Throws NetError
// when no complete reply arrives.
HttpsResponse https_get(const std::string& url, const HttpsOptions& options = {});

// Encodes `text` for use as one query component: unreserved characters
// (letters, digits, '-', '.', '_', '~') stay, every other byte becomes '%'
// and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace kd
