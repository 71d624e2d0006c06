// A client of chat services that speak the OpenAI Chat Completions API: one
// streamed request, its answer handed over piece by piece as it arrives.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/wording.h"

namespace kd {

// The most tokens an answer may take: the request's max_tokens (or
// max_completion_tokens).
inline constexpr std::size_t MAX_ANSWER_TOKENS = 1000;

// How the client waits. Times are in milliseconds.
struct ChatOptions {
  // The longest time for setting up the connection.
  long connect_timeout_ms = 10000;
  // The longest silence once the request is on its way: the request fails
  // when no byte at all (keep-alive comments included) has arrived for this
  // long. Queued requests may hear nothing but keep-alives for minutes, and
  // the answer as a whole may take as long as it needs.
  long silence_timeout_ms = 120000;
  // A PEM file of extra certificate authorities to trust besides the
  // system's roots; empty for the system's roots only.
  std::string extra_ca_file;
  // The waits before the second, third, ... try of a request that failed
  // before its answer began; there are as many tries again as waits.
  std::vector<long> retry_delays_ms = {500, 1000};
  // A wait the service asks for (Retry-After) is kept when it is no longer
  // than this; a longer one is replaced by the usual wait.
  long max_retry_after_ms = 60000;
};

// One question to the model.
struct ChatRequest {
  nlohmann::json model;                         // sent as it is
  std::optional<nlohmann::json> system_prompt;  // no system message when absent
  std::string user_message;
};

// A chat request that failed: a configuration that cannot be used, an error
// reply or error event of the service, or a reply that is not a chat
// answer. The message is clear on its own and never shows the key; what()
// is in English, wording() words it in any language.
class ChatError : public std::runtime_error {
 public:
  // A failure whose message is given whole, already worded.
  explicit ChatError(const std::string& message) : ChatError(Wording::literal(message), message) {}
  explicit ChatError(Wording wording) : ChatError(wording, wording.english()) {}
  const Wording& wording() const { return wording_; }

 private:
  ChatError(Wording wording, const std::string& message)
      : std::runtime_error(message), wording_(std::move(wording)) {}
  Wording wording_;
};

// A request that the service refused for its length (see
// find_length_refusal): the message is the one a ChatError of that reply
// has, and the refusal says what limit the service named, if any.
class RequestTooLong : public ChatError {
 public:
  RequestTooLong(Wording wording, std::optional<std::size_t> limit_tokens)
      : ChatError(std::move(wording)), limit_tokens_(limit_tokens) {}
  // The model's context length in tokens, when the service named it.
  std::optional<std::size_t> limit_tokens() const { return limit_tokens_; }

 private:
  std::optional<std::size_t> limit_tokens_;
};

// Where the client sends its requests and the key it sends: the values of
// the configuration as they were read.
struct ChatSettings {
  std::string api_key;   // sent as the bearer key
  std::string base_url;  // an http:// or https:// URL; blanks around it are dropped
};

// How a streamed answer ended: the service's finish_reason ("stop",
// "length" for the token limit, "content_filter", ...), "" when it gave none
// but ended the stream with "[DONE]" or sent a whole reply.
struct ChatOutcome {
  std::string finish_reason;
};

class ChatClient {
 public:
  // A client for `settings`, taken as they are: the key and the base URL
  // are checked where a request is built (endpoint(), stream()), so a
  // client made for a run that never sends anything never fails.
  static ChatClient create(const ChatSettings& settings, ChatOptions options = {});

  // Sends `request` as one streamed POST to the base URL (without trailing
  // "/") + "/chat/completions" and calls `on_piece` with every content piece
  // of the answer, in arrival order; returns when the stream has ended.
  //
  // Before the answer has begun, the request is sent again when it could
  // not be delivered or answered (connection failures, time-outs, statuses
  // 408, 409, 429 and 5xx, except a 429 for an exhausted quota), once per
  // entry of ChatOptions::retry_delays_ms, waiting as the service asks
  // (Retry-After) or else as those entries say. A model that refuses
  // max_tokens (HTTP 400) gets the same request with max_completion_tokens;
  // one that refuses temperature gets it without temperature. Once the
  // answer has begun, nothing is sent again.
  //
  // Throws ChatError ("HTTP <status>: <the service's message>" for an error
  // status, or what endpoint() and the key's check throw) or NetError, with
  // the key masked wherever the service echoed it. An answer without any
  // text, or one cut off before it was complete (see ChatStreamReader),
  // throws ChatError too. What `on_piece` throws passes through unchanged.
  // A refusal of the request for its length (see find_length_refusal) is
  // thrown as RequestTooLong, which is a ChatError with the same message,
  // and is never tried again here: the request must change.
  //
  // A request on `stop` ends the request at once, during a transfer or a
  // wait before trying again: it throws NetError of kind `stopped`, and is
  // never tried again.
  ChatOutcome stream(const ChatRequest& request,
                     const std::function<void(const std::string&)>& on_piece,
                     std::stop_token stop = {});

  // The URL that requests go to. Throws ChatError, never quoting the key,
  // when the key holds a control character or the base URL is not a usable
  // http:// or https:// URL.
  std::string endpoint() const;

 private:
  ChatClient(std::string api_key, std::string base_url, ChatOptions options)
      : api_key_(std::move(api_key)),
        base_url_(std::move(base_url)),
        options_(std::move(options)) {}

  // `text` with every copy of the key, and what is left of one cut short by
  // a shortened quote, replaced by a masked form, and the user information
  // of every URL masked too.
  std::string masked(std::string text) const;
  // The same for each text of `wording`.
  Wording masked(const Wording& wording) const;

  std::string api_key_;
  std::string base_url_;
  ChatOptions options_;
};

}  // namespace kd
