// Internal: which phase each compute sample belongs to, and the order phases are listed in. One
// rule for phase_work and tile_work, so a sample's phase is the same in both.
//
// A phase ends at an exchange boundary (epoch, phase). Compute that no boundary follows on its tile
// is its epoch's trailing work, a phase without a next exchange phase.
#pragma once

#include <norq_profile/exchange.hpp>

#include "markers.hpp"
#include "prefetch.hpp"
#include "timeline.hpp"
#include "window_clip.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

namespace norq_profile::detail {

struct PhaseKey {
  std::uint32_t epoch = 0;
  std::optional<std::uint32_t> next_exchange_phase;

  friend bool operator==(const PhaseKey&, const PhaseKey&) = default;
};

struct PhaseKeyHash {
  std::size_t operator()(const PhaseKey& key) const {
    const std::uint64_t phase = key.next_exchange_phase ? *key.next_exchange_phase + std::uint64_t{1} : 0;
    return std::hash<std::uint64_t>{}((std::uint64_t{key.epoch} << 33) ^ phase);
  }
};

inline PhaseKey boundary_key(const CycleSample& sample) { return {sample.step.epoch, sample.step.phase}; }

// Where a phase starts: at its earliest counted compute, or without any at its boundary's last
// arrival, or at 0.
inline std::uint64_t phase_start(std::optional<std::uint64_t> first_compute,
                                 std::optional<std::uint64_t> last_arrival) {
  return first_compute ? *first_compute : last_arrival.value_or(0);
}

// Phases are listed by start, then epoch, then next exchange phase (none first). Keys are unique,
// so the order is total and no hash order ever shows.
inline bool phase_before(std::uint64_t a_start, const PhaseKey& a, std::uint64_t b_start, const PhaseKey& b) {
  return std::tie(a_start, a.epoch, a.next_exchange_phase) < std::tie(b_start, b.epoch, b.next_exchange_phase);
}

// Walks one tile from its last sample to its first, so each compute sample meets the nearest
// boundary that follows it before it is met itself. Placements are cropped onto `timeline`.
// Samples outside `clip` are not walked at all, as if the profile did not hold them; every other
// sample, cut at the window's edges, goes to exactly one of the sink's calls:
//
//   Phase phase(const PhaseKey&)   the sink's handle of a phase, a pointer (null: none); asked
//                                  once per boundary sample and per change of trailing epoch
//   boundary(sample, placed, Phase following, Phase own)
//                                  a boundary sample of phase `own`; `following` is the phase of
//                                  the nearest boundary after it on the tile, or null
//   counted(sample, placed, Phase phase)
//                                  compute that did work in `phase` (never zero-length)
//   skipped(sample, placed)        everything else: markers, inactive or zero-length compute,
//                                  compute wholly before the crop, and the other kinds
template <class Sink>
void attribute_tile(const TileProfile& tile, const Timeline& timeline, const WindowClip& clip, Sink& sink) {
  using Phase = decltype(sink.phase(PhaseKey{}));
  Phase next = nullptr;  // the phase of the nearest following boundary sample, if any
  // Trailing work is keyed by the sample's own epoch; consecutive samples nearly always share it.
  std::optional<std::uint32_t> trailing_epoch;
  Phase trailing = nullptr;

  for_each_sample_reversed(tile.samples, prefetch_step_lists, [&](const CycleSample& sample) {
    const std::optional<Placement> kept = clip.on(timeline, sample);
    if (!kept) return;
    const Placement placed = *kept;

    if (is_exchange_boundary(sample)) {
      const Phase own = sink.phase(boundary_key(sample));
      sink.boundary(sample, placed, next, own);
      next = own;
      return;
    }
    // A repeat marker hides what follows it: nothing before it belongs to a later boundary.
    if (is_repeat_marker(sample)) {
      next = nullptr;
      sink.skipped(sample, placed);
      return;
    }
    if (sample.step.kind != StepKind::Compute || placed.start >= placed.end || is_inactive(sample)) {
      sink.skipped(sample, placed);
      return;
    }
    Phase phase = next;
    if (phase == nullptr) {
      if (trailing_epoch != sample.step.epoch) {
        trailing_epoch = sample.step.epoch;
        trailing = sink.phase(PhaseKey{sample.step.epoch, std::nullopt});
      }
      phase = trailing;
    }
    sink.counted(sample, placed, phase);
  });
}

}  // namespace norq_profile::detail
