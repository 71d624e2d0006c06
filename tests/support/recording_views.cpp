/*
 * Records what the code under test reports to its views, so that tests can inspect it afterwards.
 * Progress reports and result lines are appended in order of arrival, and result windows opened by
 * the main view all feed one shared result.
 */
#include "support/recording_views.h"

#include <stdexcept>

namespace kd::test {

// Cuts both texts to 200 characters, so that a failed assertion stays readable.
void PrintTo(const Report& report, std::ostream* out) {
  *out << "(" << report.status.substr(0, 200) << ", " << report.detail.substr(0, 200) << ", "
       << report.percent << ")";
}

void RecordingProgress::update(const std::string& status, const std::string& detail, int percent) {
  // Stored before the throw, so the refused report is in the list as well.
  reports.push_back({status, detail, percent});
  if (refuse_at && percent == *refuse_at) throw std::runtime_error("the progress window is gone");
}

void RecordingResult::line(Line kind, const std::string& text) {
  const char* name = kind == Line::marker    ? "marker"
                     : kind == Line::warning ? "warning"
                     : kind == Line::notice  ? "notice"
                                             : "failure";
  lines.emplace_back(text, name);
}

std::string RecordingResult::answer() const {
  std::string text;
  for (const auto& [piece, kind] : lines) {
    // line() stores other kinds, so markers, warnings, notices and failures stay out of the
    // answer.
    if (kind == "piece") text += piece;
  }
  return text;
}

std::unique_ptr<ResultView> RecordingMain::open_result_window(const std::string& data_file) {
  // Each window the run opens records into the one result.
  struct Forwarding : ResultView {
    explicit Forwarding(RecordingResult& to) : to(to) {}
    void begin() override { to.begin(); }
    void piece(const std::string& text) override { to.piece(text); }
    void line(Line kind, const std::string& text) override { to.line(kind, text); }
    void end() override { to.end(); }
    std::stop_token closing() const override { return to.closing(); }
    RecordingResult& to;
  };
  opened_for = data_file;
  // The window holds a reference to `result`, so this object must outlive it.
  return std::make_unique<Forwarding>(result);
}

}  // namespace kd::test
