/*
 * Settles which candle service the program talks to: the built-in settings come first, and each
 * value from the environment is laid over them once it has passed its check. The first check that
 * fails ends the reading with an exception, so a caller never gets a half-applied mix. The
 * finished settings are later turned into the options of a request.
 */
#include "workflow/candle_service_settings.h"

#include <stdexcept>
#include <utility>

#include "net/https_client.h"
#include "net/https_origin.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "workflow/failure_text.h"

namespace kd {

CandleService default_candle_service() {
  CandleService service;
  service.origin = KLINEDESK_CANDLE_SERVICE_URL;
  service.ca_file = KLINEDESK_CANDLE_SERVICE_CA;
  return service;
}

CandleService candle_service_from_environment(const EnvironmentLookup& environment) {
  CandleService service = default_candle_service();
  // A variable that is unset and one set to "" both come back empty, so the tests below need only
  // empty().
  auto value = [&](const char* name) -> std::string {
    const char* text = environment(name);
    return text == nullptr ? std::string() : std::string(text);
  };
  if (std::string origin = value(CANDLE_SERVICE_URL_VARIABLE); !origin.empty()) {
    if (!is_https_origin(origin)) {
      // The refused text may carry a user name and password, which the message must not repeat.
      throw std::runtime_error(
          std::string(CANDLE_SERVICE_URL_VARIABLE) + ": " +
          fill(tr("candle_service_not_https"), without_url_credentials(origin)));
    }
    service.origin = std::move(origin);
  }
  if (std::string ca_file = value(CANDLE_SERVICE_CA_VARIABLE); !ca_file.empty()) {
    try {
      // Only its exception matters here: the settings keep the path, not the contents.
      read_certificate_file(ca_file);
    } catch (const NetError& e) {
      throw std::runtime_error(std::string(CANDLE_SERVICE_CA_VARIABLE) + ": " + failure_text(e));
    }
    service.ca_file = std::move(ca_file);
  }
  std::string cert_file = value(CANDLE_SERVICE_CERT_VARIABLE);
  std::string key_file = value(CANDLE_SERVICE_KEY_VARIABLE);
  // True when exactly one of the two is set. With only the certificate given, `missing` is the
  // key's variable, and the message begins with that one because it is what the user has to add.
  if (cert_file.empty() != key_file.empty()) {
    const char* given =
        cert_file.empty() ? CANDLE_SERVICE_KEY_VARIABLE : CANDLE_SERVICE_CERT_VARIABLE;
    const char* missing =
        cert_file.empty() ? CANDLE_SERVICE_CERT_VARIABLE : CANDLE_SERVICE_KEY_VARIABLE;
    throw std::runtime_error(std::string(missing) + ": " +
                             fill(fill(tr("client_pair_incomplete"), given), missing));
  }
  if (!cert_file.empty()) {
    try {
      check_client_identity(cert_file, key_file);
    } catch (const NetError& e) {
      // One check covers both files, so the kind of problem decides which variable the message
      // names: a mismatched pair counts against the key, and a problem not listed here against the
      // certificate.
      const bool about_key = e.problem() == NetError::Problem::cannot_read_key ||
                             e.problem() == NetError::Problem::key_open_to_others ||
                             e.problem() == NetError::Problem::no_pem_key ||
                             e.problem() == NetError::Problem::key_mismatch;
      throw std::runtime_error(
          std::string(about_key ? CANDLE_SERVICE_KEY_VARIABLE : CANDLE_SERVICE_CERT_VARIABLE) +
          ": " + failure_text(e));
    }
    service.client_cert_file = std::move(cert_file);
    service.client_key_file = std::move(key_file);
  }
  return service;
}

HttpsOptions candle_service_options(const CandleService& service) {
  HttpsOptions options;
  options.connect_timeout_ms = service.connect_timeout_ms;
  options.silence_timeout_ms = service.silence_timeout_ms;
  options.extra_ca_file = service.ca_file;
  options.client_cert_file = service.client_cert_file;
  options.client_key_file = service.client_key_file;
  return options;
}

}  // namespace kd
