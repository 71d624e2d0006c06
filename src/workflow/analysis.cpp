#include "workflow/analysis.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "net/https_client.h"
#include "shell/files.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "workflow/console.h"
#include "workflow/digest.h"
#include "workflow/failure_text.h"

namespace kd {
namespace {

// What the messages' framing may take, in tokens (see shortened_request).
constexpr std::size_t FRAMING_TOKENS = 100;

// The user message up to the file: the instruction naming the file when its
// name is given, and the digest with an empty line after it when there is
// one.
std::string opening(const std::string& digest, std::string_view file_name) {
  std::string text = tr("analyze_trend");
  if (!file_name.empty()) text += concat({" (", file_name, ")"});
  text += ":\n";
  if (!digest.empty()) text += digest + "\n";
  return text;
}

// The records of a CSV text, each with its line end: a line feed inside a
// double-quoted field does not end one. Records holding only blanks are
// left out.
std::vector<std::string_view> csv_records(std::string_view text) {
  std::vector<std::string_view> records;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      if (text[i] == '"') quoted = !quoted;
      if (text[i] != '\n' || quoted) continue;
    }
    const std::size_t end = i < text.size() ? i + 1 : i;
    const std::string_view record = text.substr(start, end - start);
    if (!trim(record).empty()) records.push_back(record);
    start = end;
  }
  return records;
}

// The base name of `path`.
std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ChatSettings chat_settings(const ConfigRecord& configuration) {
  if (!configuration.is_object()) throw ChatError(tr("config_not_object"));
  const auto text = [&configuration](const char* name) {
    const auto it = configuration.find(name);
    if (it == configuration.end()) {
      throw ChatError(fill(tr("config_lacks"), name));
    }
    if (!it->is_string()) {
      throw ChatError(fill(tr("config_not_text"), name));
    }
    return it->get<std::string>();
  };
  ChatSettings settings;
  // Members are looked up in this order, so a record lacking both is reported for API_KEY alone.
  settings.api_key = text("API_KEY");
  settings.base_url = text("BASE_URL");
  return settings;
}

ChatRequest analysis_request(const ConfigRecord& configuration, const std::string& csv_text,
                             const std::string& digest, std::string_view file_name) {
  if (!configuration.is_object()) throw ChatError(tr("config_not_object"));
  auto model = configuration.find("MODEL");
  if (model == configuration.end()) {
    throw ChatError(tr("config_no_model"));
  }
  ChatRequest request;
  request.model = nlohmann::json(*model);
  if (auto prompt = configuration.find("SYSTEM_PROMPT"); prompt != configuration.end()) {
    request.system_prompt = nlohmann::json(*prompt);
  }
  request.user_message = opening(digest, file_name) + csv_text;
  return request;
}

bool sends_digest(const ConfigRecord& configuration) {
  if (!configuration.is_object()) return false;
  const auto it = configuration.find("SEND_DIGEST");
  // The type is tested before get, which throws on a value that is not a boolean. The text "true"
  // or the number 1 therefore counts as off.
  return it != configuration.end() && it->is_boolean() && it->get<bool>();
}

ShortenedRequest shortened_request(const ChatRequest& refused, const std::string& csv_text,
                                   const std::string& digest,
                                   std::optional<std::size_t> limit_tokens,
                                   std::string_view file_name) {
  const std::size_t prompt_bytes = refused.system_prompt ? refused.system_prompt->dump().size() : 0;
  std::size_t budget = 0;
  if (!limit_tokens) {
    budget = (prompt_bytes + refused.user_message.size()) / 2;
  } else if (*limit_tokens > MAX_ANSWER_TOKENS + FRAMING_TOKENS) {
    budget = (*limit_tokens - MAX_ANSWER_TOKENS - FRAMING_TOKENS) * 3 / 2;
  }

  const std::vector<std::string_view> records = csv_records(csv_text);
  ShortenedRequest shortened;
  shortened.request = refused;
  std::string& message = shortened.request.user_message;
  message = opening(digest, file_name);
  if (records.empty()) return shortened;
  const std::string_view header = records.front();
  const std::span<const std::string_view> rows = std::span(records).subspan(1);
  shortened.rows_total = rows.size();
  // A run writes its file newest first; a file the other way round gives
  // its last rows.
  const auto time_of = [](std::string_view row) { return row.substr(0, row.find(',')); };
  const bool oldest_first = rows.size() > 1 && time_of(rows.front()) < time_of(rows.back());
  std::size_t used = prompt_bytes + message.size() + header.size();
  std::size_t taken = 0;
  for (; taken < rows.size(); ++taken) {
    const std::string_view row = oldest_first ? rows[rows.size() - 1 - taken] : rows[taken];
    if (used + row.size() > budget) break;
    used += row.size();
  }
  shortened.rows_sent = taken;
  message += header;
  const std::size_t first = oldest_first ? rows.size() - taken : 0;
  for (std::size_t i = first; i < first + taken; ++i) message += rows[i];
  if (!message.ends_with('\n')) message += '\n';
  return shortened;
}

