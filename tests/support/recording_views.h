// Recorders of the views a run speaks to (workflow/views.h), for the tests
// of downloads, analyses and whole runs without windows.
#pragma once

#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "workflow/views.h"

namespace kd::test {

// One progress report, as the view received it.
struct Report {
  std::string status;
  std::string detail;
  int percent;
  bool operator==(const Report&) const = default;
};

// Shows a report in a failed expectation, its texts cut to 200 bytes (a
// fault test's message may quote megabytes when it is wrong).
void PrintTo(const Report& report, std::ostream* out);

// Records every report and whether the run closed the window. With
// `refuse_at` set, the report of that percentage throws after it was
// recorded, as a closed progress window does.
class RecordingProgress : public ProgressView {
 public:
  void update(const std::string& status, const std::string& detail, int percent) override;
  void close() override { closed = true; }

  std::vector<Report> reports;
  std::optional<int> refuse_at;
  bool closed = false;
};

// Records what an analysis writes into its result window: every piece and
// line as (text, kind), kind being "piece", "marker", "warning", "notice"
// or "failure"; `editable` is what begin() and end() leave. Stopping
// `closed_by_user` is the user closing the window.
class RecordingResult : public ResultView {
 public:
  void begin() override { editable = true; }
  void piece(const std::string& text) override { lines.emplace_back(text, "piece"); }
  void line(Line kind, const std::string& text) override;
  void end() override { editable = false; }
  std::stop_token closing() const override { return closed_by_user.get_token(); }

  // The streamed pieces, joined.
  std::string answer() const;

  std::vector<std::pair<std::string, std::string>> lines;
  std::stop_source closed_by_user;
  bool editable = false;
};

// Opens result windows that all record into `result`, and records the data
// file of the last one opened.
class RecordingMain : public MainView {
 public:
  std::unique_ptr<ResultView> open_result_window(const std::string& data_file) override;

  RecordingResult result;
  std::optional<std::string> opened_for;
};

}  // namespace kd::test
