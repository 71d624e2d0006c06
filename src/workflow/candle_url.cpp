/*
 * Builds the request URL by plain joining; the overload for run parameters only makes the
 * instrument id and hands over to the other.
 */
#include "workflow/candle_url.h"

#include <string_view>

#include "net/https_client.h"
#include "workflow/instrument_id.h"

namespace kd {

std::string candle_url(const CandleService& service, const RunParameters& parameters) {
  return candle_url(service, instrument_id(parameters.id, parameters.suffix), parameters.bar,
                    parameters.limit);
}

std::string candle_url(const CandleService& service, std::string_view instrument,
                       std::string_view bar, std::string_view limit) {
  std::string_view origin = service.origin;
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin) + "/csv/coin?instId=" + percent_encode(instrument) +
         "&bar=" + percent_encode(bar) + "&limit=" + percent_encode(limit);
}

}  // namespace kd
