/*
 * Turns one HTTP request, given as plain values, into a finished Reply without touching a socket.
 * The key is checked first, then the method and path choose the work; a chat body is checked field
 * by field into a ChatRequest, whose last user text goes to analyst_answer. The answer is cut into
 * pieces, which either become server-sent events or are just counted beside a whole JSON body.
 * Whatever is refused on the way is thrown as an ApiError and becomes the API's error object in
 * one place, so the helpers return only accepted values. Nothing is remembered between requests:
 * the id and time of a reply come in with its Stamp.
 */
#include "chat/chat_service.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "chat/analyst.h"
#include "chat/text_pieces.h"
#include "shell/strings.h"

namespace kd::chat {
namespace {

using json = nlohmann::ordered_json;

// When the model was made, as /v1/models reports it (2024-01-01 UTC).
constexpr std::int64_t MODEL_CREATED = 1'704'067'200;
constexpr std::size_t SHOWN_CHARS = 40;

// A request the service refuses, with the parts of the API's error object.
class ApiError : public std::runtime_error {
 public:
  // An absent `param` or `code` is sent as JSON null, and `message` goes to the client word for
  // word, so client text in it must be cut or masked beforehand.
  ApiError(int status, const std::string& message, std::optional<std::string> param,
           std::optional<std::string> code)
      : std::runtime_error(message),
        status_(status),
        param_(std::move(param)),
        code_(std::move(code)) {}
  int status() const { return status_; }
  const std::optional<std::string>& param() const { return param_; }
  const std::optional<std::string>& code() const { return code_; }

 private:
  int status_;
  std::optional<std::string> param_;
  std::optional<std::string> code_;
};

// Keeps the key in the error object with a null value instead of leaving it out, so the object has
// the same four keys for each error.
json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Bodies quote the client's input, which need not be valid UTF-8.
std::string dump(const json& value) {
  // The -1 asks for compact output without line breaks, which event() needs to keep its data on
  // one line. With the `replace` handler a bad byte becomes U+FFFD, where the default handler
  // would throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply json_reply(int status, const json& body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = dump(body);
  return reply;
}

Reply error_reply(const ApiError& error) {
  json details = {{"message", error.what()},
                  {"type", "invalid_request_error"},
                  {"param", optional_text(error.param())},
                  {"code", optional_text(error.code())}};
  return json_reply(error.status(), json{{"error", std::move(details)}});
}

// The client's text, cut after SHOWN_CHARS characters so that a huge value
// cannot bloat the reply. The cut counts characters, not bytes: shorten
// does the cutting, given the bytes those characters take.
std::string shown(std::string_view text) {
  std::size_t end = 0;
  // Advances by whole characters, so the cut never falls inside one: for 50 Chinese characters of
  // 3 bytes each the loop stops after 40 with `end` at 120. A shorter text leaves `end` at its
  // full length.
  for (std::size_t chars = 0; end < text.size() && chars < SHOWN_CHARS; ++chars)
    end += utf8_char_length(text, end);
  return shorten(text, end, "...");
}

std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    // The parser stores 5 as unsigned and -5 as signed; the client is told "an integer" for both.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "an integer";
    case json::value_t::number_float:
      return "a decimal";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "an unknown value";
  }
}

// Builds the error and leaves the `throw` to the caller, so that the end of the path is visible
// where the check is made. missing() works the same way.
ApiError invalid_type(const std::string& param, const std::string& expected, const json& got) {
  return ApiError(400,
                  "Invalid type for '" + param + "': expected " + expected + ", but got " +
                      type_name(got) + " instead.",
                  param, "invalid_type");
}

ApiError missing(const std::string& param) {
  return ApiError(400, "Missing required parameter: '" + param + "'.", param,
                  "missing_required_parameter");
}

// ---- API key ------------------------------------------------------------

