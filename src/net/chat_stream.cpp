#include "net/chat_stream.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <vector>

#include "shell/strings.h"

namespace kd {
namespace {

// Enough of a reply to read it whole when it turns out not to be a stream.
constexpr std::size_t MAX_PLAIN_REPLY = 1 << 20;
// The most an event may hold before it ends: far more than any chunk of an
// answer.
constexpr std::size_t MAX_EVENT = 4 << 20;
// How much of a server's unexpected text a message quotes.
constexpr std::size_t MAX_QUOTE = 200;
// How much of an error's message is searched for a refusal for length.
constexpr std::size_t MAX_REFUSAL_TEXT = 4096;

// A member that is a text, or "".
std::string text_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A code may be a text ("insufficient_quota") or a number (429).
std::string code_member(const nlohmann::json& object) {
  const auto it = object.find("code");
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

// shorten(value.dump(), MAX_QUOTE), written without recursion and only as far
// as the quote reaches, so that a deeply nested error value from a server
// cannot exhaust the stack.
std::string quote_json(const nlohmann::json& root) {
  using json = nlohmann::json;
  struct Open {
    const json* container;
    json::const_iterator next;
  };
  std::vector<Open> open;
  std::string out;
  const json* value = &root;
  while (out.size() <= MAX_QUOTE) {
    if (value != nullptr) {
      if (value->is_object() || value->is_array()) {
        out += value->is_object() ? '{' : '[';
        open.push_back({value, value->cbegin()});
      } else {
        out += value->dump();
      }
      value = nullptr;
    }
    if (open.empty()) break;
    Open& top = open.back();
    if (top.next == top.container->cend()) {
      out += top.container->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) out += ',';
    if (top.container->is_object()) {
      out += json(top.next.key()).dump();
      out += ':';
    }
    value = &*top.next;
    ++top.next;
  }
  return shorten(out, MAX_QUOTE);
}

ServiceError read_error_object(const nlohmann::json& object) {
  return {text_member(object, "message"), text_member(object, "type"), code_member(object),
          text_member(object, "param")};
}

// The message of an "error" event's data: the service's message when the
// data is one of the error shapes or has a message, else the data itself.
Wording error_event_message(std::string_view data) {
  const nlohmann::json value = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (const auto error = find_service_error(value)) return service_message(*error);
  if (value.is_object()) {
    if (const std::string message = text_member(value, "message"); !message.empty()) {
      return Wording::literal(message);
    }
  }
  if (value.is_string() && !value.get<std::string>().empty()) {
    return Wording::literal(value.get<std::string>());
  }
  if (data.empty()) return Wording::sentence("chat_reported_error");
  return Wording::literal(shorten(data, MAX_QUOTE));
}

// The value of a hexadecimal digit, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at `at`, when there are four.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned code = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int digit = hex_value(text[at + k]);
    if (digit < 0) return std::nullopt;
    code = code * 16 + static_cast<unsigned>(digit);
  }
  return code;
}

// How many bytes at `at` form one valid UTF-8 character whose first byte is
// not ASCII; 0 when they do not, with `valid_prefix` set to the bytes that
// could still have begun one (at least 1 is skipped in any case).
std::size_t utf8_length(std::string_view text, std::size_t at, std::size_t& valid_prefix) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  }
  valid_prefix = 1;
  if (length == 0) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) return 0;
    const unsigned char c = byte(k);
    const bool fits = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    if (!fits) return 0;
    valid_prefix = k + 1;
  }
  return length;
}

// The text of a content value: a text itself, or a list of parts whose
// "text" members are joined. Nothing for anything else.
std::optional<std::string> content_text(const nlohmann::json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return std::nullopt;
  std::optional<std::string> text;
  for (const nlohmann::json& part : content) {
    if (!part.is_object()) continue;
    const auto type = part.find("type");
    if (type != part.end() && !(type->is_string() && type->get<std::string>() == "text")) continue;
    const auto value = part.find("text");
    if (value == part.end() || !value->is_string()) continue;
    if (!text) text.emplace();
    *text += value->get<std::string>();
  }
  return text;
}

