// The answers of the local chat service, an OpenAI-compatible stand-in for a
// chat model, as a pure function of the request, so tests call it without a
// network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kd::chat {

// The one model the service offers (see analyst.h).
inline constexpr const char* MODEL_NAME = "klinedesk-analyst";

// The largest request body taken. Requests are small (a CSV of some thousand
// rows); this keeps a huge one from filling the memory.
inline constexpr std::size_t MAX_REQUEST_BYTES = std::size_t{32} << 20;

struct ServiceOptions {
  // When not empty, every request needs "Authorization: Bearer <api_key>".
  std::string api_key;
};

struct Request {
  std::string method;         // "GET", "POST", ...
  std::string path;           // without the query
  std::string authorization;  // the Authorization header; empty when absent
  std::string body;
};

// What makes one completion unique: its id ("chatcmpl-...") and its creation
// time in seconds since the epoch.
struct Stamp {
  std::string id;
  std::int64_t created = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  Headers headers;   // Content-Type and the like
  std::string body;  // the whole body of a reply that is not streamed
  // A streamed reply: its server-sent events in order, each a whole
  // "data: ...\n\n". The first carries the assistant's role, the last is
  // "data: [DONE]\n\n".
  std::optional<std::vector<std::string>> events;
  std::string model;       // the model the request named, for the log; empty when none
  std::size_t pieces = 0;  // pieces of the answer (one event each when streamed)
};

// Answers one request:
// - Every request, when an API key is set, first needs it as a Bearer token:
//   otherwise 401 with code "invalid_api_key" (a wrong key is shown masked).
// - POST /v1/chat/completions: a JSON object with "model" and a non-empty
//   "messages" array of {role, content}; other members (temperature,
//   max_tokens, ...) are accepted and ignored. Malformed requests get 400 in
//   the API's error shape {"error": {"message", "type":
//   "invalid_request_error", "param", "code"}}, an unknown model 404 with
//   code "model_not_found". The answer is analyst_answer() of the last user
//   message: as a "chat.completion" object with usage, or, with "stream":
//   true, as "chat.completion.chunk" events of split_pieces() of it, a final
//   chunk with finish_reason "stop" (and a usage chunk when
//   "stream_options": {"include_usage": true}) and [DONE].
// - GET /v1/models lists the model; GET /v1/models/<name> describes it.
// - Anything else: 404 "Invalid URL".
Reply answer_request(const Request& request, const ServiceOptions& options, const Stamp& stamp);

// The answer, in the API's error shape, to a request the HTTP layer refused
// before the service saw it (one it could not read, a body too large, ...).
Reply refused_request(int status);

// An API key as error messages show it: stars, with the first 3 and last 4
// characters only when the key is long enough (16 or more) that this gives
// little away, and never a character that is not printable ASCII.
std::string mask_key(std::string_view key);

}  // namespace kd::chat
