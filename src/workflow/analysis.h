// The analysis stage of a run: the CSV file sent to the chat model, the
// answer streamed into the result window.
#pragma once

#include <memory>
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
// `analyze_trend` text, ":\n" and `csv_text`. Throws ChatError when the
// record is not an object or has no MODEL.
ChatRequest analysis_request(const ConfigRecord& configuration, const std::string& csv_text);

// Reads `path` as text with every line end (CRLF or a lone CR) made LF.
std::string read_text_with_lf(const std::string& path);

// The bar's percentage after `pieces` pieces: 40 + pieces / 2, at most 90.
int analysis_percent(std::size_t pieces);

// Sends the CSV file to the model and streams the answer into `result`,
// reporting to `progress` (20, 40, then up to 90 while pieces arrive, 95 at
// the end). An answer cut at the token limit or by the service's content
// filter is kept and followed by a line in the "warning" tag that says so.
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
