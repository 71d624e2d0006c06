// The analysis stage of a run: the CSV file sent to the chat model, the
// answer streamed into the result window.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/chat_client.h"
#include "shell/config_file.h"
#include "workflow/views.h"

namespace kd {

// The chat client's settings in `configuration`: its API_KEY and BASE_URL
// texts. Throws ChatError when the record is not an object, or either member
// is absent or not a text.
ChatSettings chat_settings(const ConfigRecord& configuration);

// The request of one analysis: the record's MODEL, its SYSTEM_PROMPT (no
// system message when the record has none) and, as the user message, the
// `analyze_trend` text, ":\n" and `csv_text`; with a `digest` that is not
// empty, the digest and an empty line come before `csv_text`. A `file_name`
// that is not empty goes in brackets between the `analyze_trend` text and
// its colon: the name says the pair, the interval and the moment of the
// download, which the rows do not, and so whether the newest row had closed
// then (market/forming_candle.h); the local analyst reads it from there.
// Throws ChatError when the record is not an object or has no MODEL.
ChatRequest analysis_request(const ConfigRecord& configuration, const std::string& csv_text,
                             const std::string& digest = "", std::string_view file_name = {});

// Whether the record asks for the digest before every file: its SEND_DIGEST
// member is true. Absent, or anything but true, is off.
bool sends_digest(const ConfigRecord& configuration);

// The request sent once more after the service refused the first one for
// its length (RequestTooLong). It keeps the model, the system prompt and the
// settings, and its user message is the `analyze_trend` text (with
// `file_name` as analysis_request puts it), ":\n", the digest of the whole
// file and an empty line when `digest` is not empty, the file's header and
// as many of its newest rows as fit, in the file's order. Rows are CSV
// records: a line break inside a quoted field belongs to its row.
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
  std::size_t rows_total = 0;  // rows of the file (records after the header)
  // Every row fits: the request holds all the refused one did, so sending
  // it would only be refused again.
  bool whole_file() const { return rows_sent == rows_total; }
};
ShortenedRequest shortened_request(const ChatRequest& refused, const std::string& csv_text,
                                   const std::string& digest,
                                   std::optional<std::size_t> limit_tokens,
                                   std::string_view file_name = {});

// Reads `path` as text with every line end (CRLF or a lone CR) made LF.
std::string read_text_with_lf(const std::string& path);

// The bar's percentage after `pieces` pieces: 40 + pieces / 2, at most 90.
int analysis_percent(std::size_t pieces);

// The most answer text an analysis takes, in bytes: 8 MB, a thousand times
// what a model writes about a file, so that a service that streams without
// end cannot fill the program's memory.
inline constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{8} << 20;

// Sends the CSV file to the model and streams the answer into `result`,
// from ResultView::begin() to end(), reporting to `progress` (20, 40, then
// up to 90 while pieces arrive, 95 at the end). The request names the file
// (analysis_request); with SEND_DIGEST on (sends_digest), the digest
// (candle_digest of the file and its name) goes before the file. When the
// service refuses the request for its length, it is sent once more as
// shortened_request makes it, after a warning line that says how many of
// the file's rows go, and with the digest when one could be made
// (file_too_long, else file_too_long_rows); when every row would go again,
// nothing is sent and the refusal fails the analysis. A second refusal
// fails like any other error reply. An
// answer cut at the token limit or by the service's content filter is kept
// and followed by a warning line that says so. An answer that passes
// MAX_ANSWER_BYTES is stopped there (at a whole UTF-8 character), its
// request ended, and followed by a warning line (answer_too_long); it ends
// like a complete one, the text so far kept. On failure it reports the
// failure, writes the failure line into the terminal (which is not ended,
// so it stays editable) and throws again.
//
// The request ends at once, wherever it is, when `stop` is requested or the
// user closes the result window (ResultView::closing); the latter fails as
// the window_closed text, as a later call on the window would.
//
// A `notice` that is not empty (the candle service's word on the file's
// candles, DownloadedFile::notice) goes into the terminal first, as a
// notice line of its own before the start marker.
void analyze_data(const std::string& csv_file, ProgressView& progress, ChatClient& client,
                  const ConfigRecord& configuration, ResultView& result, std::stop_token stop = {},
                  const std::string& notice = {});

}  // namespace kd
