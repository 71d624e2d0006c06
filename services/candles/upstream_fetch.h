// The HTTP fetch of the upstream calls (over the project's libcurl client)
// and the check of an upstream origin given on the command line.
#pragma once

#include <string>
#include <string_view>

#include "candles/upstream.h"

namespace kd::candles {

// A fetch that verifies certificates against the system's roots and the PEM
// file `extra_ca_file` (when not empty), gives up when connecting takes
// longer than 5 s, the reply falls silent for `silence_timeout_ms` (by
// default 8 s, so the service can still tell its client why within the
// client's 10 s) or is not complete within `deadline_ms` (by default 10 s:
// a reply trickling in byte by byte holds no walk for long), and refuses
// bodies beyond 32 MB.
HttpFetch make_http_fetch(const std::string& extra_ca_file, long silence_timeout_ms = 8000,
                          long deadline_ms = 10'000);

// An origin for --upstream-url: "https://HOST[:PORT][/PATH]", or "http://"
// when the host is the loopback (127.0.0.1, ::1 or localhost), for tests;
// the rest is checked as any HTTPS origin is (net/https_origin.h). Returns it
// without a trailing '/'. Throws std::invalid_argument, saying why, otherwise.
std::string checked_upstream_origin(std::string_view url);

}  // namespace kd::candles
