// The time line people read: where a sample, a boundary or an offset sits, with the entry period
// cut away (the default everywhere) or kept (the shared clock).
//
// Offsets count cycles after the profile's origin, the earliest tile entry. Unless the shared
// clock is asked for, the crop (the entry period, while tiles are still arriving) is cut away:
// a cropped offset is the shared offset minus the crop, floored at 0. An interval that begins
// inside the entry period therefore starts at 0 on the cropped line and its length counts only
// the part after the crop; one that ends inside it has length 0.
#pragma once

#include <norq_profile/clock.hpp>
#include <norq_profile/exchange.hpp>

#include <cstdint>

namespace norq_profile {

// A sample's interval on a time line, half-open.
struct Placement {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  std::uint64_t length() const { return end - start; }

  friend bool operator==(const Placement&, const Placement&) = default;
};

struct Timeline {
  std::uint32_t origin = 0;  // counter value of offset 0 on the shared clock
  std::uint64_t crop = 0;    // entry period cut away; 0 on the shared clock
  bool shared_clock = false;

  // Offsets after the origin, uncropped: the start wraps with the counter, the end does not.
  Placement place(const CycleSample& sample) const {
    const std::uint64_t start = static_cast<std::uint32_t>(sample.start_cycle - origin);
    return {start, start + duration(sample)};
  }

  // A shared-clock offset on this time line.
  std::uint64_t cropped(std::uint64_t offset) const { return offset > crop ? offset - crop : 0; }

  Placement place_cropped(const CycleSample& sample) const {
    const Placement placed = place(sample);
    return {cropped(placed.start), cropped(placed.end)};
  }

  friend bool operator==(const Timeline&, const Timeline&) = default;
};

// The time line of a profile: cropped unless `shared_clock`.
inline Timeline make_timeline(const ProfileReport& report, bool shared_clock) {
  const std::uint32_t origin = cycle_origin(report);
  return {origin, shared_clock ? 0 : initial_sample_entry_span(report, origin), shared_clock};
}

// A boundary of `exchange_boundaries` (shared clock) moved onto `timeline`: its offsets cropped,
// its spread and time after the last arrival measured between the cropped offsets.
inline ExchangeBoundary on_timeline(const ExchangeBoundary& shared, const Timeline& timeline) {
  ExchangeBoundary moved = shared;
  moved.first_entry = timeline.cropped(shared.first_entry);
  moved.last_entry = timeline.cropped(shared.last_entry);
  moved.last_exit = timeline.cropped(shared.last_exit);
  moved.arrival_spread_cycles = moved.last_entry - moved.first_entry;
  moved.after_last_arrival_cycles = moved.last_exit - moved.last_entry;
  return moved;
}

}  // namespace norq_profile