// The token of "Bearer <token>" (the scheme in any case); nothing otherwise.
std::optional<std::string_view> bearer_token(std::string_view header) {
  header = trim_blanks(header);
  constexpr std::string_view SCHEME = "bearer";
  // The length test must come first, as it makes the index valid. The blank after the scheme is
  // required, so "Bearerabc" gives no token.
  if (header.size() <= SCHEME.size() || !is_blank(header[SCHEME.size()])) return std::nullopt;
  for (std::size_t i = 0; i < SCHEME.size(); ++i) {
    // Setting bit 0x20 lowers an ASCII capital: 'B' (0x42) becomes 'b' (0x62). SCHEME must
    // therefore stay in lower case.
    if ((header[i] | 0x20) != SCHEME[i]) return std::nullopt;
  }
  const std::string_view token = trim_blanks(header.substr(SCHEME.size()));
  if (token.empty()) return std::nullopt;
  return token;
}

// Compares in time that depends only on the expected key's length, so the
// answer's timing does not tell how much of a guess was right.
bool same_key(std::string_view given, std::string_view expected) {
  // Starting from the two lengths makes keys of unequal length differ even when one begins with
  // the other: 4 ^ 3 is 7, and the loop below only ever adds bits, so the result cannot return to
  // 0.
  std::size_t difference = given.size() ^ expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A guess that is too short is read as zeros past its end, so the loop runs its full length
    // without reading out of bounds.
    const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    difference |= a ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

void check_key(const Request& request, const ServiceOptions& options) {
  // An empty configured key turns the check off, and the Authorization header is then not looked
  // at.
  if (options.api_key.empty()) return;
  const std::optional<std::string_view> token = bearer_token(request.authorization);
  if (!token) {
    throw ApiError(401,
                   "You didn't provide an API key. You need to provide your API key in an "
                   "Authorization header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).",
                   std::nullopt, "invalid_api_key");
  }
  if (!same_key(*token, options.api_key)) {
    throw ApiError(401,
                   "Incorrect API key provided: " + mask_key(*token) +
                       ". Use the key the service was started with (--api-key).",
                   std::nullopt, "invalid_api_key");
  }
}

// ---- Chat completions ---------------------------------------------------

struct ChatRequest {
  std::string model;
  bool stream = false;
  // Set only for a streamed request; a whole reply carries its usage regardless.
  bool include_usage = false;
  std::string user_text;          // the last user message
  std::size_t prompt_tokens = 0;  // an estimate over all messages
};

// A rough token count: four ASCII characters or one other character each.
std::size_t estimate_tokens(std::string_view text) {
  std::size_t ascii = 0, other = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_char_length(text, pos);
    (length == 1 ? ascii : other) += 1;
    pos += length;
  }
  // Adding 3 rounds the division up: "hello" with two Chinese characters gives (5 + 3) / 4 + 2 =
  // 4, and an empty text gives 0.
  return (ascii + 3) / 4 + other;
}

// The text of a message's content: a string, null or absent (no text), or an
// array of parts whose "text" parts are joined by line breaks (other parts,
// such as images, are skipped).
std::string content_text(const json& message, const std::string& param) {
  const auto content = message.find("content");
  if (content == message.end() || content->is_null()) return "";
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) {
    throw invalid_type(param, "one of a string or an array of objects", *content);
  }
  std::string text;
  for (std::size_t i = 0; i < content->size(); ++i) {
    const json& part = (*content)[i];
    const std::string part_param = param + "[" + std::to_string(i) + "]";
    if (!part.is_object()) throw invalid_type(part_param, "an object", part);
    const auto type = part.find("type");
    if (type == part.end()) throw missing(part_param + ".type");
    // A `type` that is not a string also compares unequal, so such a part is skipped, not refused.
    if (*type != "text") continue;
    const auto part_text = part.find("text");
    if (part_text == part.end()) throw missing(part_param + ".text");
    // Types are tested before each get(), because a wrong type there throws the JSON library's own
    // exception, which answer_request does not catch.
    if (!part_text->is_string()) throw invalid_type(part_param + ".text", "a string", *part_text);
    // The break is added only once there is text before it: "a" and "b" give "a\nb", while an
    // empty first part leaves no leading break.
    if (!text.empty()) text += '\n';
    text += part_text->get<std::string>();
  }
  return text;
}

