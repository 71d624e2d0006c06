#include "workflow/analysis.h"

#include <algorithm>
#include <stdexcept>

#include "net/https_client.h"
#include "shell/files.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "workflow/console.h"

namespace kd {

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
  settings.api_key = text("API_KEY");
  settings.base_url = text("BASE_URL");
  return settings;
}

ChatRequest analysis_request(const ConfigRecord& configuration, const std::string& csv_text) {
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
  request.user_message = tr("analyze_trend") + ":\n" + csv_text;
  return request;
}

std::string read_text_with_lf(const std::string& path) {
  const std::string raw = read_file(path);
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

int analysis_percent(std::size_t pieces) {
  return static_cast<int>(std::min<std::size_t>(40 + pieces / 2, 90));
}

std::string analyze_data(const std::string& csv_file, ProgressSink& progress, ChatClient& client,
                         const ConfigRecord& configuration, ResultView& result,
                         std::stop_token stop) {
  print_step(Step::analyze, tr("analyze_title"));
  progress.update(tr("analyze_title"), tr("reading_data_file"), 20);
  try {
    const std::string csv_text = read_text_with_lf(csv_file);
    progress.update(tr("analyze_title"), tr("sending_to_ai"), 40);
    result.set_editable(true);
    result.append(">>> " + tr("analysis_start") + "\n\n", "system");
    // The model is looked up as the request is built, after the start line.
    ChatRequest request = analysis_request(configuration, csv_text);

    // The stream stops with the run or with the result window, whichever
    // comes first: no more of the answer is received (or paid for) once
    // nobody can see it.
    std::stop_source stream_stop;
    const std::stop_token window_closing = result.closing();
    const auto end_stream = [&stream_stop] { stream_stop.request_stop(); };
    const std::stop_callback on_run_stop(stop, end_stream);
    const std::stop_callback on_window_closing(window_closing, end_stream);

    std::string answer;
    std::size_t pieces = 0;
    ChatOutcome outcome;
    try {
      outcome = client.stream(
          request,
          [&](const std::string& piece) {
            answer += piece;
            result.append_stream_content(piece);
            ++pieces;
            progress.update(tr("analyzing"), tr("receiving_ai_response"), analysis_percent(pieces));
          },
          stream_stop.get_token());
    } catch (const NetError& error) {
      if (error.kind() == NetError::Kind::stopped && window_closing.stop_requested()) {
        throw std::runtime_error(fill(tr("window_closed"), tr("analyze_title")));
      }
      throw;
    }

    // An answer the service cut short is kept, with a line that says so.
    if (outcome.finish_reason == "length") {
      result.append(concat({"\n", tr("answer_cut_length"), "\n"}), "warning");
    } else if (outcome.finish_reason == "content_filter") {
      result.append(concat({"\n", tr("answer_cut_filter"), "\n"}), "warning");
    }
    progress.update(tr("analysis_complete"), tr("generating_report"), 95);
    result.append("\n>>> " + tr("analysis_complete") + " <<<\n", "system");
    result.set_editable(false);
    return answer;
  } catch (const std::exception& error) {
    const std::string message = error.what();
    const std::string line = fill(tr("analysis_error"), message);
    // Both windows may be gone already; the failure itself is what counts.
    try {
      progress.update(line, message, 0);
    } catch (const std::exception&) {
    }
    try {
      result.append("\n!!! " + line + " !!!\n", "alert");
    } catch (const std::exception&) {
    }
    throw;
  }
}

}  // namespace kd
