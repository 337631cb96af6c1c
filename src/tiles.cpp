#include <norq_profile/tiles.hpp>

#include "phase_attribution.hpp"
#include "timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norq_profile {

namespace {

using detail::PhaseKey;
using detail::Placement;

constexpr std::uint32_t no_row = ~std::uint32_t{0};

struct PhaseState {
  PhaseKey key;
  std::size_t index = 0;                       // creation order: its row of the unsorted grid
  std::optional<std::uint64_t> first_compute;  // earliest counted start on the time line
  // Arrivals on the shared clock, where exchange_boundaries decides which tile came last.
  std::uint32_t late_row = no_row;  // no_row: no boundary ends the phase
  std::uint64_t last_arrival = 0;
  std::optional<std::uint64_t> runner_up;  // the latest arrival of every other tile
};

// Only a strictly later arrival takes over, so ties go to the tile listed first, as in
// exchange_boundaries. A tile's own earlier arrivals never become the runner-up.
void arrive(PhaseState& phase, std::uint32_t row, std::uint64_t at) {
  if (phase.late_row == no_row) {
    phase.late_row = row;
    phase.last_arrival = at;
  } else if (row == phase.late_row) {
    phase.last_arrival = std::max(phase.last_arrival, at);
  } else if (at > phase.last_arrival) {
    phase.runner_up = phase.last_arrival;
    phase.late_row = row;
    phase.last_arrival = at;
  } else {
    phase.runner_up = std::max(phase.runner_up.value_or(0), at);
  }
}

// The sink of the phase walk: each tile's time by kind, its work per phase in a grid whose rows
// are the phases in the order they were met, and the arrivals at each boundary.
class Gather {
 public:
  Gather(const detail::Timeline& timeline, const detail::WindowClip& clip, std::size_t width)
      : timeline_(timeline), clip_(clip), width_(width) {}

  void start_tile(std::uint32_t row, TileWork& tile) {
    row_ = row;
    tile_ = &tile;
    guess_ = 0;
  }

  PhaseState* phase(const PhaseKey& key) {
    // Tiles pass the phases in much the same order, and a barrier and its exchange share a key, so
    // the phase asked for is nearly always the last one again or the one met after it the first
    // time; only a miss pays for the hash lookup.
    std::size_t index = guess_;
    if (index >= phases_.size() || phases_[index].key != key) {
      ++index;
      if (index >= phases_.size() || phases_[index].key != key) {
        const auto [slot, inserted] = index_of_.try_emplace(key, phases_.size());
        if (inserted) {
          phases_.push_back({.key = key, .index = phases_.size()});
          cells_.resize(cells_.size() + width_);
        }
        index = slot->second;
      }
    }
    guess_ = index;
    return &phases_[index];
  }

  void boundary(const CycleSample& sample, const Placement& placed, PhaseState*, PhaseState* own) {
    add_time(sample, placed, false);
    // The walk only hands over samples the window keeps.
    arrive(*own, row_, clip_.shared(timeline_, sample)->start);
  }

  void counted(const CycleSample& sample, const Placement& placed, PhaseState* phase) {
    add_time(sample, placed, true);
    cells_[phase->index * width_ + row_] += placed.length();
    phase->first_compute = std::min(phase->first_compute.value_or(placed.start), placed.start);
  }

  void skipped(const CycleSample& sample, const Placement& placed) { add_time(sample, placed, false); }

  std::uint64_t span() const { return span_; }
  const std::deque<PhaseState>& phases() const { return phases_; }
  const std::uint64_t* cells(const PhaseState& phase) const { return cells_.data() + phase.index * width_; }

 private:
  // A compute sample the walk did not count is a marker or an inactive step, or has no length on
  // the time line, so `counted` alone splits work from markers as profile_summary does.
  void add_time(const CycleSample& sample, const Placement& placed, bool counted) {
    span_ = std::max(span_, placed.end);
    ++tile_->sample_count;
    const std::uint64_t length = placed.length();
    switch (sample.step.kind) {
      case StepKind::Compute:
        (counted ? tile_->compute_cycles : tile_->marker_cycles) += length;
        break;
      case StepKind::Exchange:
        tile_->exchange_cycles += length;
        break;
      case StepKind::Synchronization:
        tile_->synchronization_cycles += length;
        break;
      case StepKind::Idle:
        tile_->idle_cycles += length;
        break;
    }
  }

