/*
 * Builds a profile's summary from four independent passes over the report:
 * `phases::phase_work_in`, `tile_work`, `exchange_activity_summary_in` and a local sample walk
 * that tallies span, step kinds and compute kernels. The passes may run on separate threads and
 * write only their own result variables, which are read after all have joined. Afterwards
 * everything runs on this thread: shares are computed over the full totals, and each list is then
 * cut to `options.top` with a total tie-break, so output order does not depend on hash order or
 * timing. The findings compare exchange waiting, exchange, synchronization and idle time by share.
 */
#include <norq_profile/summary.hpp>

#include <norq_profile/names.hpp>
#include <norq_profile/timeline.hpp>

#include "markers.hpp"
#include "window_clip.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norq_profile {

namespace {

// An empty whole gives 0 rather than NaN, so a profile with nothing in the window reports zero
// shares.
double share_of(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

struct KernelTally {
  std::size_t samples = 0;
  std::size_t tiles = 0;
  // Tiles are walked in order, so comparing against the last tile index counts each tile once per
  // kernel; the initial all-ones value matches no real index.
  std::size_t last_tile = static_cast<std::size_t>(-1);
  std::uint64_t work = 0;
  std::uint32_t maximum = 0;
};

// One walk over the samples: the span, the kinds and the compute kernels on the time line.
struct Walk {
  std::uint64_t span = 0;
  std::size_t samples = 0;
  std::array<KindShare, step_kind_names.size()> kinds{};
  std::uint64_t marker_cycles = 0;
  // An empty kernel key is shown under `no_kernel_text` in the summary.
  std::unordered_map<std::string_view, KernelTally> kernels;  // views of the profile's texts
};

// A sample the window drops is skipped entirely. A kept sample always counts toward `samples` and
// `span`, but it reaches `kinds` and kernels only if its length is non-zero and its kind is a
// known index.
Walk walk(const ProfileReport& report, const Timeline& timeline, const detail::WindowClip& clip) {
  Walk out;
  for (std::size_t tile = 0; tile < report.tiles.size(); ++tile) {
    const std::vector<CycleSample>& samples = report.tiles[tile].samples;
    std::string_view last_kernel;
    KernelTally* last_tally = nullptr;
    for (const CycleSample& sample : samples) {
      const std::optional<Placement> kept = clip.on(timeline, sample);
      if (!kept) continue;
      ++out.samples;
      const Placement placed = *kept;
      out.span = std::max(out.span, placed.end);
      const std::uint64_t length = placed.length();
      const auto kind = static_cast<std::size_t>(sample.step.kind);
      if (length == 0 || kind >= out.kinds.size()) continue;
      out.kinds[kind].sample_count += 1;
      out.kinds[kind].tile_cycles += length;
      if (sample.step.kind != StepKind::Compute) continue;
      // Markers stay in the Compute kind's `tile_cycles` but are kept out of every kernel tally.
      if (detail::is_marker(sample)) {
        out.marker_cycles += length;
        continue;
      }
      // Neighbouring samples mostly repeat a kernel: skip the hash for them.
      KernelTally* tally = last_tally;
      if (tally == nullptr || sample.step.kernel != last_kernel) {
        tally = &out.kernels[sample.step.kernel];
        last_kernel = sample.step.kernel;
        last_tally = tally;
      }
      tally->samples += 1;
      tally->work += length;
      // Lengths above `UINT32_MAX` are clamped so the cast cannot wrap.
      tally->maximum = std::max(tally->maximum, static_cast<std::uint32_t>(std::min<std::uint64_t>(length, UINT32_MAX)));
      if (tally->last_tile != tile) {
        tally->last_tile = tile;
        tally->tiles += 1;
      }
    }
  }
  return out;
}

// Sorts the whole list before cutting it. A `top` of 0 empties the list.
template <typename T, typename Less>
void keep_top(std::vector<T>& rows, std::size_t top, Less less) {
  std::sort(rows.begin(), rows.end(), less);
  if (rows.size() > top) rows.resize(top);
}

// Runs every part once, on up to `threads` threads counting this one. A part's exception is
// rethrown once all have ended, the first part's first, so a failure does not depend on timing.
template <std::size_t N>
void run_side_by_side(const std::array<std::function<void()>, N>& parts, unsigned threads) {
  // A `threads` value of 0 is treated as 1, and no more threads are started than there are parts.
  const std::size_t count = std::clamp<std::size_t>(threads, 1, N);
  if (count == 1) {
    for (const auto& part : parts) part();
    return;
  }
  std::atomic<std::size_t> next{0};
  std::array<std::exception_ptr, N> faults{};
  const auto work = [&] {
    // Each fetch-and-increment hands out one index, so every part runs exactly once and threads
    // that find no index left just stop.
    for (std::size_t i = next++; i < N; i = next++) {
      try {
        parts[i]();
      } catch (...) {
        // Each part owns its own slot, so threads never write the same fault.
        faults[i] = std::current_exception();
      }
    }
  };
  {
    // The `jthread`s join when this block ends, before `faults` is read.
    std::vector<std::jthread> others;
    for (std::size_t t = 1; t < count; ++t) others.emplace_back(work);
    work();
  }
  for (const std::exception_ptr& fault : faults) {
    if (fault) std::rethrow_exception(fault);
  }
}

}  // namespace

ProfileSummary profile_summary(const ProfileReport& report, const SummaryOptions& options) {
  const Timeline timeline = make_timeline(report, options.shared_clock);
  const detail::WindowClip clip(report, options.window);

  // The four parts read the profile and nothing else, so they may run side by side.
  Walk walked;
  ExchangeActivitySummary exchange;
  std::vector<phases::PhaseWork> all_phases;
  TileWorkReport tiles;
  const std::array<std::function<void()>, 4> parts = {
      [&] { all_phases = phases::phase_work_in(report, options.shared_clock, options.window); },
      [&] { tiles = tile_work(report, {.shared_clock = options.shared_clock, .window = options.window}); },
      [&] { walked = walk(report, timeline, clip); },
      [&] { exchange = exchange_activity_summary_in(report, options.window); },
  };
  run_side_by_side(parts, options.threads);

  ProfileSummary s;
  s.clock_hz = report.clock_hz;
  s.tile_count = report.tiles.size();
  s.sample_count = walked.samples;
  s.shared_clock = options.shared_clock;
  s.crop_cycles = timeline.crop;
  s.profile_span_cycles = walked.span;
  s.profile_span_ms = cycles_to_ms(walked.span, report.clock_hz);
  s.marker_cycles = walked.marker_cycles;

  // The total must be complete before any share is taken. For example, compute 600, exchange 300
  // and idle 100 give 1000, so compute's share is 0.6.
  for (std::size_t kind = 0; kind < walked.kinds.size(); ++kind) {
    walked.kinds[kind].kind = std::string(step_kind_names[kind]);
    s.sampled_tile_cycles += walked.kinds[kind].tile_cycles;
  }
  for (KindShare& kind : walked.kinds) {
    kind.tile_cycle_share = share_of(kind.tile_cycles, s.sampled_tile_cycles);
    // Kinds are pushed in index order, so `s.kinds[k]` still matches `step_kind_names[k]`;
    // `tile_finding` relies on this.
    s.kinds.push_back(std::move(kind));
  }

  s.kernels.reserve(walked.kernels.size());
  // Map order is unspecified, but the sort below breaks every tie by name.
  for (const auto& [kernel, tally] : walked.kernels) {
    s.compute_work_cycles += tally.work;
    s.kernels.push_back({.kernel = kernel.empty() ? std::string(no_kernel_text) : std::string(kernel),
                         .sample_count = tally.samples,
                         .tile_count = tally.tiles,
                         .work_cycles = tally.work,
                         .work_share = 0.0,
                         .maximum_cycles = tally.maximum});
  }
  // Shares use all kernels' work, taken before the cut, so the shares of the kept rows may sum to
  // less than 1.
  for (KernelShare& kernel : s.kernels) kernel.work_share = share_of(kernel.work_cycles, s.compute_work_cycles);
  s.kernel_count = s.kernels.size();
  keep_top(s.kernels, options.top, [](const KernelShare& a, const KernelShare& b) {
    return a.work_cycles != b.work_cycles ? a.work_cycles > b.work_cycles : a.kernel < b.kernel;
  });

  s.exchange = std::move(exchange);

  // The boundaries as the phases carry them, so they sit on the same time line.
  std::uint64_t spread = 0;
  // Both sums cover every boundary, including those later cut from `widest_boundaries`.
  std::uint64_t after = 0;
  for (const phases::PhaseWork& phase : all_phases) {
    if (!phase.exchange) continue;
    s.widest_boundaries.push_back(*phase.exchange);
    spread += phase.exchange->arrival_spread_cycles;
    after += phase.exchange->after_last_arrival_cycles;
  }
  // The count is taken before the cut to `top`.
  s.boundary_count = s.widest_boundaries.size();
  keep_top(s.widest_boundaries, options.top, [](const ExchangeBoundary& a, const ExchangeBoundary& b) {
    if (a.arrival_spread_cycles != b.arrival_spread_cycles) return a.arrival_spread_cycles > b.arrival_spread_cycles;
    return std::tie(a.last_exit, a.epoch, a.phase) < std::tie(b.last_exit, b.epoch, b.phase);
  });
  s.phase_count = all_phases.size();
  // phase_work's order (start, epoch, next phase) breaks ties in work.
  std::stable_sort(all_phases.begin(), all_phases.end(),
                   [](const phases::PhaseWork& a, const phases::PhaseWork& b) { return a.work_cycles > b.work_cycles; });
  // `keep_top` uses an unstable sort, so truncation is done by hand to keep the stable order.
  if (all_phases.size() > options.top) all_phases.resize(options.top);
  s.busiest_phases = std::move(all_phases);

  // The tile a boundary waited for again and again, and the phases that even work would shorten most.
  std::erase_if(tiles.tiles, [](const TileWork& tile) { return tile.late_count == 0; });
  // Only tiles that were last at least once remain here.
  s.late_tile_count = tiles.tiles.size();
  keep_top(tiles.tiles, options.top, [](const TileWork& a, const TileWork& b) {
    // Swapping `a` and `b` in the first two fields sorts late count and then spread in descending
    // order; physical tile stays ascending. For example, (3, 50, tile 7) comes before (3, 20, tile
    // 2).
    return std::tie(b.late_count, b.late_spread_cycles, a.physical_tile) <
           std::tie(a.late_count, a.late_spread_cycles, b.physical_tile);
  });
  s.latest_tiles = std::move(tiles.tiles);
  // Keeps only positive savings; a NaN also fails `> 0.0` and is dropped.
  std::erase_if(tiles.phases, [](const PhaseBalance& phase) { return !(phase.balanced_saving_cycles > 0.0); });
  // phase_work's order breaks ties.
  std::stable_sort(tiles.phases.begin(), tiles.phases.end(), [](const PhaseBalance& a, const PhaseBalance& b) {
    return a.balanced_saving_cycles > b.balanced_saving_cycles;
  });
  if (tiles.phases.size() > options.top) tiles.phases.resize(options.top);
  s.imbalanced_phases = std::move(tiles.phases);

  const auto& kinds = s.kinds;
  // Tile-time findings are shares of all sampled tile cycles.
  auto tile_finding = [&](StepKind kind, std::string label) {
    const std::uint64_t cycles = kinds[static_cast<std::size_t>(kind)].tile_cycles;
    return Finding{.name = std::string(step_kind_names[static_cast<std::size_t>(kind)]),
                   .label = std::move(label),
                   .cycles = cycles,
                   .denominator = "sampled_tile_cycles",
                   .share = share_of(cycles, s.sampled_tile_cycles)};
  };
  // Boundary findings are shares of the span, since waiting at a boundary is time on the time line
  // rather than per-tile time.
  auto span_finding = [&](std::string name, std::string label, std::uint64_t cycles) {
    return Finding{.name = std::move(name),
                   .label = std::move(label),
                   .cycles = cycles,
                   .denominator = "profile_span_cycles",
                   .share = share_of(cycles, s.profile_span_cycles)};
  };
  s.findings = {
      span_finding("arrival_spread", "waiting for the last tile to arrive at exchanges", spread),
      span_finding("after_last_arrival", "exchanging after the last arrival", after),
      tile_finding(StepKind::Exchange, "tile time in exchange steps"),
      tile_finding(StepKind::Synchronization, "tile time in synchronization steps"),
      tile_finding(StepKind::Idle, "tile time idle"),
  };
  // Largest share first, with ties ordered by name.
  std::stable_sort(s.findings.begin(), s.findings.end(), [](const Finding& a, const Finding& b) {
    return a.share != b.share ? a.share > b.share : a.name < b.name;
  });
  return s;
}

}  // namespace norq_profile
