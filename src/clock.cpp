/*
 * Gives the basic time arithmetic for cycle samples: a sample's length, a report's earliest start
 * across tiles, the widest entry offset from a shared base, and a conversion to milliseconds. All
 * cycle values are 32-bit counters, so differences are taken with unsigned wraparound, and origins
 * are read relative to a reference start.
 */
#include <norq_profile/clock.hpp>
#include <norq_profile/names.hpp>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace norq_profile {

std::string_view kind_name(const CycleSample& sample) { return step_kind_name(sample.step.kind); }

// Unsigned subtraction wraps, so a sample that spans counter rollover still has its true length:
// start 0xFFFFFFF0 and end 0x10 give 0x20, 32 cycles.
std::uint32_t duration(const CycleSample& sample) { return sample.end_cycle - sample.start_cycle; }

std::uint32_t cycle_origin(const ProfileReport& report) {
  const TileProfile* reference_tile = nullptr;
  for (const TileProfile& tile : report.tiles) {
    if (!tile.samples.empty()) {
      reference_tile = &tile;
      break;
    }
  }
  // No tile has any sample.
  if (reference_tile == nullptr) return 0;
  const std::uint32_t reference = reference_tile->samples.front().start_cycle;
  // Starting at zero keeps the result no later than the reference start.
  std::int32_t minimum_delta = 0;
  for (const TileProfile& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    // Read the wrapped difference as two's complement: up to 2^31 before the reference is earlier.
    const auto delta = static_cast<std::int32_t>(tile.samples.front().start_cycle - reference);
    minimum_delta = std::min(minimum_delta, delta);
  }
  return reference + static_cast<std::uint32_t>(minimum_delta);
}

std::uint64_t initial_sample_entry_span(const ProfileReport& report, std::uint32_t shared_base) {
  std::uint64_t span = 0;
  for (const TileProfile& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    // Wraps like duration, so a start just past rollover is still measured forward from the base.
    const std::uint32_t entry = tile.samples.front().start_cycle - shared_base;
    span = std::max<std::uint64_t>(span, entry);
  }
  return span;
}

double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) {
  // A zero clock gives 0.0 instead of dividing by zero.
  if (clock_hz == 0) return 0.0;
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

}  // namespace norq_profile
