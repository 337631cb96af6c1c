// Per-tile analysis: where each tile's time went, how its work compares with the other tiles' in
// each phase, and how often it was the one the others waited for at an exchange.
#pragma once

#include <norq_profile/clock.hpp>
#include <norq_profile/window.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace norq_profile {

struct TileWorkOptions {
  bool shared_clock = false;  // keep the entry period (see timeline.hpp)
  Window window;              // the stretch of the run analysed
};

// A phase of phase_work, by its key.
struct PhaseId {
  std::uint32_t epoch = 0;
  std::optional<std::uint32_t> next_exchange_phase;  // absent: the epoch's trailing work

  friend bool operator==(const PhaseId&, const PhaseId&) = default;
};

// One tile: its sampled time by kind, its share of each phase's work, and its late arrivals.
// A physical tile listed more than once in the profile is one tile.
struct TileWork {
  std::uint32_t physical_tile = 0;
  std::size_t sample_count = 0;
  // Summed sample lengths on the time line. Compute is split as profile_summary splits it: the
  // steps that did work, and the markers and inactive steps.
  std::uint64_t compute_cycles = 0;
  std::uint64_t marker_cycles = 0;
  std::uint64_t exchange_cycles = 0;
  std::uint64_t synchronization_cycles = 0;
  std::uint64_t idle_cycles = 0;
  // Boundaries (those of phase_work) whose last_arriving_tile it was, and summed over them, its
  // arrival minus that of the latest other tile (nothing when no other tile was there).
  std::size_t late_count = 0;
  std::uint64_t late_spread_cycles = 0;
  // The phases it did compute work in, and over them the ratio of its work to the phase's mean
  // work per active tile: 1 is an even share. Absent when it worked in no phase.
  std::size_t phase_count = 0;
  std::optional<double> mean_work_ratio;
  std::optional<double> max_work_ratio;
  std::optional<PhaseId> worst_phase;  // where max_work_ratio was reached (the first such phase)

  friend bool operator==(const TileWork&, const TileWork&) = default;
};

// How evenly one phase's compute work was spread over the tiles that did some of it.
struct PhaseBalance {
  std::uint32_t epoch = 0;
  std::optional<std::uint32_t> next_exchange_phase;
  std::size_t active_tiles = 0;        // tiles with work in the phase, as phase_work counts them
  std::uint64_t work_cycles = 0;       // phase_work's work_cycles
  double mean_work_cycles = 0.0;       // per active tile
  std::uint64_t max_work_cycles = 0;   // of the busiest tile
  std::optional<std::uint32_t> max_work_tile;  // the busiest tile, the first in the profile on ties
  std::optional<double> imbalance;     // max / mean: 1 is perfectly even; absent without work
  double stddev_work_cycles = 0.0;     // population standard deviation over the active tiles
  // max - mean: how much shorter the phase's critical path would be with the same work spread
  // evenly over its active tiles, assuming work could move between tiles and the phase lasts as
  // long as its busiest tile computes.
  double balanced_saving_cycles = 0.0;

  friend bool operator==(const PhaseBalance&, const PhaseBalance&) = default;
};

struct TileWorkReport {
  std::uint64_t clock_hz = 0;
  std::size_t tile_count = 0;             // rows of `tiles`: distinct physical tiles
  bool shared_clock = false;
  std::uint64_t crop_cycles = 0;          // entry period cut away; 0 on the shared clock
  std::uint64_t profile_span_cycles = 0;  // largest end offset on the time line
  std::size_t boundary_count = 0;         // exchange boundaries; the late counts add up to it
  std::vector<TileWork> tiles;            // in the order tiles first appear in the profile
  std::vector<PhaseBalance> phases;       // phase_work's phases, in its order
  // Compute work of every tile in every phase: phase_tile_work[p * tile_count + t] is the work of
  // tiles[t] in phases[p], one row per phase. Dense, because in a bulk-synchronous program nearly
  // every tile works in nearly every phase: a grid of 8 bytes a cell is then smaller than any list
  // of (phase, tile, work) entries, takes one allocation, and a heatmap reads it as it is.
  std::vector<std::uint64_t> phase_tile_work;

  friend bool operator==(const TileWorkReport&, const TileWorkReport&) = default;
};

// Tiles and phases on one time line (cropped unless `shared_clock`), with phases and boundaries as
// phases::phase_work finds them. Rows come in profile and phase_work order; front ends sort.
TileWorkReport tile_work(const ProfileReport& report, const TileWorkOptions& options = {});

}  // namespace norq_profile
