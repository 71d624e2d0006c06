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
  auto value = [&](const char* name) -> std::string {
    const char* text = environment(name);
    return text == nullptr ? std::string() : std::string(text);
  };
  if (std::string origin = value(CANDLE_SERVICE_URL_VARIABLE); !origin.empty()) {
    if (!is_https_origin(origin)) {
      throw std::runtime_error(
          std::string(CANDLE_SERVICE_URL_VARIABLE) + ": " +
          fill(tr("candle_service_not_https"), without_url_credentials(origin)));
    }
    service.origin = std::move(origin);
  }
  if (std::string ca_file = value(CANDLE_SERVICE_CA_VARIABLE); !ca_file.empty()) {
    try {
      read_certificate_file(ca_file);
    } catch (const NetError& e) {
      throw std::runtime_error(std::string(CANDLE_SERVICE_CA_VARIABLE) + ": " + failure_text(e));
    }
    service.ca_file = std::move(ca_file);
  }
  return service;
}

}  // namespace kd
