// Where the candle service is: the origin and authorities this build was
// configured for, or the ones the environment names in their place.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>

#include "net/https_client.h"

namespace kd {

// Where the candle service is and how long to wait for it.
struct CandleService {
  std::string origin;   // scheme, host and port, e.g. "https://localhost:8443"
  std::string ca_file;  // extra PEM authorities to trust besides the system's; may be empty
  long connect_timeout_ms = 10000;
  long silence_timeout_ms = 10000;  // the longest wait for the next data
  // The largest reply accepted, in bytes: room for about ten million
  // candles (a candle takes about 100 bytes of reply), ten times the most a
  // candle service is asked for and a thousand times its default page walk.
  // The reply is read into rows as it arrives and never held whole; the
  // rows take about 80 bytes a candle.
  std::size_t max_reply_bytes = std::size_t{1} << 30;
  // The PEM client certificate presented to the service, and its PEM
  // private key: both empty, or both set. Presented to this service alone.
  std::string client_cert_file = {};
  std::string client_key_file = {};
};

// The service this build was configured for (its origin and extra
// authorities are fixed at build time), with the standard time-outs.
CandleService default_candle_service();

// The environment variables that point the program at another candle
// service, the one that adds authorities to trust for it, and the two that
// name the client certificate and key that it asks for.
inline constexpr const char* CANDLE_SERVICE_URL_VARIABLE = "KLINEDESK_CANDLE_SERVICE_URL";
inline constexpr const char* CANDLE_SERVICE_CA_VARIABLE = "KLINEDESK_CANDLE_SERVICE_CA";
inline constexpr const char* CANDLE_SERVICE_CERT_VARIABLE = "KLINEDESK_CANDLE_SERVICE_CERT";
inline constexpr const char* CANDLE_SERVICE_KEY_VARIABLE = "KLINEDESK_CANDLE_SERVICE_KEY";

// Looks an environment variable up: its value, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The service the program uses: default_candle_service(), with the origin
// and the extra authorities file that `environment` gives in
// CANDLE_SERVICE_URL_VARIABLE and CANDLE_SERVICE_CA_VARIABLE in place of the
// built-in ones (a variable set to "" counts as not set). Both are checked
// here, so that a bad value is told at start-up rather than by a failed run:
// the origin must be an "https://" URL with a host and neither user
// information, query, fragment nor blanks (a path is kept, for a service
// behind a path prefix), and the file must be readable and hold a PEM
// certificate. The client certificate and key come from
// CANDLE_SERVICE_CERT_VARIABLE and CANDLE_SERVICE_KEY_VARIABLE, both or
// neither, checked as check_client_identity() checks them (the key file
// readable by its owner only, and the key that of the certificate). Throws
// std::runtime_error with a message in the current language that begins
// with the variable's name.
CandleService candle_service_from_environment(const EnvironmentLookup& environment = std::getenv);

// The request options of `service`: its time-outs, its extra authorities
// and its client certificate. The caller adds the size limit and the stop.
HttpsOptions candle_service_options(const CandleService& service);

}  // namespace kd
