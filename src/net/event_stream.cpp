#include "net/event_stream.h"

#include <vector>

namespace kd {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Enough of a reply to read it whole when it turns out not to be a stream.
constexpr std::size_t kMaxPlainReply = 1 << 20;
// The most an event may hold before it ends: far more than any chunk of an
// answer.
constexpr std::size_t kMaxEvent = 4 << 20;
// How much of a server's unexpected text a message quotes.
constexpr std::size_t kMaxQuote = 200;

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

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

// `text` with every NUL byte replaced by U+FFFD. A failure's message is read
// as a C string (what()), which would end at a NUL that a server sent.
std::string without_nul(std::string text) {
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
    text.replace(at, 1, "\xEF\xBF\xBD");
  }
  return text;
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

void EventStreamDecoder::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    if (after_cr_ && chunk.front() == '\n') chunk.remove_prefix(1);  // the LF of a CRLF
    after_cr_ = false;
    const std::size_t end = chunk.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      line_.append(chunk);
      return;
    }
    line_.append(chunk.substr(0, end));
    after_cr_ = chunk[end] == '\r';
    chunk.remove_prefix(end + 1);
    // The line may hand on an event that throws; take it out of line_ first
    // so that the decoder stays consistent.
    const std::string line = std::move(line_);
    line_.clear();
    take_line(line);
  }
}

void EventStreamDecoder::finish() {
  if (!line_.empty()) {
    const std::string line = std::move(line_);
    line_.clear();
    take_line(line);
  }
  after_cr_ = false;
  dispatch();
}

void EventStreamDecoder::take_line(std::string_view line) {
  if (first_line_) {
    first_line_ = false;
    if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  }
  if (line.empty()) {
    dispatch();
    return;
  }
  if (line.front() == ':') return;  // a comment, such as a keep-alive
  std::string_view field = line;
  std::string_view value;
  if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "data" || field == "error") {
    if (has_data_) event_.data += '\n';
    event_.data.append(value);
    has_data_ = true;
    if (field == "error") event_.type = "error";
  } else if (field == "event") {
    event_.type = value;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) event_.id = value;
  }
  // "retry" and fields of no meaning are ignored.
}

void EventStreamDecoder::dispatch() {
  const bool has_data = has_data_;
  has_data_ = false;
  ServerEvent event{std::exchange(event_.type, {}), std::exchange(event_.data, {}), event_.id};
  if (has_data) on_event_(event);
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
  if (error.message.empty()) error.message = "the chat service reported an error";
  return error;
}

std::string shorten(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Step back over the continuation bytes (10xxxxxx) of a cut character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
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
