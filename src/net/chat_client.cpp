#include "net/chat_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "net/chat_stream.h"
#include "net/https_client.h"
#include "shell/strings.h"

namespace kd {
namespace {

// The most of an error reply that is kept; error replies are short.
constexpr std::size_t MAX_ERROR_BODY = 64 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The request's JSON text. Invalid UTF-8 in the texts is replaced rather
// than refused: the model can still read the rest.
std::string request_body(const ChatRequest& request, bool use_max_completion_tokens,
                         bool send_temperature) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["model"] = nlohmann::ordered_json(request.model);
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  if (request.system_prompt) {
    nlohmann::ordered_json system = nlohmann::ordered_json::object();
    system["role"] = "system";
    system["content"] = nlohmann::ordered_json(*request.system_prompt);
    messages.push_back(std::move(system));
  }
  nlohmann::ordered_json user = nlohmann::ordered_json::object();
  user["role"] = "user";
  user["content"] = request.user_message;
  messages.push_back(std::move(user));
  body["messages"] = std::move(messages);
  if (send_temperature) body["temperature"] = 1.0;
  body[use_max_completion_tokens ? "max_completion_tokens" : "max_tokens"] = MAX_ANSWER_TOKENS;
  body["stream"] = true;
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Whether a 400 reply refuses the request parameter `name`: the error names
// it as its parameter, or its message says the parameter is not supported.
bool refuses_parameter(const ServiceError& error, std::string_view name) {
  if (error.param == name) return true;
  const std::string message = lower(error.message);
  if (message.find(name) == std::string::npos) return false;
  return std::ranges::any_of(
      std::initializer_list<std::string_view>{"unsupported", "not supported", "does not support",
                                              "not allowed", "not permitted"},
      [&message](std::string_view phrase) { return message.find(phrase) != std::string::npos; });
}

bool retryable_status(long status) {
  return status == 408 || status == 409 || status == 429 || (status >= 500 && status <= 599);
}

bool retryable_failure(NetError::Kind kind) {
  return kind == NetError::Kind::unreachable || kind == NetError::Kind::silent ||
         kind == NetError::Kind::broken;
}

// The wait a reply asks for in a Retry-After of seconds, when it is one.
// (The date form is not used by chat services.)
std::optional<long> retry_after_ms(const HttpHead& head) {
  const std::optional<std::string> value = head.field("Retry-After");
  if (!value) return std::nullopt;
  const std::string_view text = trim(*value);
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds < 0 || seconds > 24 * 3600) {
    return std::nullopt;
  }
  return std::lround(seconds * 1000);
}

// The standard phrase of a status; "" for one without.
const char* standard_phrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Content";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      break;
  }
  return "";
}

// The usual phrase of a status, for replies whose status line has none.
Wording status_phrase(long status) {
  if (const std::string_view phrase = standard_phrase(status); !phrase.empty()) {
    return Wording::literal(std::string(phrase));
  }
  if (status >= 500) return Wording::sentence("status_server_error");
  if (status >= 400) return Wording::sentence("status_client_error");
  return Wording::sentence("status_not_answer");
}

// The message of an error reply: the service's own when the body is JSON
// that has one, else the status's phrase (a proxy's HTML page says nothing
// that fits in a message).
Wording error_reply_message(const HttpHead& head, const std::optional<ServiceError>& error,
                            const nlohmann::json& reply) {
  if (error) return service_message(*error);
  if (reply.is_object()) {
    for (const char* name : {"message", "detail"}) {
      const auto it = reply.find(name);
      if (it != reply.end() && it->is_string() && !trim(it->get<std::string>()).empty()) {
        return Wording::literal(shorten(it->get<std::string>(), 300));
      }
    }
  }
  const std::string_view reason = trim(head.reason);
  return reason.empty() ? status_phrase(head.status) : Wording::literal(std::string(reason));
}

}  // namespace

ChatClient ChatClient::create(const ChatSettings& settings, ChatOptions options) {
  return ChatClient(settings.api_key, settings.base_url, std::move(options));
}

std::string ChatClient::endpoint() const {
  // The key goes into a header line, which it must not break.
  if (has_control_character(api_key_)) {
    throw ChatError(Wording::sentence("api_key_control"));
  }
  std::string base(trim(base_url_));
  // Check the URL without quoting a key that was pasted into the wrong field.
  const std::string scheme_end = "://";
  const std::size_t colon = base.find(scheme_end);
  const std::string scheme = colon == std::string::npos ? "" : lower(base.substr(0, colon));
  const std::size_t host_start = colon == std::string::npos ? 0 : colon + scheme_end.size();
  const std::size_t host_end = base.find_first_of("/?#", host_start);
  const bool has_host =
      host_start < base.size() && (host_end == std::string::npos || host_end > host_start);
  if ((scheme != "http" && scheme != "https") || !has_host) {
    throw ChatError(
        masked(Wording::sentence("base_url_not_http").then(": \"" + shorten(base, 200) + "\"")));
  }
  if (has_control_character(base) || base.find(' ') != std::string::npos) {
    throw ChatError(
        masked(Wording::sentence("base_url_blank").then(": \"" + shorten(base, 200) + "\"")));
  }
  while (base.ends_with('/')) base.pop_back();
  return base + "/chat/completions";
}

