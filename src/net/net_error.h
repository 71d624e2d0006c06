// The failure of a request, as the network layer tells it: what went wrong,
// what it concerns (a URL, a file, a library) and the English detail that
// curl or the system gives. The layer itself words it in English (what());
// the desktop words the same failure in the interface language where a user
// action meets it, from the same parts (wording()).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/wording.h"

namespace kd {

// A request that did not complete: the server could not be reached, its
// certificate was not trusted, it fell silent for too long, or the transfer
// broke off. The message names the URL and carries curl's own reason.
class NetError : public std::runtime_error {
 public:
  // What went wrong, for callers that decide whether trying again can help.
  enum class Kind {
    setup,        // the request could not be made (unusable URL or certificate file, ...)
    unreachable,  // the server could not be reached in time
    untrusted,    // the server's certificate was not trusted
    silent,       // the server fell silent for longer than the silence time-out
    broken,       // the transfer broke off (connection reset or closed early, ...)
    stopped,      // the caller asked the request to stop (HttpsOptions::stop)
  };

  // Which sentence tells the failure. Each has a name (sentence_name()),
  // under which the interface's text table words it too.
  enum class Problem {
    told,                      // the message was given whole (see the second constructor)
    cannot_init_curl,          // libcurl's global set-up failed
    cannot_load_library,       // the subject is the library
    cannot_set_up_trust,       // no store for the trusted certificates
    cannot_read_certificates,  // the subject is the file
    no_pem_certificate,        // the subject is the file
    cannot_read_key,           // the subject is the key file, as for the next three
    key_open_to_others,
    no_pem_key,
    key_mismatch,
    cannot_create_request,  // the subject is the URL, as for all that follow
    cannot_prepare_request,
    cannot_prepare_header,  // no subject
    request_stopped,
    no_reply,         // the figure is the silence time-out in seconds
    reply_too_large,  // the figure is the size limit in megabytes
    cannot_reach,
    no_trusted_connection,
    client_certificate_required,  // the server asked for one, and none was given
    client_certificate_refused,   // the server refused the one given
    request_failed,
  };

  // A failure told by its parts: `subject` is what the sentence names,
  // `detail` what follows it after ": " (nothing when empty), `figure` the
  // number that a no_reply or reply_too_large sentence holds. The message
  // never shows the user information of a URL (see without_url_credentials).
  NetError(Problem problem, std::string subject, std::string detail, Kind kind,
           std::string figure = "");

  // A failure whose message is given whole, already worded.
  explicit NetError(const std::string& message, Kind kind = Kind::setup);

  Kind kind() const { return kind_; }
  Problem problem() const { return problem_; }
  const std::string& subject() const { return subject_; }
  const std::string& detail() const { return detail_; }
  const std::string& figure() const { return figure_; }

  // The message as its parts, without the user information of any URL: in
  // English (Wording::english()) it is what(). A failure told whole is
  // literal text.
  Wording wording() const;

  // A copy whose subject and detail (or whole message) have gone through
  // `change`, as a caller that hides a secret in them needs.
  NetError changed(const std::function<std::string(std::string)>& change) const;

 private:
  NetError(Problem problem, std::string subject, std::string detail, Kind kind, std::string figure,
           std::string message);

  Problem problem_;
  std::string subject_;
  std::string detail_;
  std::string figure_;
  Kind kind_;
};

// The name of the sentence of `problem` ("cannot_reach", ...); "" for told.
std::string_view sentence_name(NetError::Problem problem);

}  // namespace kd
