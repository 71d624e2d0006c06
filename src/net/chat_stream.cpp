#include "net/chat_stream.h"

#include <vector>

#include "shell/strings.h"

namespace kd {
namespace {

// Enough of a reply to read it whole when it turns out not to be a stream.
constexpr std::size_t kMaxPlainReply = 1 << 20;
// The most an event may hold before it ends: far more than any chunk of an
// answer.
constexpr std::size_t kMaxEvent = 4 << 20;
// How much of a server's unexpected text a message quotes.
constexpr std::size_t kMaxQuote = 200;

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

// shorten(value.dump(), kMaxQuote), written without recursion and only as far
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
  while (out.size() <= kMaxQuote) {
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
  return shorten(out, kMaxQuote);
}

ServiceError read_error_object(const nlohmann::json& object) {
  return {text_member(object, "message"), text_member(object, "type"), code_member(object),
          text_member(object, "param")};
}

// The message of an "error" event's data: the service's message when the
// data is one of the error shapes or has a message, else the data itself.
std::string error_event_message(std::string_view data) {
  const nlohmann::json value = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (const auto error = find_service_error(value)) return error->message;
  if (value.is_object()) {
    if (const std::string message = text_member(value, "message"); !message.empty()) {
      return message;
    }
  }
  if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
  if (data.empty()) return "the chat service reported an error";
  return shorten(data, kMaxQuote);
}

}  // namespace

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
  if (error.message.empty()) error.message = "the chat service reported an error";
  return error;
}

ChatStreamReader::ChatStreamReader(PieceSink on_piece)
    : on_piece_(std::move(on_piece)),
      decoder_([this](const ServerEvent& event) { take_event(event); }) {}

bool ChatStreamReader::feed(std::string_view chunk) {
  if (done_) return false;
  if (!saw_event_ && raw_.size() < kMaxPlainReply) raw_.append(chunk);
  decoder_.feed(chunk);
  if (decoder_.pending_bytes() > kMaxEvent) {
    throw ChatStreamError("the chat service sent more than 4 MB without ending an event");
  }
  return !done_;
}

void ChatStreamReader::finish() {
  if (done_) return;
  decoder_.finish();
  if (saw_event_) return;
  // Not a single event: perhaps a whole reply from a service that does not
  // stream.
  const nlohmann::json reply = nlohmann::json::parse(raw_, nullptr, /*allow_exceptions=*/false);
  if (const auto error = find_service_error(reply)) throw ChatStreamError(error->message);
  if (reply.is_object()) {
    const auto choices = reply.find("choices");
    if (choices != reply.end() && choices->is_array() && !choices->empty() &&
        (*choices)[0].is_object()) {
      const auto message = (*choices)[0].find("message");
      if (message != (*choices)[0].end() && message->is_object()) {
        const auto content = message->find("content");
        if (content != message->end() && content->is_string()) {
          on_piece_(content->get<std::string>());
          return;
        }
      }
    }
  }
  throw ChatStreamError("the chat service ended the stream without an answer");
}

void ChatStreamReader::take_event(const ServerEvent& event) {
  if (done_) return;
  if (!saw_event_) {
    saw_event_ = true;
    std::string().swap(raw_);
  }
  const std::string_view data = trim(event.data);
  if (event.type == "error") throw ChatStreamError(without_nul(error_event_message(data)));
  if (data == "[DONE]") {
    done_ = true;
    return;
  }
  if (data.empty()) return;
  const nlohmann::json chunk = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (!chunk.is_object()) {
    throw ChatStreamError("the chat service sent an event that is not a JSON object: " +
                          without_nul(shorten(data, kMaxQuote)));
  }
  if (const auto error = find_service_error(chunk)) throw ChatStreamError(error->message);
  const auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return;
  const nlohmann::json& first = (*choices)[0];
  if (!first.is_object()) return;
  const auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return;
  const auto content = delta->find("content");
  if (content != delta->end() && content->is_string()) on_piece_(content->get<std::string>());
}

}  // namespace kd
