// The analysis stage of a run: the CSV file sent to the chat model, the
// answer streamed into the result window.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "net/chat_client.h"
#include "shell/config_file.h"
#include "workflow/progress.h"

namespace kd {

// The run's result window as the worker sees it. Every call is carried out
// on the GUI thread while the worker waits, and throws when the window is
// gone.
class ResultView {
 public:
  virtual ~ResultView() = default;
  // Appends a streamed piece in the colour its content calls for.
  virtual void append_stream_content(const std::string& piece) = 0;
  // Appends `text` with terminal tag `tag`: the markers ("system"), and the
  // lines that a report keeps after the answer (the warning and the failure
  // lines).
  virtual void append(const std::string& text, const std::string& tag) = 0;
  virtual void set_editable(bool editable) = 0;
  // Hands over the whole answer, which Save writes.
  virtual void set_full_result(const std::string& text) = 0;
  // Stopped when the user closes the window (a rebuild for a change of
  // language does not count). Never stopped by default.
  virtual std::stop_token closing() const { return {}; }
};

// The main window as the worker sees it.
class MainView {
 public:
  virtual ~MainView() = default;
  // Opens a result window on the main window for `data_file`.
  virtual std::unique_ptr<ResultView> open_result_window(const std::string& result_text,
                                                         const std::string& data_file) = 0;
};

// The chat client's settings in `configuration`: its API_KEY and BASE_URL
// texts. Throws ChatError when the record is not an object, or either member
// is absent or not a text.
ChatSettings chat_settings(const ConfigRecord& configuration);

// The request of one analysis: the record's MODEL, its SYSTEM_PROMPT (no
// system message when the record has none) and, as the user message, the
// `analyze_trend` text, ":\n" and `csv_text`; with a `digest` that is not
// empty, the digest and an empty line come before `csv_text`. Throws
// ChatError when the record is not an object or has no MODEL.
ChatRequest analysis_request(const ConfigRecord& configuration, const std::string& csv_text,
                             const std::string& digest = "");

// Whether the record asks for the digest before every file: its SEND_DIGEST
// member is true. Absent, or anything but true, is off.
bool sends_digest(const ConfigRecord& configuration);

// The request sent once more after the service refused the first one for
// its length (RequestTooLong). It keeps the model, the system prompt and the
// settings, and its user message is the `analyze_trend` text, ":\n", the
// digest of the whole file, an empty line, the file's header and as many of
// its newest rows as fit, in the file's order.
//
// How much fits: the system prompt (as its JSON text) and the user message
// together may hold
//  - when the service named the model's context length L tokens:
//    (L - 1000 - 100) * 3 / 2 bytes. 1000 tokens are the answer's
//    max_tokens (MAX_ANSWER_TOKENS) and 100 the messages' framing; 1.5
//    bytes per token is below what most tokenizers give for CSV text of
//    digits and separators (2 to 3 bytes a token), so the estimate errs on
//    the short side. A tokenizer that makes every digit a token of its own
//    gives less, and such a model may refuse the second request too;
//  - otherwise: half of what the refused request's system prompt and user
//    message held.
// Whole rows only; none when the digest alone fills the budget.
struct ShortenedRequest {
  ChatRequest request;
  std::size_t rows_sent = 0;   // newest rows of the file in the request
  std::size_t rows_total = 0;  // rows of the file (lines after the header)
};
ShortenedRequest shortened_request(const ChatRequest& refused, const std::string& csv_text,
                                   const std::string& digest,
                                   std::optional<std::size_t> limit_tokens);

// Reads `path` as text with every line end (CRLF or a lone CR) made LF.
std::string read_text_with_lf(const std::string& path);

// The bar's percentage after `pieces` pieces: 40 + pieces / 2, at most 90.
int analysis_percent(std::size_t pieces);

// Sends the CSV file to the model and streams the answer into `result`,
// reporting to `progress` (20, 40, then up to 90 while pieces arrive, 95 at
// the end). With SEND_DIGEST on (sends_digest), the digest goes before the
// file. When the service refuses the request for its length, it is sent
// once more as shortened_request makes it, after a line in the "warning"
// tag that says how many of the file's rows go with the digest; a second
// refusal fails like any other error reply. An answer cut at the token
// limit or by the service's content filter is kept and followed by a line
// in the "warning" tag that says so.
// Returns the whole answer. On failure it reports the failure,
// writes the red error line into the terminal (leaving it editable) and
// throws again.
//
// The request ends at once, wherever it is, when `stop` is requested or the
// user closes the result window (ResultView::closing); the latter fails as
// the window_closed text, as a later append would.
std::string analyze_data(const std::string& csv_file, ProgressSink& progress, ChatClient& client,
                         const ConfigRecord& configuration, ResultView& result,
                         std::stop_token stop = {});

}  // namespace kd
