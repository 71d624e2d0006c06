// Request handlers for the in-process test servers that answer with a fixed
// reply or a large body made as it is sent.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <httplib.h>

namespace kd::test {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Answers every request with `body` of content type `type` and `status`.
Handler replies(std::string body, std::string type, int status = 200);

// Answers with `head` and then `block` again and again, `total` bytes in all
// (`head` alone when `total` is no more than its size), as a chunked body
// made as it goes, with `status`; it stops when the client hangs up. The
// server compresses compressible types for a client that accepts it.
Handler streams(std::string head, std::string block, std::size_t total, std::string type,
                int status = 200);

}  // namespace kd::test