bool is_nonempty(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return false;
  if (it->is_string() || it->is_array() || it->is_object()) return !it->empty();
  return false;
}

}  // namespace

std::string repair_json_text(std::string_view data) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(data.size());
  std::size_t i = 0;
  while (i < data.size()) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '\\') {
      if (i + 1 < data.size() && data[i + 1] == 'u') {
        const std::optional<unsigned> code = hex4(data, i + 2);
        if (code && *code >= 0xD800 && *code <= 0xDFFF) {
          if (*code <= 0xDBFF && i + 12 <= data.size() && data[i + 6] == '\\' &&
              data[i + 7] == 'u') {
            const std::optional<unsigned> low = hex4(data, i + 8);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              out.append(data.substr(i, 12));
              i += 12;
              continue;
            }
          }
          out += "\\ufffd";
          i += 6;
          continue;
        }
      }
      // Any other escape goes as it is, with the character it escapes when
      // that is ASCII (an escaped backslash must not start an escape).
      out += '\\';
      ++i;
      if (i < data.size() && static_cast<unsigned char>(data[i]) < 0x80) out += data[i++];
      continue;
    }
    if (c < 0x80) {
      out += data[i++];
      continue;
    }
    std::size_t valid_prefix = 1;
    if (const std::size_t length = utf8_length(data, i, valid_prefix); length > 0) {
      out.append(data.substr(i, length));
      i += length;
    } else {
      out += REPLACEMENT;
      i += valid_prefix;
    }
  }
  return out;
}

std::optional<LengthRefusal> find_length_refusal(long status, std::string_view body,
                                                 const std::optional<ServiceError>& error) {
  if (status != 400 && status != 413) return std::nullopt;
  // The start of the message is enough, and keeps the patterns' work small.
  const std::string_view said = error ? std::string_view(error->message) : body;
  std::string text(said.substr(0, MAX_REFUSAL_TEXT));
  std::ranges::transform(text, text.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  if (status == 400) {
    const bool named_code = error && error->code == "context_length_exceeded";
    const bool says_so = std::ranges::any_of(
        std::initializer_list<std::string_view>{"context_length_exceeded", "maximum context length",
                                                "context length", "context size", "context window",
                                                "prompt is too long", "too many tokens"},
        [&text](std::string_view phrase) { return text.find(phrase) != std::string::npos; });
    if (!named_code && !says_so) return std::nullopt;
  }
  LengthRefusal refusal;
  static const std::regex LIMIT[] = {
      std::regex(R"(maximum context length (?:is |of )?(\d[\d,]*))"),
      std::regex(R"(context (?:size|length|window)\D{0,24}?(\d[\d,]*))"),
      std::regex(R"(>\s*(\d[\d,]*)\s*maximum)"),
  };
  for (const std::regex& pattern : LIMIT) {
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) continue;
    std::string digits = match[1].str();
    std::erase(digits, ',');
    if (digits.empty() || digits.size() > 9) continue;
    refusal.limit_tokens = std::stoul(digits);
    break;
  }
  return refusal;
}

std::optional<ServiceError> find_service_error(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  ServiceError error;
  if (const auto it = value.find("error"); it != value.end()) {
    if (it->is_null() || it->is_boolean()) return std::nullopt;
    if (it->is_string()) {
      error.message = it->get<std::string>();
    } else if (it->is_object()) {
      error = read_error_object(*it);
      if (error.message.empty() && !it->empty()) error.message = quote_json(*it);
    } else {
      error.message = quote_json(*it);
    }
  } else if (text_member(value, "object") == "error") {
    error = read_error_object(value);
  } else {
    return std::nullopt;
  }
  error.message = without_nul(std::move(error.message));
  return error;
}

Wording service_message(const ServiceError& error) {
  return error.message.empty() ? Wording::sentence("chat_reported_error")
                               : Wording::literal(error.message);
}

ChatStreamReader::ChatStreamReader(PieceSink on_piece)
    : on_piece_(std::move(on_piece)),
      decoder_([this](const ServerEvent& event) { take_event(event); }) {}

