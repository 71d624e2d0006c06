// The check of a URL that a program is pointed at as the origin of an HTTPS
// service.
#pragma once

#include <string_view>

namespace kd {

// Whether `url` can serve as the origin of an HTTPS service (the candle
// service's, say): "https://" (in any case), a host with an optional port,
// an optional path, and nothing that would change what the request's URL
// means (user information, a query, a fragment) or break it (blanks,
// control characters).
bool is_https_origin(std::string_view url);

}  // namespace kd