ChatRequest read_chat_request(const std::string& body) {
  // The `false` turns parse exceptions off: bad or empty input gives a discarded value, which has
  // to be tested before anything else is read from it.
  const json request = json::parse(body, nullptr, false);
  if (request.is_discarded()) {
    throw ApiError(400,
                   "We could not parse the JSON body of your request. The API expects a JSON "
                   "payload, but what was sent was not valid JSON.",
                   std::nullopt, std::nullopt);
  }
  if (!request.is_object()) throw invalid_type("body", "an object", request);

  ChatRequest chat;
  const auto model = request.find("model");
  if (model == request.end() || model->is_null()) {
    throw ApiError(400, "you must provide a model parameter", std::nullopt, std::nullopt);
  }
  if (!model->is_string()) throw invalid_type("model", "a string", *model);
  chat.model = model->get<std::string>();

  const auto messages = request.find("messages");
  if (messages == request.end() || messages->is_null()) throw missing("messages");
  if (!messages->is_array()) throw invalid_type("messages", "an array", *messages);
  if (messages->empty()) {
    throw ApiError(400,
                   "Invalid 'messages': empty array. Expected an array with minimum length 1, "
                   "but got an empty array instead.",
                   "messages", "empty_array");
  }
  static const std::vector<std::string> ROLES = {"system",   "assistant", "user",
                                                 "function", "tool",      "developer"};
  for (std::size_t i = 0; i < messages->size(); ++i) {
    const json& message = (*messages)[i];
    const std::string param = "messages[" + std::to_string(i) + "]";
    if (!message.is_object()) throw invalid_type(param, "an object", message);
    const auto role = message.find("role");
    if (role == message.end() || role->is_null()) throw missing(param + ".role");
    // A role that is not a string is written out as JSON, so it matches none of the names and the
    // error can still quote it: the number 5 is shown as '5'.
    const std::string role_name = role->is_string() ? role->get<std::string>() : dump(*role);
    if (std::find(ROLES.begin(), ROLES.end(), role_name) == ROLES.end()) {
      throw ApiError(400,
                     "Invalid value: '" + shown(role_name) +
                         "'. Supported values are: 'system', 'assistant', 'user', 'function', "
                         "'tool', and 'developer'.",
                     param + ".role", "invalid_value");
    }
    // Every message is checked; the system prompt, if any, counts towards
    // the prompt's size but does not change the reading, which depends on
    // the candles alone.
    std::string text = content_text(message, param + ".content");
    // Must come before the move below, which gives the text away.
    chat.prompt_tokens += estimate_tokens(text);
    // Each user message replaces the one before, so the last one wins, even when it has no text.
    if (role_name == "user") chat.user_text = std::move(text);
  }

  const auto stream = request.find("stream");
  if (stream != request.end() && !stream->is_null()) {
    if (!stream->is_boolean()) throw invalid_type("stream", "a boolean", *stream);
    chat.stream = stream->get<bool>();
  }
  const auto stream_options = request.find("stream_options");
  // Unlike `stream`, a `stream_options` of the wrong type is ignored, not refused, and so is an
  // `include_usage` other than true, such as 1.
  if (chat.stream && stream_options != request.end() && stream_options->is_object()) {
    const auto include_usage = stream_options->find("include_usage");
    chat.include_usage = include_usage != stream_options->end() && *include_usage == true;
  }

  // The name is compared last, so a request with both malformed messages and an unknown model gets
  // the 400 for its messages, not this 404.
  if (chat.model != MODEL_NAME) {
    throw ApiError(
        404,
        "The model '" + shown(chat.model) + "' does not exist or you do not have access to it.",
        std::nullopt, "model_not_found");
  }
  return chat;
}

