#include "candles/candle_generator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

namespace kd::candles {
namespace {

constexpr std::int64_t MINUTE = 60'000;
constexpr std::int64_t HOUR = 60 * MINUTE;
constexpr std::int64_t DAY = 24 * HOUR;
constexpr std::int64_t WEEK = 7 * DAY;
// 1970-01-05, the first Monday after the epoch.
constexpr std::int64_t FIRST_MONDAY = 4 * DAY;
// 365.2425 days / 12.
constexpr std::int64_t MEAN_MONTH = 2'629'746'000;

constexpr std::array<Interval, 13> INTERVALS = {{
    {"1m", Calendar::fixed, MINUTE},
    {"3m", Calendar::fixed, 3 * MINUTE},
    {"5m", Calendar::fixed, 5 * MINUTE},
    {"15m", Calendar::fixed, 15 * MINUTE},
    {"30m", Calendar::fixed, 30 * MINUTE},
    {"1H", Calendar::fixed, HOUR},
    {"2H", Calendar::fixed, 2 * HOUR},
    {"4H", Calendar::fixed, 4 * HOUR},
    {"6H", Calendar::fixed, 6 * HOUR},
    {"12H", Calendar::fixed, 12 * HOUR},
    {"1D", Calendar::fixed, DAY},
    {"1W", Calendar::week, WEEK},
    {"1M", Calendar::month, MEAN_MONTH},
}};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// splitmix64 finaliser: a cheap, well-spread 64-bit hash.
constexpr std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint64_t mix(std::uint64_t seed, std::int64_t value) {
  return mix(seed ^ mix(static_cast<std::uint64_t>(value)));
}

std::uint64_t hash_text(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return mix(h);
}

// Uniform in [0, 1).
double unit(std::uint64_t h) {
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

// Uniform with mean 0 and variance 1.
double centered(std::uint64_t h) {
  return (2.0 * unit(h) - 1.0) * std::sqrt(3.0);
}

std::int64_t to_units(double value) {
  return static_cast<std::int64_t>(std::llround(value));
}

double power_of_ten(int exponent) {
  return std::pow(10.0, exponent);
}

// What a base currency trades like: its usual price in USDT, daily
// volatility (standard deviation of the log return), daily turnover in USDT
// and the number of decimals of its price.
struct Profile {
  double level;
  double daily_volatility;
  double daily_turnover;
  int price_decimals;
};

struct KnownBase {
  std::string_view base;
  Profile profile;
};

constexpr KnownBase KNOWN_BASES[] = {
    {"BTC", {60000.0, 0.025, 6.0e8, 1}},   {"ETH", {3100.0, 0.036, 3.0e8, 2}},
    {"SOL", {145.0, 0.050, 1.2e8, 2}},     {"BNB", {580.0, 0.030, 2.0e7, 1}},
    {"XRP", {0.55, 0.045, 8.0e7, 4}},      {"DOGE", {0.15, 0.055, 6.0e7, 5}},
    {"ADA", {0.45, 0.048, 2.0e7, 4}},      {"TRX", {0.12, 0.030, 1.0e7, 5}},
    {"TON", {5.6, 0.050, 2.0e7, 3}},       {"AVAX", {30.0, 0.055, 2.0e7, 2}},
    {"LINK", {15.0, 0.050, 2.0e7, 3}},     {"DOT", {6.5, 0.048, 1.5e7, 3}},
    {"LTC", {80.0, 0.040, 1.5e7, 2}},      {"BCH", {400.0, 0.045, 1.5e7, 1}},
    {"SHIB", {0.000022, 0.055, 1.5e7, 9}}, {"PEPE", {0.0000105, 0.075, 3.0e7, 10}},
    {"USDC", {1.0, 0.0006, 5.0e7, 4}},
};

// Known bases use their table entry; any other base gets a level between 0.1
// and 100 USDT (three significant digits), a volatility and a turnover, all
// drawn from its name so they never change.
Profile profile_of(std::string_view base) {
  for (const KnownBase& known : KNOWN_BASES) {
    if (known.base == base) return known.profile;
  }
  const std::uint64_t h = hash_text(base);
  double level = power_of_ten(-1) * std::pow(1000.0, unit(mix(h, 1)));
  const int magnitude = static_cast<int>(std::floor(std::log10(level)));
  const double step = power_of_ten(magnitude - 2);
  level = std::round(level / step) * step;
  return Profile{
      .level = level,
      .daily_volatility = 0.04 + 0.04 * unit(mix(h, 2)),
      .daily_turnover = std::pow(10.0, 5.5 + 1.5 * unit(mix(h, 3))),
      .price_decimals = std::clamp(5 - magnitude, 0, 10),
  };
}

double length_in_days(const Interval& interval) {
  return static_cast<double>(interval.length_ms) / static_cast<double>(DAY);
}

// The close of every candle of one base and interval: level * exp(w), where w
// is a sum of octaves of linearly interpolated seeded noise whose amplitude
// grows with the square root of the octave's span. That gives increments whose
// variance grows about linearly with the lag, like a random walk, while any
// candle is computed on its own. Octaves stop once the spread of w reaches
// 60 % of the bound, and a soft tanh bound keeps the price within
// exp(+-bound) of its level.
class PricePath {
 public:
  PricePath(std::uint64_t seed, const Profile& profile, const Interval& interval)
      : level_(profile.level), bound_(std::clamp(profile.daily_volatility * 20.0, 0.01, 0.7)) {
    // Each octave adds about 6 * step^2 to the variance of a one-candle move,
    // so a candle moves by about the daily volatility scaled to its length.
    const double step =
        profile.daily_volatility * std::sqrt(length_in_days(interval)) / std::sqrt(6.0);
    const double target = 0.6 * bound_;
    double variance = 0.0;
    for (int j = 0; j < 40; ++j) {
      const std::int64_t span = std::int64_t{1} << j;
      const double amplitude = step * std::sqrt(static_cast<double>(span));
      if (j > 0 && variance + amplitude * amplitude > target * target) break;
      variance += amplitude * amplitude;
      octaves_.push_back(Octave{
          .span = span,
          .phase = static_cast<std::int64_t>(mix(seed, 2 * j) % static_cast<std::uint64_t>(span)),
          .amplitude = amplitude,
          .seed = mix(seed, 2 * j + 1),
      });
    }
  }

  double price(std::int64_t index) const {
    double w = 0.0;
    for (const Octave& octave : octaves_) {
      const std::int64_t shifted = index + octave.phase;
      const std::int64_t cell = floor_div(shifted, octave.span);
      const double t =
          static_cast<double>(shifted - cell * octave.span) / static_cast<double>(octave.span);
      const double a = centered(mix(octave.seed, cell));
      const double b = centered(mix(octave.seed, cell + 1));
      w += octave.amplitude * (a + (b - a) * t);
    }
    return level_ * std::exp(bound_ * std::tanh(w / bound_));
  }

 private:
  struct Octave {
    std::int64_t span;
    std::int64_t phase;
    double amplitude;
    std::uint64_t seed;
  };
  double level_;
  double bound_;
  std::vector<Octave> octaves_;
};

// Writes `units` / 10^decimals with exactly `decimals` digits after the point
// into `out`, replacing what it held (its room is kept for the next number).
void fixed_point(std::int64_t units, int decimals, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, units).ptr;
  const std::string_view text(digits, static_cast<std::size_t>(end - digits));
  out.clear();
  if (decimals == 0) {
    out += text;
    return;
  }
  const auto places = static_cast<std::size_t>(decimals);
  if (text.size() <= places) {
    out += "0.";
    out.append(places - text.size(), '0');
    out += text;
  } else {
    out += text.substr(0, text.size() - places);
    out += '.';
    out += text.substr(text.size() - places);
  }
}

}  // namespace

std::optional<Instrument> parse_instrument(std::string_view id) {
  Market market = Market::spot;
  std::string_view base = id;
  if (base.ends_with("-USDT-SWAP")) {
    market = Market::swap;
    base.remove_suffix(10);
  } else if (base.ends_with("-USDT")) {
    base.remove_suffix(5);
  } else {
    return std::nullopt;
  }
  if (base.empty() || base.size() > 15 || base == "USDT") return std::nullopt;
  const bool plain = std::all_of(base.begin(), base.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (!plain) return std::nullopt;
  return Instrument{std::string(id), std::string(base), market};
}

std::span<const Interval> intervals() {
  return INTERVALS;
}

const Interval* find_interval(std::string_view name) {
  for (const Interval& interval : INTERVALS) {
    if (interval.name == name) return &interval;
  }
  return nullptr;
}

std::int64_t candle_index(const Interval& interval, std::int64_t time_ms) {
  switch (interval.calendar) {
    case Calendar::fixed:
      return floor_div(time_ms, interval.length_ms);
    case Calendar::week:
      return floor_div(time_ms - FIRST_MONDAY, WEEK);
    case Calendar::month: {
      using namespace std::chrono;
      const year_month_day date{sys_days{days{floor_div(time_ms, DAY)}}};
      return (static_cast<int>(date.year()) - 1970) * std::int64_t{12} +
             static_cast<unsigned>(date.month()) - 1;
    }
  }
  return 0;
}

std::int64_t candle_start(const Interval& interval, std::int64_t index) {
  switch (interval.calendar) {
    case Calendar::fixed:
      return index * interval.length_ms;
    case Calendar::week:
      return FIRST_MONDAY + index * WEEK;
    case Calendar::month: {
      using namespace std::chrono;
      const std::int64_t years = floor_div(index, 12);
      const auto month_of_year = static_cast<unsigned>(index - years * 12 + 1);
      const sys_days first = year{static_cast<int>(1970 + years)} / month{month_of_year} / day{1};
      return first.time_since_epoch().count() * DAY;
    }
  }
  return 0;
}

std::vector<Candle> generate_candles(const Instrument& instrument, const Interval& interval,
                                     std::size_t count, std::int64_t now_ms) {
  std::vector<Candle> out;
  for_each_candle(instrument, interval, count, now_ms,
                  [&out](const Candle& candle) { out.push_back(candle); });
  return out;
}

std::size_t for_each_candle(const Instrument& instrument, const Interval& interval,
                            std::size_t count, std::int64_t now_ms,
                            const std::function<void(const Candle&)>& each) {
  const std::int64_t newest = candle_index(interval, now_ms);
  if (count == 0 || newest < 0) return 0;
  const auto wanted = static_cast<std::int64_t>(
      std::min<std::size_t>(count, std::numeric_limits<std::int64_t>::max() / 2));
  const std::int64_t oldest = std::max<std::int64_t>(0, newest - wanted + 1);

  const Profile profile = profile_of(instrument.base);
  // Spot and swap of one base share the walk; the swap adds a small basis.
  const PricePath path(mix(hash_text(instrument.base), hash_text(interval.name)), profile,
                       interval);
  const std::uint64_t seed = mix(hash_text(instrument.id), hash_text(interval.name));
  const double candle_volatility = profile.daily_volatility * std::sqrt(length_in_days(interval));
  const double price_scale = power_of_ten(profile.price_decimals);
  const int volume_decimals =
      std::clamp(4 + static_cast<int>(std::lround(std::log10(profile.level))), 0, 8);
  const double volume_scale = power_of_ten(volume_decimals);
  const double usual_volume = profile.daily_turnover / profile.level * length_in_days(interval);
  constexpr int TURNOVER_DECIMALS = 4;
  const double turnover_scale = power_of_ten(TURNOVER_DECIMALS);

  // Closes in price ticks from candle oldest - 1 (the open of the oldest) on.
  std::vector<std::int64_t> closes(static_cast<std::size_t>(newest - oldest + 2));
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const std::int64_t index = oldest - 1 + static_cast<std::int64_t>(i);
    double price = path.price(index);
    if (instrument.market == Market::swap) price *= 1.0 + 0.0004 * centered(mix(seed, -index));
    closes[i] = std::max<std::int64_t>(1, to_units(price * price_scale));
  }

  Candle candle;
  for (std::int64_t index = newest; index >= oldest; --index) {
    const auto i = static_cast<std::size_t>(index - oldest + 1);
    const std::int64_t open = closes[i - 1];
    const std::int64_t close = closes[i];
    const std::uint64_t h = mix(seed, index);

    // Wicks: exponentially distributed, capped so a low stays positive.
    const double up = std::min(0.45, 0.4 * candle_volatility * -std::log1p(-unit(mix(h, 1))));
    const double down = std::min(0.45, 0.4 * candle_volatility * -std::log1p(-unit(mix(h, 2))));
    const std::int64_t top = std::max(open, close);
    const std::int64_t bottom = std::min(open, close);
    const std::int64_t high = std::max(top, to_units(static_cast<double>(top) * (1.0 + up)));
    const std::int64_t low =
        std::clamp<std::int64_t>(to_units(static_cast<double>(bottom) * (1.0 - down)), 1, bottom);

    // Volume: noisy around the usual amount, larger when the price moves more.
    const double move = std::abs(std::log(static_cast<double>(close) / static_cast<double>(open)));
    const double volume =
        usual_volume * std::exp(0.4 * centered(mix(h, 3))) * (0.5 + 0.6 * move / candle_volatility);
    const std::int64_t volume_units = std::max<std::int64_t>(1, to_units(volume * volume_scale));
    // The average traded price lies inside the candle's range.
    const double average_price = (static_cast<double>(low) +
                                  static_cast<double>(high - low) * (0.3 + 0.4 * unit(mix(h, 4)))) /
                                 price_scale;
    const double turnover = static_cast<double>(volume_units) / volume_scale * average_price;

    candle.start_ms = candle_start(interval, index);
    fixed_point(open, profile.price_decimals, candle.open);
    fixed_point(high, profile.price_decimals, candle.high);
    fixed_point(low, profile.price_decimals, candle.low);
    fixed_point(close, profile.price_decimals, candle.close);
    fixed_point(volume_units, volume_decimals, candle.volume);
    candle.volume_base = candle.volume;
    fixed_point(to_units(turnover * turnover_scale), TURNOVER_DECIMALS, candle.turnover);
    candle.closed = index != newest;
    each(candle);
  }
  return closes.size() - 1;
}

}  // namespace kd::candles
