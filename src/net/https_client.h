// A small HTTPS client over libcurl: a GET that returns the whole reply, a
// GET and a POST whose replies are handed over piece by piece as they
// arrive, and the percent-encoding of query components. libcurl (and the
// OpenSSL it uses) is loaded at the first request, not when the program
// starts; when it cannot be loaded, that request throws NetError of kind
// `setup`, which names the library.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/net_error.h"
#include "shell/strings.h"

namespace kd {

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
  // A PEM client certificate (the first one in the file, any others its
  // chain) and the PEM file of its private key, presented to a server that
  // asks for one; both empty for none (see check_client_identity). A
  // server that refuses the connection for want of a certificate, or for
  // the one presented, fails the request with NetError of problem
  // client_certificate_required or client_certificate_refused.
  std::string client_cert_file;
  std::string client_key_file;
  // The largest body https_get keeps, in bytes, counted after decoding any
  // content encoding; a longer reply fails. 0 for no limit.
  std::size_t max_body_bytes = 0;
  // Asks a request under way to stop. The transfer then ends at once,
  // whatever the server is doing (silent, slow, keep-alives only), and the
  // request throws NetError of kind `stopped`.
  std::stop_token stop;
};

// The status line and header fields of a reply.
struct HttpHead {
  long status = 0;     // the HTTP status code
  std::string reason;  // the status line's reason phrase; "" when it has none (HTTP/2)
  std::vector<std::pair<std::string, std::string>> fields;  // in arrival order, names as sent

  // The value of the first field called `name` (compared without regard to
  // case), without surrounding blanks; nothing when there is none.
  std::optional<std::string> field(std::string_view name) const;
};

struct HttpsResponse {
  long status = 0;   // the HTTP status code
  std::string body;  // the reply's body, decoded from any content encoding
  HttpHead head;     // the status line and header fields (head.status == status)
};

// Sends a GET to `url` (an "https://" or "http://" URL; redirects are not
// followed) and returns the reply whatever its status code. Throws NetError
// when no complete reply arrives, or when its body grows beyond
// options.max_body_bytes (the transfer then stops at once).
HttpsResponse https_get(const std::string& url, const HttpsOptions& options = {});

// Receives the head of a reply, once, before any of its body.
using HeadSink = std::function<void(const HttpHead&)>;
// Receives one piece of a reply's body as it arrives. It returns true to go
// on, or false when it has what it needs: the transfer then ends at once,
// successfully, without waiting for the rest.
using BodySink = std::function<bool(std::string_view)>;

// Sends a GET to `url` as https_get does, but hands the reply's body, decoded
// from any content encoding, to `on_body` piece by piece as it arrives
// instead of keeping it, whatever the status code; returns the status code.
// options.max_body_bytes counts all the pieces together. `on_body` returns
// true to go on, or false to end the transfer at once, successfully. Throws
// NetError as https_get does, and rethrows what `on_body` throws (the
// transfer then stops at once).
long https_get_streamed(const std::string& url, const HttpsOptions& options,
                        const BodySink& on_body);

// Sends a POST of `body` to `url` (an "https://" or "http://" URL; redirects
// are not followed) with the extra header lines `headers` ("Name: value"),
// hands the reply's head to `on_head` and then each piece of its body, as it
// arrives and whatever the status code, to `on_body`. The body is passed on
// as sent: no content encoding is asked for, so that nothing holds pieces
// back. The whole reply may take as long as it likes as long as it is never
// silent for longer than the silence time-out. Throws NetError when the
// reply does not arrive in full, and rethrows what a sink throws (the
// transfer then stops at once).
void https_post_streamed(const std::string& url, const std::vector<std::string>& headers,
                         const std::string& body, const HttpsOptions& options,
                         const HeadSink& on_head, const BodySink& on_body);

// The largest file of trusted certificates read, in bytes: the system's whole
// bundle is about 200 KB.
inline constexpr std::size_t MAX_CERTIFICATE_FILE_BYTES = std::size_t{16} << 20;

// The text of the PEM file `path`, which must hold at least one certificate.
// Throws NetError (cannot_read_certificates, with the reason, or
// no_pem_certificate).
std::string read_certificate_file(const std::string& path);

// The largest key file read, in bytes.
inline constexpr std::size_t MAX_KEY_FILE_BYTES = std::size_t{1} << 20;

// Checks a client certificate and its key before any request presents
// them: `cert_file` must be a readable PEM file of certificates (see
// read_certificate_file) and the first of them must parse; `key_file` must
// be a readable file that grants group and others no access at all (as ssh
// asks of its keys: a key others can read is no one's own), holding a PEM
// private key without a passphrase (none can be asked for) that belongs
// to the first certificate. The key's text is wiped from memory once
// read. Throws NetError of kind `setup`: cannot_read_certificates,
// no_pem_certificate, cannot_read_key, key_open_to_others, no_pem_key or
// key_mismatch.
void check_client_identity(const std::string& cert_file, const std::string& key_file);

// Encodes `text` for use as one query component: unreserved characters
// (letters, digits, '-', '.', '_', '~') stay, every other byte becomes '%'
// and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace kd
