/*
 * Turns a problem and its parts into a message, at construction as the English text of what() and
 * later, on demand, as pieces for other sentences. Both come from wording_of, which looks up the
 * sentence's name, joins the parts and takes the credentials out of URLs, so the two tell the same
 * thing. The parts themselves are stored as they were passed in. A failure told whole has only its
 * message, and each method that rebuilds one treats it apart.
 */
#include "net/net_error.h"

#include <utility>

#include "net/wording.h"
#include "shell/strings.h"

namespace kd {

namespace {

// The name of each problem's sentence.
struct Named {
  NetError::Problem problem;
  std::string_view name;
};

// Each name has to match one in the sentence table of wording.cpp, or the bare name stands in the
// English message. The names for no_reply and reply_too_large differ from their enumerators.
constexpr Named SENTENCE_NAMES[] = {
    {NetError::Problem::cannot_init_curl, "cannot_init_curl"},
    {NetError::Problem::cannot_load_library, "cannot_load_library"},
    {NetError::Problem::cannot_set_up_trust, "cannot_set_up_trust"},
    {NetError::Problem::cannot_read_certificates, "cannot_read_certificates"},
    {NetError::Problem::no_pem_certificate, "no_pem_certificate"},
    {NetError::Problem::cannot_read_key, "cannot_read_key"},
    {NetError::Problem::key_open_to_others, "key_open_to_others"},
    {NetError::Problem::no_pem_key, "no_pem_key"},
    {NetError::Problem::key_mismatch, "key_mismatch"},
    {NetError::Problem::cannot_create_request, "cannot_create_request"},
    {NetError::Problem::cannot_prepare_request, "cannot_prepare_request"},
    {NetError::Problem::cannot_prepare_header, "cannot_prepare_header"},
    {NetError::Problem::request_stopped, "request_stopped"},
    {NetError::Problem::no_reply, "no_reply_from"},
    {NetError::Problem::reply_too_large, "reply_larger_than"},
    {NetError::Problem::cannot_reach, "cannot_reach"},
    {NetError::Problem::no_trusted_connection, "no_trusted_connection"},
    {NetError::Problem::client_certificate_required, "client_certificate_required"},
    {NetError::Problem::client_certificate_refused, "client_certificate_refused"},
    {NetError::Problem::request_failed, "request_failed"},
};

// The second sentence of a no_reply failure, with its figure.
constexpr std::string_view NOTHING_ARRIVED = "nothing_arrived";

Wording wording_of(NetError::Problem problem, const std::string& subject, const std::string& detail,
                   const std::string& figure) {
  const std::string_view name = sentence_name(problem);
  Wording wording;
  switch (problem) {
    case NetError::Problem::no_reply:
      wording = Wording::sentence(name, subject).then(": ").then_sentence(NOTHING_ARRIVED, figure);
      break;
    case NetError::Problem::reply_too_large:
      // Here the figure fills the sentence, so the subject follows as literal text: figure 8 gives
      // "the reply is larger than 8 MB: " and then the subject.
      wording = Wording::sentence(name, figure).then(": " + subject);
      break;
    default:
      wording = Wording::sentence(name, subject);
      break;
  }
  if (!detail.empty()) wording.then(": " + detail);
  // Runs last, so that the subject, the figure and the detail all pass through the filter.
  return wording.changed(without_url_credentials);
}

}  // namespace

std::string_view sentence_name(NetError::Problem problem) {
  for (const Named& s : SENTENCE_NAMES) {
    if (s.problem == problem) return s.name;
  }
  return "";
}

// The parts are copied rather than moved into the call, because wording_of reads them in the same
// argument list and the order of evaluation there is not fixed.
NetError::NetError(Problem problem, std::string subject, std::string detail, Kind kind,
                   std::string figure)
    : NetError(problem, subject, detail, kind, figure,
               wording_of(problem, subject, detail, figure).english()) {}

// The message is filtered here because the private constructor stores it as it comes.
NetError::NetError(const std::string& message, Kind kind)
    : NetError(Problem::told, "", "", kind, "", without_url_credentials(message)) {}

NetError::NetError(Problem problem, std::string subject, std::string detail, Kind kind,
                   std::string figure, std::string message)
    : std::runtime_error(message),
      problem_(problem),
      subject_(std::move(subject)),
      detail_(std::move(detail)),
      figure_(std::move(figure)),
      kind_(kind) {}

Wording NetError::wording() const {
  if (problem_ == Problem::told) return Wording::literal(what());
  return wording_of(problem_, subject_, detail_, figure_);
}

// Goes through the constructors again, so what() is worded anew from the changed parts. The figure
// and the kind are carried over without passing through the change.
NetError NetError::changed(const std::function<std::string(std::string)>& change) const {
  if (problem_ == Problem::told) return NetError(change(what()), kind_);
  return NetError(problem_, change(subject_), change(detail_), kind_, figure_);
}

}  // namespace kd
