/*
 * Keeps a message as an ordered list of pieces and makes text of it only when asked. The builders
 * append to the list and return the object, so calls can be chained; composing walks the list and
 * asks a lookup for the sentence behind each name. The table here is the English lookup. Because
 * names stay in the list until then, one message can be read in several languages, and changing
 * its values leaves the sentences alone.
 */
#include "net/wording.h"

#include <utility>

#include "shell/strings.h"

namespace kd {

namespace {

// Both views point at string literals, so they stay valid for the whole run.
struct Sentence {
  std::string_view name;
  std::string_view english;
};

// The sentences of the network layer, in English.
constexpr Sentence SENTENCES[] = {
    // Requests.
    {"cannot_init_curl", "cannot initialise libcurl"},
    {"cannot_load_library", "cannot load {}"},
    {"cannot_set_up_trust", "cannot set up the trusted certificates"},
    {"cannot_read_certificates", "cannot read the certificate file {}"},
    {"no_pem_certificate", "the certificate file {} holds no PEM certificate"},
    {"cannot_read_key", "cannot read the key file {}"},
    {"key_open_to_others",
     "the key file {} is open to other users: make it readable by you only (chmod 600)"},
    {"no_pem_key", "the key file {} holds no PEM private key without a passphrase"},
    {"key_mismatch", "the key file {} does not belong to the client certificate"},
    {"cannot_create_request", "cannot create a request for {}"},
    {"cannot_prepare_request", "cannot prepare the request for {}"},
    {"cannot_prepare_header", "cannot prepare a request header"},
    {"request_stopped", "the request to {} was stopped"},
    {"no_reply_from", "no reply from {}"},
    {"nothing_arrived", "nothing arrived for {} s"},
    {"reply_larger_than", "the reply is larger than {} MB"},
    {"cannot_reach", "cannot reach {}"},
    {"no_trusted_connection", "no trusted connection to {}"},
    {"client_certificate_required", "{} asks for a client certificate and none was given"},
    {"client_certificate_refused", "{} refused the client certificate"},
    {"request_failed", "request failed: {}"},
    // The chat client's settings and the statuses of its replies.
    {"api_key_control",
     "API_KEY in the configuration holds a line break or another control character"},
    {"base_url_not_http", "BASE_URL in the configuration is not an http:// or https:// URL"},
    {"base_url_blank", "BASE_URL in the configuration holds a blank or a control character"},
    {"status_server_error", "server error"},
    {"status_client_error", "client error"},
    {"status_not_answer", "not a chat answer"},
    // The chat stream.
    {"chat_reported_error", "the chat service reported an error"},
    {"chat_event_too_long", "the chat service sent more than 4 MB without ending an event"},
    {"chat_no_answer", "the chat service ended the stream without an answer"},
    {"chat_event_not_json", "the chat service sent an event that is not valid JSON"},
    {"chat_event_not_object", "the chat service sent an event that is not a JSON object"},
    {"no_answer_reasoning", "the model spent its budget on reasoning and sent no answer text"},
    {"no_answer_tool_calls", "the model called tools and sent no answer text"},
    {"no_answer_text", "the chat service sent no answer text"},
    {"answer_incomplete", "the answer ended before it was complete"},
};

}  // namespace

// Searches the table in order. A name without an entry comes back as the text itself, so the
// message still shows which sentence was meant.
std::string english_sentence(std::string_view name) {
  for (const Sentence& s : SENTENCES) {
    if (s.name == name) return std::string(s.english);
  }
  return std::string(name);
}

Wording Wording::sentence(std::string_view name, std::string value) {
  Wording wording;
  wording.then_sentence(name, std::move(value));
  return wording;
}

Wording Wording::literal(std::string text) {
  Wording wording;
  wording.then(std::move(text));
  return wording;
}

// The name must not be empty: compose tells a sentence from literal text by the name alone, and
// would put out the value by itself.
Wording& Wording::then_sentence(std::string_view name, std::string value) {
  pieces_.push_back({std::string(name), std::move(value)});
  return *this;
}

Wording& Wording::then(std::string text) {
  pieces_.push_back({"", std::move(text)});
  return *this;
}

Wording& Wording::then(const Wording& other) {
  pieces_.insert(pieces_.end(), other.pieces_.begin(), other.pieces_.end());
  return *this;
}

// The pieces ("no_reply_from", "S"), ("", ": ") and ("nothing_arrived", "30") give "no reply from
// S: nothing arrived for 30 s" in English. Literal text does not go through fill, so a "{}" in
// something a service said stays as it is.
std::string Wording::compose(const SentenceLookup& sentence) const {
  std::string out;
  for (const Piece& piece : pieces_) {
    out += piece.name.empty() ? piece.text : fill(sentence(piece.name), piece.text);
  }
  return out;
}

std::string Wording::english() const {
  return compose(english_sentence);
}

// The change is given one piece's text at a time, not the composed message, and is also called for
// empty values. Names are left out of it, since the lookup depends on them.
Wording Wording::changed(const std::function<std::string(std::string)>& change) const {
  Wording copy = *this;
  for (Piece& piece : copy.pieces_) piece.text = change(std::move(piece.text));
  return copy;
}

}  // namespace kd