std::string read_text_with_lf(const std::string& path) {
  const std::string raw = read_file(path);
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      // The LF of a CRLF pair is skipped because its CR has already produced one: "a\r\nb\rc"
      // becomes "a\nb\nc".
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

int analysis_percent(std::size_t pieces) {
  // The division drops the remainder: 1 piece gives 40, 2 give 41, and from 100 on it stays at 90,
  // below the 95 set when the answer is complete.
  return static_cast<int>(std::min<std::size_t>(40 + pieces / 2, 90));
}

void analyze_data(const std::string& csv_file, ProgressView& progress, ChatClient& client,
                  const ConfigRecord& configuration, ResultView& result, std::stop_token stop,
                  const std::string& notice) {
  print_step(Step::analyze, tr("analyze_title"));
  progress.update(tr("analyze_title"), tr("reading_data_file"), 20);
  try {
    const std::string csv_text = read_text_with_lf(csv_file);
    progress.update(tr("analyze_title"), tr("sending_to_ai"), 40);
    result.begin();
    if (!notice.empty()) result.line(Line::notice, fill(tr("service_notice"), notice) + "\n\n");
    result.line(Line::marker, ">>> " + tr("analysis_start") + "\n\n");
    // The model is looked up as the request is built, after the start line.
    const std::string_view file_name = base_name(csv_file);
    std::string digest = sends_digest(configuration) ? candle_digest(csv_text, file_name) : "";
    ChatRequest request = analysis_request(configuration, csv_text, digest, file_name);

    // The stream stops with the run or with the result window, whichever
    // comes first: no more of the answer is received (or paid for) once
    // nobody can see it.
    std::stop_source stream_stop;
    const std::stop_token window_closing = result.closing();
    const auto end_stream = [&stream_stop] { stream_stop.request_stop(); };
    const std::stop_callback on_run_stop(stop, end_stream);
    const std::stop_callback on_window_closing(window_closing, end_stream);

    std::size_t pieces = 0;
    std::size_t answer_bytes = 0;
    bool too_long = false;
    const auto send = [&](const ChatRequest& sent) {
      try {
        return client.stream(
            sent,
            [&](const std::string& piece) {
              if (too_long) return;
              if (piece.size() > MAX_ANSWER_BYTES - answer_bytes) {
                // The answer stops here: what fits is kept, and the request
                // ends.
                too_long = true;
                stream_stop.request_stop();
                const std::size_t room = whole_characters(piece, MAX_ANSWER_BYTES - answer_bytes);
                if (room == 0) return;
                result.piece(piece.substr(0, room));
                answer_bytes += room;
                return;
              }
              answer_bytes += piece.size();
              result.piece(piece);
              ++pieces;
              progress.update(tr("analyzing"), tr("receiving_ai_response"),
                              analysis_percent(pieces));
            },
            stream_stop.get_token());
      } catch (const NetError& error) {
        if (error.kind() == NetError::Kind::stopped && window_closing.stop_requested()) {
          throw std::runtime_error(fill(tr("window_closed"), tr("analyze_title")));
        }
        if (error.kind() == NetError::Kind::stopped && too_long && !stop.stop_requested()) {
          return ChatOutcome{};
        }
        throw;
      }
    };
    ChatOutcome outcome;
    try {
      outcome = send(request);
    } catch (const RequestTooLong& refusal) {
      // A refusal comes before any of the answer: the file goes once more
      // as its digest and its newest rows.
      if (digest.empty()) digest = candle_digest(csv_text, file_name);
      const ShortenedRequest shorter =
          shortened_request(request, csv_text, digest, refusal.limit_tokens(), file_name);
      // Every row again would be refused again: the refusal is the answer.
      if (shorter.whole_file()) throw;
      const std::string warning = digest.empty() ? "file_too_long_rows" : "file_too_long";
      result.line(Line::warning, fill(fill(tr(warning), std::to_string(shorter.rows_sent)),
                                      std::to_string(shorter.rows_total)) +
                                     "\n\n");
      outcome = send(shorter.request);
    }

    // An answer cut short is kept, with a line that says so.
    if (too_long) {
      result.line(Line::warning,
                  concat({"\n", fill(tr("answer_too_long"), std::to_string(MAX_ANSWER_BYTES >> 20)),
                          "\n"}));
    } else if (outcome.finish_reason == "length") {
      result.line(Line::warning, concat({"\n", tr("answer_cut_length"), "\n"}));
    } else if (outcome.finish_reason == "content_filter") {
      result.line(Line::warning, concat({"\n", tr("answer_cut_filter"), "\n"}));
    }
    progress.update(tr("analysis_complete"), tr("generating_report"), 95);
    result.line(Line::marker, "\n>>> " + tr("analysis_complete") + " <<<\n");
    result.end();
  } catch (const std::exception& error) {
    const std::string message = failure_text(error);
    const std::string line = fill(tr("analysis_error"), message);
    // Both windows may be gone already; the failure itself is what counts.
    report_quietly([&] { progress.update(line, message, 0); });
    report_quietly([&] { result.line(Line::failure, "\n!!! " + line + " !!!\n"); });
    throw;
  }
}

}  // namespace kd
