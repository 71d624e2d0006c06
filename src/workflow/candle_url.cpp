#include "workflow/candle_url.h"

#include <string_view>

#include "net/https_client.h"
#include "workflow/instrument_id.h"

namespace kd {

std::string candle_url(const CandleService& service, const RunParameters& parameters) {
  std::string_view origin = service.origin;
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin) +
         "/csv/coin?instId=" + percent_encode(instrument_id(parameters.id, parameters.suffix)) +
         "&bar=" + percent_encode(parameters.bar) + "&limit=" + percent_encode(parameters.limit);
}

}  // namespace kd