bool ChatStreamReader::feed(std::string_view chunk) {
  if (done_) return false;
  if (!saw_event_ && raw_.size() < MAX_PLAIN_REPLY) raw_.append(chunk);
  decoder_.feed(chunk);
  if (decoder_.pending_bytes() > MAX_EVENT) {
    throw ChatStreamError(Wording::sentence("chat_event_too_long"));
  }
  return !done_;
}

void ChatStreamReader::finish() {
  if (!done_) {
    decoder_.finish();
    if (!saw_event_) {
      // Not a single event: perhaps a whole reply from a service that does
      // not stream.
      const nlohmann::json reply =
          nlohmann::json::parse(repair_json_text(raw_), nullptr, /*allow_exceptions=*/false);
      if (const auto error = find_service_error(reply)) {
        throw ChatStreamError(service_message(*error));
      }
      const auto choices = reply.is_object() ? reply.find("choices") : reply.end();
      if (!reply.is_object() || choices == reply.end() || !choices->is_array() ||
          choices->empty() || !(*choices)[0].is_object()) {
        throw ChatStreamError(Wording::sentence("chat_no_answer"));
      }
      take_choice((*choices)[0], "message");
      done_ = true;  // a whole reply is complete
    }
  }
  if (!saw_text_) {
    if (saw_reasoning_) throw ChatStreamError(Wording::sentence("no_answer_reasoning"));
    if (saw_tool_calls_) throw ChatStreamError(Wording::sentence("no_answer_tool_calls"));
    throw ChatStreamError(Wording::sentence("no_answer_text"));
  }
  // A stream that closes without saying it is complete was cut off: the
  // connection ended, not the answer.
  if (!done_ && finish_reason_.empty()) {
    throw ChatStreamError(Wording::sentence("answer_incomplete"));
  }
}

void ChatStreamReader::take_choice(const nlohmann::json& choice, const char* content_member) {
  if (const auto reason = choice.find("finish_reason");
      reason != choice.end() && reason->is_string() && !reason->get<std::string>().empty()) {
    finish_reason_ = reason->get<std::string>();
    if (finish_reason_ == "tool_calls" || finish_reason_ == "function_call") {
      saw_tool_calls_ = true;
    }
  }
  const auto delta = choice.find(content_member);
  if (delta == choice.end() || !delta->is_object()) return;
  if (is_nonempty(*delta, "reasoning_content") || is_nonempty(*delta, "reasoning")) {
    saw_reasoning_ = true;
  }
  if (is_nonempty(*delta, "tool_calls") || is_nonempty(*delta, "function_call")) {
    saw_tool_calls_ = true;
  }
  const auto content = delta->find("content");
  if (content == delta->end()) return;
  std::optional<std::string> text = content_text(*content);
  if (!text) return;
  if (!text->empty()) saw_text_ = true;
  on_piece_(*text);
}

void ChatStreamReader::take_event(const ServerEvent& event) {
  if (done_) return;
  if (!saw_event_) {
    saw_event_ = true;
    std::string().swap(raw_);
  }
  const std::string_view data = trim(event.data);
  if (event.type == "error") {
    throw ChatStreamError(error_event_message(data).changed(without_nul));
  }
  if (data == "[DONE]") {
    done_ = true;
    return;
  }
  if (data.empty()) return;
  const nlohmann::json chunk =
      nlohmann::json::parse(repair_json_text(data), nullptr, /*allow_exceptions=*/false);
  if (chunk.is_discarded()) {
    throw ChatStreamError(Wording::sentence("chat_event_not_json")
                              .then(": " + without_nul(shorten(data, MAX_QUOTE))));
  }
  if (!chunk.is_object()) {
    throw ChatStreamError(Wording::sentence("chat_event_not_object")
                              .then(": " + without_nul(shorten(data, MAX_QUOTE))));
  }
  if (const auto error = find_service_error(chunk)) throw ChatStreamError(service_message(*error));
  const auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return;
  if ((*choices)[0].is_object()) take_choice((*choices)[0], "delta");
}

}  // namespace kd
