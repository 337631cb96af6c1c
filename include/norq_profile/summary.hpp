// The first screen of a profile: where the tile time went, in one call.
#pragma once

#include <norq_profile/clock.hpp>
#include <norq_profile/exchange.hpp>
#include <norq_profile/phases.hpp>
#include <norq_profile/tiles.hpp>
#include <norq_profile/window.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norq_profile {

struct SummaryOptions {
  bool shared_clock = false;  // keep the entry period (see timeline.hpp)
  std::size_t top = 8;        // rows of each ranked list
  Window window;              // the stretch of the run summarised
  // Threads that compute the summary's parts at once (its walk, the exchange roles, the phases,
  // the tiles); 1 computes them in turn on the calling thread. The result is the same either way.
  unsigned threads = 1;
};

// One step kind's part of the sampled tile cycles.
struct KindShare {
  std::string kind;
  std::size_t sample_count = 0;
  std::uint64_t tile_cycles = 0;    // summed lengths of its samples on the time line, over all tiles
  double tile_cycle_share = 0.0;    // of sampled_tile_cycles; the four kinds add up to 1

  friend bool operator==(const KindShare&, const KindShare&) = default;
};

// A compute kernel's work: compute steps only, markers and inactive steps left out.
struct KernelShare {
  std::string kernel;  // "(no kernel)" for compute steps without one
  std::size_t sample_count = 0;
  std::size_t tile_count = 0;
  std::uint64_t work_cycles = 0;   // summed lengths of its compute samples on the time line
  double work_share = 0.0;         // of compute_work_cycles
  std::uint32_t maximum_cycles = 0;

  friend bool operator==(const KernelShare&, const KernelShare&) = default;
};

// A headline: a quantity, how much of what it is, and the name of that denominator.
struct Finding {
  std::string name;         // arrival_spread, after_last_arrival, exchange, synchronization, idle
  std::string label;        // the same for people
  std::uint64_t cycles = 0;
  std::string denominator;  // the ProfileSummary field it is a share of
  double share = 0.0;       // 0 when the denominator is 0

  friend bool operator==(const Finding&, const Finding&) = default;
};

struct ProfileSummary {
  std::uint64_t clock_hz = 0;
  std::size_t tile_count = 0;
  std::size_t sample_count = 0;
  bool shared_clock = false;
  std::uint64_t crop_cycles = 0;           // entry period cut away; 0 on the shared clock
  std::uint64_t profile_span_cycles = 0;   // largest end offset on the time line
  double profile_span_ms = 0.0;
  std::uint64_t sampled_tile_cycles = 0;   // summed sample lengths on the time line, all tiles
  std::uint64_t compute_work_cycles = 0;   // the part of it in compute steps that did work
  std::uint64_t marker_cycles = 0;         // compute cycles of markers and inactive steps
  std::vector<Finding> findings;           // largest share first, ties by name
  std::vector<KindShare> kinds;            // every kind, in kind order
  std::size_t kernel_count = 0;
  std::vector<KernelShare> kernels;        // most work first, ties by name; at most `top`
  ExchangeActivitySummary exchange;        // as exchange_activity_summary gives it (shared clock)
  std::size_t boundary_count = 0;
  std::vector<ExchangeBoundary> widest_boundaries;  // on the time line; widest spread first; `top`
  std::size_t phase_count = 0;
  std::vector<phases::PhaseWork> busiest_phases;    // most work first; `top`
  // From tile_work: the tiles the others waited for, and the phases whose work was spread least
  // evenly over their tiles.
  std::size_t late_tile_count = 0;                  // tiles that arrived last at some boundary
  std::vector<TileWork> latest_tiles;       // of those, most late_count, then late_spread_cycles first; `top`
  std::vector<PhaseBalance> imbalanced_phases;  // balanced_saving_cycles above 0, largest first; `top`

  friend bool operator==(const ProfileSummary&, const ProfileSummary&) = default;
};

// Kinds, kernels, findings, boundaries and phases of one profile on one time line. The
// boundaries are those of phase_work (one per phase that ends in an exchange), so every output
// shows the same figures for the same exchange.
ProfileSummary profile_summary(const ProfileReport& report, const SummaryOptions& options = {});

}  // namespace norq_profile