// The two counts are made differently: the prompt's is the estimate over its characters, the
// completion's is the number of pieces. 35 and 120 give a total of 155.
json usage(const ChatRequest& chat, std::size_t pieces) {
  return {{"prompt_tokens", chat.prompt_tokens},
          {"completion_tokens", pieces},
          {"total_tokens", chat.prompt_tokens + pieces}};
}

// All chunks of one stream carry the same stamp, so a client can tell that they belong to one
// answer.
json chunk(const Stamp& stamp, json choices) {
  return {{"id", stamp.id},
          {"object", "chat.completion.chunk"},
          {"created", stamp.created},
          {"model", MODEL_NAME},
          {"choices", std::move(choices)}};
}

json choice(json delta, json finish_reason) {
  // A null `finish_reason` means that more follows; only the closing chunk of stream_reply passes
  // "stop".
  return json::array({json{
      {"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish_reason)}}});
}

// The blank line ends a server-sent event. A line break inside a piece cannot end it early, since
// JSON writes it as an escape.
std::string event(const json& data) {
  return "data: " + dump(data) + "\n\n";
}

Reply stream_reply(const ChatRequest& chat, const std::vector<std::string>& pieces,
                   const Stamp& stamp) {
  Reply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  reply.model = chat.model;
  reply.pieces = pieces.size();
  std::vector<std::string> events;
  // The four extra places are for the role event, the stop event, the optional usage event and the
  // [DONE] line.
  events.reserve(pieces.size() + 4);
  // Event 0 carries the role and no answer text, so the pieces sit at events 1 to `pieces`.
  // ChatServer counts sent pieces by those positions, so another event put ahead of them would
  // make its log wrong.
  events.push_back(
      event(chunk(stamp, choice(json{{"role", "assistant"}, {"content", ""}}, nullptr))));
  for (const std::string& piece : pieces)
    events.push_back(event(chunk(stamp, choice(json{{"content", piece}}, nullptr))));
  // The delta has to be an empty object here; a default-constructed json would be sent as null.
  events.push_back(event(chunk(stamp, choice(json::object(), "stop"))));
  if (chat.include_usage) {
    json last = chunk(stamp, json::array());
    last["usage"] = usage(chat, pieces.size());
    events.push_back(event(last));
  }
  events.push_back("data: [DONE]\n\n");
  // Setting `events` is what tells ChatServer to stream the reply instead of sending `body`.
  reply.events = std::move(events);
  return reply;
}

Reply chat_completion(const Request& request, const Stamp& stamp) {
  // The body is checked and the whole answer computed before either form is chosen, so a refused
  // request gets a plain JSON error even if it asked for a stream.
  const ChatRequest chat = read_chat_request(request.body);
  const std::string answer = analyst_answer(chat.user_text);
  // Needed for the unstreamed form too, where the number of pieces serves as the completion's
  // token count and goes to the log.
  const std::vector<std::string> pieces = split_pieces(answer);
  if (chat.stream) return stream_reply(chat, pieces, stamp);

  json message = {{"role", "assistant"}, {"content", answer}};
  json choices =
      json::array({json{{"index", 0}, {"message", std::move(message)}, {"finish_reason", "stop"}}});
  Reply reply = json_reply(200, json{{"id", stamp.id},
                                     {"object", "chat.completion"},
                                     {"created", stamp.created},
                                     {"model", MODEL_NAME},
                                     {"choices", std::move(choices)},
                                     {"usage", usage(chat, pieces.size())}});
  reply.model = chat.model;
  reply.pieces = pieces.size();
  return reply;
}

// ---- Models -------------------------------------------------------------

json model_object() {
  return {{"id", MODEL_NAME},
          {"object", "model"},
          {"created", MODEL_CREATED},
          {"owned_by", "klinedesk"}};
}

Reply route(const Request& request, const Stamp& stamp) {
  constexpr std::string_view MODEL_PREFIX = "/v1/models/";
  if (request.method == "POST" && request.path == "/v1/chat/completions") {
    return chat_completion(request, stamp);
  }
  if (request.method == "GET" && request.path == "/v1/models") {
    return json_reply(200, json{{"object", "list"}, {"data", json::array({model_object()})}});
  }
  // ChatServer registers no route for these paths. They arrive through its error handler for 404,
  // and the status set here then replaces that 404.
  if (request.method == "GET" && request.path.starts_with(MODEL_PREFIX)) {
    const std::string name = request.path.substr(MODEL_PREFIX.size());
    if (name != MODEL_NAME) {
      throw ApiError(404, "The model '" + shown(name) + "' does not exist.", "model",
                     "model_not_found");
    }
    return json_reply(200, model_object());
  }
  // A known path with the wrong method ends here as well, so GET on the completions path is a 404.
  throw ApiError(404, "Invalid URL (" + shown(request.method) + " " + shown(request.path) + ")",
                 std::nullopt, std::nullopt);
}

}  // namespace

std::string mask_key(std::string_view key) {
  constexpr std::size_t SHOWN_FROM = 16;
  constexpr std::size_t MOST_STARS = 24;
  const auto printable = [](char c) { return c > ' ' && c < 0x7f; };
  std::string masked;
  if (key.size() >= SHOWN_FROM) {
    for (const char c : key.substr(0, 3)) masked += printable(c) ? c : '*';
    // A key of 20 characters shows 3, then 13 stars, then 4. From 31 characters on, the stars stay
    // at 24, so the masked text no longer tells the length. SHOWN_FROM keeps the subtraction from
    // going below zero.
    masked += std::string(std::min(key.size() - 7, MOST_STARS), '*');
    for (const char c : key.substr(key.size() - 4)) masked += printable(c) ? c : '*';
  } else {
    // A short key is hidden whole, since its ends would give away too much of it; an empty one
    // still shows one star, so that the message has something to quote.
    masked = std::string(std::max<std::size_t>(key.size(), 1), '*');
  }
  return masked;
}

Reply refused_request(int status) {
  std::string message = "The request was refused (HTTP status " + std::to_string(status) + ").";
  if (status == 400) message = "The request could not be read as HTTP.";
  // The HTTP layer takes at most 8 KiB of a form-encoded body, which is what
  // curl sends unless told otherwise.
  if (status == 413) {
    // The shift by 20 bits turns the limit from bytes into whole MiB.
    message =
        "The request body is too large: send JSON with 'Content-Type: application/json' "
        "(up to " +
        std::to_string(MAX_REQUEST_BYTES >> 20) +
        " MiB); form-encoded bodies are limited to 8 KiB.";
  }
  return error_reply(ApiError(status, message, std::nullopt, std::nullopt));
}

Reply answer_request(const Request& request, const ServiceOptions& options, const Stamp& stamp) {
  try {
    // Comes before routing, so without a valid key even an unknown path answers 401, not 404.
    check_key(request, options);
    return route(request, stamp);
  } catch (const ApiError& error) {
    Reply reply = error_reply(error);
    // The log names the model a chat request asked for, even when refused.
    if (request.path == "/v1/chat/completions") {
      // The exception does not carry the model, and the key check may have failed before the body
      // was read, so the body is parsed here again, without exceptions.
      const json body = json::parse(request.body, nullptr, false);
      // The order matters: at() throws when the key is missing, so contains() has to be asked
      // first.
      if (body.is_object() && body.contains("model") && body.at("model").is_string())
        reply.model = body.at("model").get<std::string>();
    }
    return reply;
  }
}

}  // namespace kd::chat