ChatOutcome ChatClient::stream(const ChatRequest& request,
                               const std::function<void(const std::string&)>& on_piece,
                               std::stop_token stop) {
  const std::string url = endpoint();
  HttpsOptions http;
  http.stop = stop;
  http.connect_timeout_ms = options_.connect_timeout_ms;
  http.silence_timeout_ms = options_.silence_timeout_ms;
  http.extra_ca_file = options_.extra_ca_file;
  const std::vector<std::string> headers = {"Authorization: Bearer " + api_key_,
                                            "Content-Type: application/json",
                                            "Accept: text/event-stream"};
  bool use_max_completion_tokens = false;
  bool send_temperature = true;
  std::size_t retries = 0;
  const auto wait_before_retry = [&](std::optional<long> asked_ms) {
    long wait = options_.retry_delays_ms[retries++];
    if (asked_ms && *asked_ms <= options_.max_retry_after_ms) wait = *asked_ms;
    // A wait that a request to stop ends at once.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, std::chrono::milliseconds(wait), [] { return false; });
    if (stop.stop_requested()) {
      throw NetError(NetError::Problem::request_stopped, url, "", NetError::Kind::stopped);
    }
  };

  for (;;) {
    const std::string body = request_body(request, use_max_completion_tokens, send_temperature);
    HttpHead head;
    bool answering = false;  // a 2xx reply has begun: the answer is under way
    std::string error_body;
    ChatStreamReader reader(on_piece);
    try {
      https_post_streamed(
          url, headers, body, http,
          [&](const HttpHead& reply_head) {
            head = reply_head;
            answering = head.status >= 200 && head.status <= 299;
          },
          [&](std::string_view chunk) {
            if (answering) return reader.feed(chunk);
            if (error_body.size() < MAX_ERROR_BODY) error_body.append(chunk);
            return true;
          });
      if (answering) {
        reader.finish();
        return ChatOutcome{reader.finish_reason()};
      }
    } catch (const NetError& error) {
      if (answering || !retryable_failure(error.kind()) ||
          retries >= options_.retry_delays_ms.size()) {
        throw error.changed([this](std::string text) { return masked(std::move(text)); });
      }
      wait_before_retry(std::nullopt);
      continue;
    } catch (const ChatStreamError& error) {
      throw ChatError(masked(error.wording()));
    }

    // An error status: perhaps a request to adjust or to try again.
    const nlohmann::json reply =
        nlohmann::json::parse(error_body, nullptr, /*allow_exceptions=*/false);
    const std::optional<ServiceError> error = find_service_error(reply);
    const auto failure = [&] {
      return masked(Wording::literal("HTTP " + std::to_string(head.status) + ": ")
                        .then(error_reply_message(head, error, reply)));
    };
    if (const auto refusal = find_length_refusal(head.status, error_body, error)) {
      throw RequestTooLong(failure(), refusal->limit_tokens);
    }
    if (head.status == 400 && error) {
      if (!use_max_completion_tokens && refuses_parameter(*error, "max_tokens")) {
        use_max_completion_tokens = true;
        continue;
      }
      if (send_temperature && refuses_parameter(*error, "temperature")) {
        send_temperature = false;
        continue;
      }
    }
    // An exhausted quota stays exhausted however often one asks.
    const bool out_of_quota = head.status == 429 && error && error->code == "insufficient_quota";
    if (retryable_status(head.status) && !out_of_quota &&
        retries < options_.retry_delays_ms.size()) {
      wait_before_retry(retry_after_ms(head));
      continue;
    }
    throw ChatError(failure());
  }
}

Wording ChatClient::masked(const Wording& wording) const {
  return wording.changed([this](std::string text) { return masked(std::move(text)); });
}

std::string ChatClient::masked(std::string text) const {
  text = without_url_credentials(std::move(text));
  if (api_key_.empty()) return text;
  // Long keys keep their start and end, enough to tell which key it was.
  const std::string mask =
      api_key_.size() >= 16 ? api_key_.substr(0, 3) + "..." + api_key_.substr(api_key_.size() - 4)
                            : "***";
  for (std::size_t at = text.find(api_key_); at != std::string::npos;
       at = text.find(api_key_, at + mask.size())) {
    text.replace(at, api_key_.size(), mask);
  }
  // A quote of the service's text is cut at a fixed length (shorten() ends
  // it with "…"), and the cut may fall inside the key: what is left of the
  // key before the cut is hidden too, beyond what the mask itself shows.
  const std::string cut = "…";
  const std::size_t shown = api_key_.size() >= 16 ? 3 : 0;
  const std::string cut_mask = shown > 0 ? api_key_.substr(0, shown) + "..." : "***";
  for (std::size_t at = text.find(cut); at != std::string::npos; at = text.find(cut, at + 1)) {
    for (std::size_t n = std::min(at, api_key_.size() - 1); n > shown; --n) {
      if (text.compare(at - n, n, api_key_, 0, n) == 0) {
        text.replace(at - n, n, cut_mask);
        at = at - n + cut_mask.size();
        break;
      }
    }
  }
  return text;
}

}  // namespace kd