  detail::Timeline timeline_;
  const detail::WindowClip& clip_;
  std::size_t width_ = 0;  // rows of the report, one grid cell each per phase
  std::uint32_t row_ = 0;
  TileWork* tile_ = nullptr;
  std::uint64_t span_ = 0;
  std::deque<PhaseState> phases_;  // stable addresses: the walk holds on to them
  std::unordered_map<PhaseKey, std::size_t, detail::PhaseKeyHash> index_of_;
  std::size_t guess_ = 0;
  std::vector<std::uint64_t> cells_;
};

// One phase's row of the grid summed up, and each active tile's ratio to its mean folded into the
// tile's row.
PhaseBalance balance(const PhaseState& phase, const std::uint64_t* work, std::vector<TileWork>& tiles,
                     std::vector<double>& ratio_sums) {
  PhaseBalance b{.epoch = phase.key.epoch, .next_exchange_phase = phase.key.next_exchange_phase};
  std::size_t busiest = 0;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    if (work[t] == 0) continue;
    b.active_tiles += 1;
    b.work_cycles += work[t];
    // Strictly more, so ties keep the tile listed first.
    if (work[t] > b.max_work_cycles) {
      b.max_work_cycles = work[t];
      busiest = t;
    }
  }
  if (b.active_tiles == 0) return b;

  const double mean = static_cast<double>(b.work_cycles) / static_cast<double>(b.active_tiles);
  const double max = static_cast<double>(b.max_work_cycles);
  b.mean_work_cycles = mean;
  b.max_work_tile = tiles[busiest].physical_tile;
  b.imbalance = max / mean;
  b.balanced_saving_cycles = max - mean;
  double squares = 0.0;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    if (work[t] == 0) continue;
    const double ratio = static_cast<double>(work[t]) / mean;
    const double deviation = static_cast<double>(work[t]) - mean;
    squares += deviation * deviation;
    TileWork& tile = tiles[t];
    tile.phase_count += 1;
    ratio_sums[t] += ratio;
    // Phases come in order, so the first phase of the largest ratio stays.
    if (!tile.max_work_ratio || ratio > *tile.max_work_ratio) {
      tile.max_work_ratio = ratio;
      tile.worst_phase = PhaseId{.epoch = phase.key.epoch, .next_exchange_phase = phase.key.next_exchange_phase};
    }
  }
  b.stddev_work_cycles = std::sqrt(squares / static_cast<double>(b.active_tiles));
  return b;
}

}  // namespace

TileWorkReport tile_work(const ProfileReport& report, const TileWorkOptions& options) {
  const detail::Timeline timeline = detail::make_timeline(report, options.shared_clock);
  TileWorkReport result{
      .clock_hz = report.clock_hz, .shared_clock = options.shared_clock, .crop_cycles = timeline.crop};

  // One row per physical tile, in the order the tiles first appear.
  std::vector<std::uint32_t> row_of(report.tiles.size());
  {
    std::unordered_map<std::uint32_t, std::uint32_t> rows;
    rows.reserve(report.tiles.size());
    for (std::size_t i = 0; i < report.tiles.size(); ++i) {
      const std::uint32_t physical = report.tiles[i].physical_tile;
      const auto [slot, inserted] = rows.try_emplace(physical, static_cast<std::uint32_t>(result.tiles.size()));
      if (inserted) result.tiles.push_back({.physical_tile = physical});
      row_of[i] = slot->second;
    }
  }
  const std::size_t width = result.tiles.size();
  result.tile_count = width;

  const detail::WindowClip clip(report, options.window);
  Gather gather(timeline, clip, width);
  for (std::size_t i = 0; i < report.tiles.size(); ++i) {
    TileWork& row = result.tiles[row_of[i]];
    gather.start_tile(row_of[i], row);
    detail::attribute_tile(report.tiles[i], timeline, clip, gather);
  }
  result.profile_span_cycles = gather.span();

  // The phases in phase_work's order.
  std::vector<std::pair<std::uint64_t, const PhaseState*>> order;
  order.reserve(gather.phases().size());
  for (const PhaseState& phase : gather.phases()) {
    const bool closed = phase.late_row != no_row;
    const std::uint64_t start = detail::phase_start(
        phase.first_compute, closed ? std::optional(timeline.cropped(phase.last_arrival)) : std::nullopt);
    order.emplace_back(start, &phase);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return detail::phase_before(a.first, a.second->key, b.first, b.second->key);
  });

  result.phases.reserve(order.size());
  result.phase_tile_work.reserve(order.size() * width);
  std::vector<double> ratio_sums(width, 0.0);
  for (const auto& [start, phase] : order) {
    const std::uint64_t* work = gather.cells(*phase);
    result.phase_tile_work.insert(result.phase_tile_work.end(), work, work + width);
    result.phases.push_back(balance(*phase, work, result.tiles, ratio_sums));
    if (phase->late_row == no_row) continue;
    result.boundary_count += 1;
    TileWork& late = result.tiles[phase->late_row];
    late.late_count += 1;
    if (phase->runner_up) {
      late.late_spread_cycles += timeline.cropped(phase->last_arrival) - timeline.cropped(*phase->runner_up);
    }
  }
  for (std::size_t t = 0; t < width; ++t) {
    TileWork& tile = result.tiles[t];
    if (tile.phase_count != 0) tile.mean_work_ratio = ratio_sums[t] / static_cast<double>(tile.phase_count);
  }
  return result;
}

}  // namespace norq_profile
