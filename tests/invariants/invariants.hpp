// Properties that every analysis result must have, whatever the profile. Shared by the invariant
// tests and the analysis fuzzer: each check runs the analyses itself and returns one line per
// broken property, so a failure names what broke and where.
#pragma once

#include <norq_profile/norq_profile.hpp>
#include <timeline.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace norq_invariants {

using namespace norq_profile;

// Collects one message line for each property that failed, in the order the checks call expect. A
// caller can test empty() to see whether everything held, read lines() one by one, or print
// text().
class Faults {
 public:
  // Builds the message only for a broken property, so the checks stay cheap enough for fuzzing.
  template <typename... Parts>
  void expect(bool holds, const Parts&... parts) {
    // Returns before any stream is built when the property holds, so a passing check costs only
    // the evaluation of its condition and its arguments.
    if (holds) return;
    std::ostringstream out;
    (out << ... << parts);
    // Each failing call adds exactly one line, so the count of lines is the count of broken
    // properties. If the same property fails twice, it appears twice.
    lines_.push_back(out.str());
  }

  const std::vector<std::string>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }

  // Ends every line, including the last, with a newline: the lines "a" and "b" give "a\nb\n", and
  // an empty Faults gives an empty string.
  std::string text() const {
    std::string all;
    for (const auto& line : lines_) all += line + '\n';
    return all;
  }

 private:
  std::vector<std::string> lines_;
};

inline const char* clock_name(bool shared_clock) { return shared_clock ? "shared clock" : "cropped clock"; }

// Looks for one entry whose name and value both match and returns on the first one found. A step
// with no metadata yields false, so callers that test for an "active"/"false" pair treat such a
// step as active.
inline bool has_metadata(const CycleSample& sample, std::string_view name, std::string_view value) {
  for (const auto& entry : sample.step.metadata) {
    if (entry.name == name && entry.value == value) return true;
  }
  return false;
}

// Checks the order of the three boundary times and the two spans derived from them. With
// first_entry 10, last_entry 25 and last_exit 40, arrival_spread_cycles must be 15 and
// after_last_arrival_cycles must be 15. The optional scheduled_event_cycles may be absent, but
// when present it must not be zero.
inline void check_boundary_fields(Faults& faults, const ExchangeBoundary& b, const std::string& where) {
  faults.expect(b.first_entry <= b.last_entry && b.last_entry <= b.last_exit, where,
                ": expected first_entry <= last_entry <= last_exit, got ", b.first_entry, ", ",
                b.last_entry, ", ", b.last_exit);
  faults.expect(b.arrival_spread_cycles == b.last_entry - b.first_entry, where,
                ": arrival_spread_cycles ", b.arrival_spread_cycles, " is not last_entry - first_entry");
  faults.expect(b.after_last_arrival_cycles == b.last_exit - b.last_entry, where,
                ": after_last_arrival_cycles ", b.after_last_arrival_cycles,
                " is not last_exit - last_entry");
  faults.expect(!b.scheduled_event_cycles || *b.scheduled_event_cycles != 0, where,
                ": scheduled_event_cycles present with 0");
}

// Boundaries on the uncropped line: every boundary sample lies inside its record.
inline void check_boundaries(Faults& faults, const ProfileReport& report) {
  // Boundaries are compared with samples placed on the uncropped line, because the boundary
  // records hold uncropped times.
  const auto boundaries = exchange_boundaries(report);
  // Fed by emplace, whose second result is false when (epoch, phase) is already present, so a
  // repeated pair is reported at its second occurrence.
  std::set<std::pair<std::uint32_t, std::uint32_t>> keys;
  for (std::size_t i = 0; i < boundaries.size(); ++i) {
    const auto& b = boundaries[i];
    const std::string where = "boundaries[" + std::to_string(i) + "]";
    check_boundary_fields(faults, b, where);
    faults.expect(keys.emplace(b.epoch, b.phase).second, where, ": (epoch ", b.epoch, ", phase ",
                  b.phase, ") appears twice");
    if (i > 0) {
      const auto& a = boundaries[i - 1];
      // The comparison is strict and covers the whole tuple, so two records tied on last_exit must
      // differ in epoch or phase. Records that are fully equal fail here as well as in the
      // duplicate check above.
      faults.expect(std::tie(a.last_exit, a.epoch, a.phase) < std::tie(b.last_exit, b.epoch, b.phase),
                    where, ": not after the boundary before it in (last_exit, epoch, phase) order");
    }
  }
  // Built with shared_clock true, which, going by the comment above, is the uncropped line the
  // boundary times use; place gives each sample's start and end on it.
  const auto timeline = detail::make_timeline(report, true);
  std::size_t boundary_samples = 0;
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    for (std::size_t s = 0; s < report.tiles[t].samples.size(); ++s) {
      const auto& sample = report.tiles[t].samples[s];
      if (!is_exchange_boundary(sample)) continue;
      ++boundary_samples;
      const auto placed = timeline.place(sample);
      // Finds the record by the same (epoch, phase) key that was just checked for uniqueness, so
      // at most one record can match.
      const auto found = std::find_if(boundaries.begin(), boundaries.end(), [&](const auto& b) {
        return b.epoch == sample.step.epoch && b.phase == sample.step.phase;
      });
      const std::string where = "tiles[" + std::to_string(t) + "].samples[" + std::to_string(s) + "]";
      // With no record there is nothing to compare the placement against, so the check records the
      // missing record and moves on to the next sample.
      if (found == boundaries.end()) {
        faults.expect(false, where, ": boundary sample without a boundary record");
        continue;
      }
      // The sample must start between the first and the last entry and must end no later than the
      // last exit; the message prints it as a half-open interval.
      faults.expect(found->first_entry <= placed.start && placed.start <= found->last_entry &&
                        placed.end <= found->last_exit,
                    where, ": boundary sample [", placed.start, ", ", placed.end,
                    ") lies outside its boundary");
    }
  }
  // Fails only when records exist but no sample is a boundary sample. A profile with neither
  // passes.
  faults.expect(boundary_samples != 0 || boundaries.empty(), "boundaries without boundary samples");
}

// The role split of one window against a direct count of the clipped intervals.
inline void check_roles(Faults& faults, std::span<const ProfileExchangeActivity> activities,
                        std::uint64_t window, const std::string& where) {
  // Computes the expected role split itself. Each activity is clipped to [0, window) with min, and
  // intervals left empty are dropped. With window 20, an activity 5..30 becomes 5..20 (15 cycles),
  // while 25..40 becomes 20..20 and is skipped.
  const auto roles = exchange_role_cycles(activities, window);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> any;
  // Indices 0, 1 and 2 hold send, receive and partner-busy intervals, as the comparisons below use
  // them. An activity whose kind is 3 or above still counts toward busy but toward no role.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_kind[3];
  for (const auto& activity : activities) {
    const std::uint64_t s = std::min<std::uint64_t>(activity.start_cycle, window);
    const std::uint64_t e = std::min<std::uint64_t>(activity.end_cycle, window);
    if (e <= s) continue;
    any.emplace_back(s, e);
    const auto kind = static_cast<std::size_t>(activity.kind);
    if (kind < 3) by_kind[kind].emplace_back(s, e);
  }
  // Each total is the union length of its clipped list, so overlapping intervals of one kind are
  // counted once, as the message at the role comparison describes.
  const std::uint64_t busy = union_length(any);
  const std::uint64_t send = union_length(by_kind[0]);
  const std::uint64_t receive = union_length(by_kind[1]);
  const std::uint64_t partner_busy = union_length(by_kind[2]);
  // Idle is whatever part of the window no activity of any kind covers: window 100 with 60 busy
  // cycles requires idle 40. A window of 0 leaves busy at 0, so idle must be 0 too.
  faults.expect(roles.idle + busy == window, where, ": idle ", roles.idle, " plus busy ", busy,
                " is not the window ", window);
  // Simultaneous cycles are those spent both sending and receiving, so they cannot exceed the
  // smaller of the two totals.
  faults.expect(roles.send <= window && roles.receive <= window && roles.partner_busy <= window &&
                    roles.simultaneous <= std::min(roles.send, roles.receive),
                where, ": role totals exceed the window ", window);
  faults.expect(roles.send == send && roles.receive == receive && roles.partner_busy == partner_busy,
                where, ": role totals differ from the union of their intervals (send ", roles.send,
                " vs ", send, ", receive ", roles.receive, " vs ", receive, ", partner_busy ",
                roles.partner_busy, " vs ", partner_busy, ")");
  // Inclusion and exclusion: with send 30, receive 20 and simultaneous 10, the cycles spent
  // sending or receiving are 40, and these must fit in busy.
  faults.expect(roles.send + roles.receive - roles.simultaneous <= busy, where,
                ": sending or receiving exceeds the busy cycles");
}

// Checks the role split of every sample, then compares the report-wide exchange summary with
// counts taken directly from the samples.
inline void check_exchange(Faults& faults, const ProfileReport& report) {
  std::uint64_t windows = 0;
  std::size_t exchange_samples = 0;
  std::size_t described = 0;
  std::size_t activity_count = 0;
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    for (std::size_t s = 0; s < report.tiles[t].samples.size(); ++s) {
      const auto& step = report.tiles[t].samples[s].step;
      const std::string where = "tiles[" + std::to_string(t) + "].samples[" + std::to_string(s) + "]";
      // Runs before the kind filter, so activities attached to steps of any kind are checked
      // against their own window.
      check_roles(faults, step.exchange_activities, step.exchange_event_cycles, where);
      if (step.kind != StepKind::Exchange) continue;
      ++exchange_samples;
      // A sample counts as described only when it is an exchange step with both a nonzero window
      // and at least one activity. Only described samples add their windows and activities to the
      // totals the summary is held to.
      if (step.exchange_event_cycles == 0 || step.exchange_activities.empty()) continue;
      ++described;
      windows += step.exchange_event_cycles;
      activity_count += step.exchange_activities.size();
    }
  }
  const auto summary = exchange_activity_summary(report);
  faults.expect(summary.exchange_samples == exchange_samples && summary.described_samples == described,
                "summary: counts ", summary.exchange_samples, "/", summary.described_samples,
                " differ from ", exchange_samples, "/", described);
  // Each activity of a described sample must fall into exactly one of the three interval counts;
  // an activity of any other kind makes the sum fall short.
  faults.expect(summary.send_intervals + summary.receive_intervals + summary.partner_busy_intervals ==
                    activity_count,
                "summary: interval counts do not add up to the activities of described samples");
  // No estimated role total may exceed the combined windows of the described samples, and the
  // simultaneous total is bounded by the smaller of send and receive, as for a single window.
  faults.expect(summary.estimated_send_work_cycles <= windows &&
                    summary.estimated_receive_work_cycles <= windows &&
                    summary.estimated_partner_busy_work_cycles <= windows &&
                    summary.estimated_idle_work_cycles <= windows &&
                    summary.estimated_simultaneous_work_cycles <=
                        std::min(summary.estimated_send_work_cycles,
                                 summary.estimated_receive_work_cycles),
                "summary: role totals exceed the sum of the event windows ", windows);
  faults.expect(summary.phase_boundary_cycles <= summary.measured_phase_cycles,
                "summary: phase_boundary_cycles exceeds measured_phase_cycles");
}

// Sums work_cycles over the rows; an empty list gives 0.
inline std::uint64_t kernel_work(const std::vector<phases::KernelWork>& rows) {
  std::uint64_t sum = 0;
  for (const auto& row : rows) sum += row.work_cycles;
  return sum;
}

// Each row must be internally consistent, and the rows must be sorted by work_cycles descending
// with ties broken by start ascending. Rows with work and start (50, 10), (50, 12), (40, 0) pass;
// a row with 40 before one with 50 fails.
inline void check_kernel_rows(Faults& faults, const std::vector<phases::KernelWork>& rows,
                              const std::string& where) {
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto& row = rows[k];
    faults.expect(row.samples >= 1 && row.tiles >= 1 && row.tiles <= row.samples &&
                      row.maximum_cycles <= row.work_cycles && row.start <= row.end,
                  where, "[", k, "]: inconsistent kernel row");
    if (k > 0) {
      const auto& before = rows[k - 1];
      faults.expect(before.work_cycles > row.work_cycles ||
                        (before.work_cycles == row.work_cycles && before.start <= row.start),
                    where, "[", k, "]: kernel rows out of order");
    }
  }
}

// Recomputes the compute work that phases must hold from the samples on the chosen clock, then
// checks every phase record and the totals against it. Boundary times are cross-checked through
// the timeline's cropping.
inline void check_phases(Faults& faults, const ProfileReport& report, bool shared_clock) {
  const auto rows = phases::phase_work(report, shared_clock);
  const auto timeline = detail::make_timeline(report, shared_clock);
  const auto boundaries = exchange_boundaries(report);
  const std::string clock = clock_name(shared_clock);

  std::uint64_t counted = 0;  // compute work that some phase must hold
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      // Skips samples that are not compute steps, the "repeat-remainder" kernel, and steps marked
      // inactive. Only the remaining samples are expected to land in some phase.
      if (sample.step.kind != StepKind::Compute || sample.step.kernel == "repeat-remainder" ||
          has_metadata(sample, "active", "false")) {
        continue;
      }
      // Uses the cropped placement, the same placement phase_work's totals are compared against at
      // the end.
      counted += timeline.place_cropped(sample).length();
    }
  }

  std::uint64_t total = 0;
  std::size_t closed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& p = rows[i];
    const std::string where = std::string("phase_work(") + clock + ")[" + std::to_string(i) + "]";
    total += p.work_cycles;
    faults.expect(p.start <= p.end && p.span_cycles == p.end - p.start, where,
                  ": span_cycles is not end - start");
    // The kernel rows must split the phase's work exactly; late-tile kernels may cover only part
    // of it.
    faults.expect(kernel_work(p.kernels) == p.work_cycles, where, ": kernels add up to ",
                  kernel_work(p.kernels), ", not to work_cycles ", p.work_cycles);
    faults.expect(kernel_work(p.late_tile_kernels) <= p.work_cycles, where,
                  ": late-tile kernels exceed work_cycles");
    check_kernel_rows(faults, p.kernels, where + ".kernels");
    check_kernel_rows(faults, p.late_tile_kernels, where + ".late_tile_kernels");
    faults.expect(p.active_tiles <= report.tiles.size(), where, ": more active tiles than tiles");
    faults.expect(std::isfinite(p.occupancy) && p.occupancy >= 0.0, where, ": occupancy ", p.occupancy);
    faults.expect(!p.exchange_occupancy ||
                      (std::isfinite(*p.exchange_occupancy) && *p.exchange_occupancy >= 0.0),
                  where, ": exchange_occupancy is not a finite ratio");
    // A record closes at an exchange exactly when it names the next exchange phase, so the two
    // optionals must be both present or both absent.
    faults.expect(p.exchange.has_value() == p.next_exchange_phase.has_value(), where,
                  ": exchange present without a next exchange phase, or the other way");
    if (p.exchange) {
      ++closed;
      check_boundary_fields(faults, *p.exchange, where + ".exchange");
      faults.expect(p.exchange->epoch == p.epoch && p.exchange->phase == *p.next_exchange_phase, where,
                    ": exchange of another phase");
      // The record's exchange should be the uncropped boundary of the same (epoch, phase) moved
      // onto this clock, so each of its three times is compared with timeline.cropped of the
      // original time. If no original is found, only the record count check below can catch it.
      const auto original = std::find_if(boundaries.begin(), boundaries.end(), [&](const auto& b) {
        return b.epoch == p.epoch && b.phase == *p.next_exchange_phase;
      });
      if (original != boundaries.end()) {
        faults.expect(p.exchange->first_entry == timeline.cropped(original->first_entry) &&
                          p.exchange->last_entry == timeline.cropped(original->last_entry) &&
                          p.exchange->last_exit == timeline.cropped(original->last_exit),
                      where, ": exchange times are not the cropped boundary times");
      }
    } else {
      // Work not closed by a boundary must carry none of the fields that are derived from a
      // boundary.
      faults.expect(p.late_tile_kernels.empty() && p.unattributed_before_barrier_cycles == 0 &&
                        !p.exchange_occupancy && !p.exposed_preparation_cycles,
                    where, ": boundary fields set on work without a boundary");
    }
    if (i > 0) {
      const auto& a = rows[i - 1];
      // Strict tuple order over start, epoch and next_exchange_phase. An absent next phase
      // compares below any present one, so an open record sorts before a closed one with the same
      // start and epoch.
      faults.expect(std::tie(a.start, a.epoch, a.next_exchange_phase) <
                        std::tie(p.start, p.epoch, p.next_exchange_phase),
                    where, ": not after the record before it in (start, epoch, phase) order");
    }
  }
  // The number of closed records must equal the number of boundaries; together with the per-record
  // match this ties the two lists together.
  faults.expect(closed == boundaries.size(), "phase_work(", clock, "): ", closed,
                " records with a boundary, but ", boundaries.size(), " boundaries");
  // The sum of phase work must equal the counted compute cycles, so no counted sample is lost or
  // counted twice across phases.
  faults.expect(total == counted, "phase_work(", clock, "): work_cycles add up to ", total,
                ", but the counted compute samples hold ", counted);
}

// The tiles against phase_work and profile_summary on the same time line: the same phases with
// the same work and active tiles, the boundaries' late tiles, and the summary's time by kind.
inline void check_tiles(Faults& faults, const ProfileReport& report, bool shared_clock) {
  // The tile analysis, phase_work and profile_summary all run on the same clock, so their totals
  // can be compared exactly.
  const auto result = tile_work(report, {.shared_clock = shared_clock});
  const auto phase_rows = phases::phase_work(report, shared_clock);
  const auto summary = profile_summary(report, {.shared_clock = shared_clock});
  const std::string where = std::string("tile_work(") + clock_name(shared_clock) + ")";

  std::vector<std::uint32_t> physical;  // distinct, in order of first appearance
  for (const auto& tile : report.tiles) {
    // A linear search keeps the first appearance of each physical tile, which gives the order the
    // result's rows must follow.
    if (std::find(physical.begin(), physical.end(), tile.physical_tile) == physical.end()) {
      physical.push_back(tile.physical_tile);
    }
  }
  const std::size_t width = physical.size();
  faults.expect(result.tile_count == width && result.tiles.size() == width, where, ": ", result.tiles.size(),
                " rows for ", width, " distinct tiles");
  // Returns early because the loops below index result.tiles by the position in physical and would
  // run out of range on a size mismatch.
  if (result.tiles.size() != width) return;
  for (std::size_t t = 0; t < width; ++t) {
    faults.expect(result.tiles[t].physical_tile == physical[t], where, ".tiles[", t, "]: tile ",
                  result.tiles[t].physical_tile, " where the profile lists ", physical[t]);
  }
  faults.expect(result.crop_cycles == summary.crop_cycles && result.profile_span_cycles == summary.profile_span_cycles,
                where, ": crop or span differ from profile_summary's");

  // Time by kind adds up to the summary's.
  std::uint64_t compute = 0, markers = 0, exchange = 0, synchronization = 0, idle = 0;
  std::size_t samples = 0, phase_count = 0;
  for (const auto& tile : result.tiles) {
    compute += tile.compute_cycles;
    markers += tile.marker_cycles;
    exchange += tile.exchange_cycles;
    synchronization += tile.synchronization_cycles;
    idle += tile.idle_cycles;
    samples += tile.sample_count;
    phase_count += tile.phase_count;
    // Ratios and the worst phase exist exactly when the tile took part in at least one phase.
    faults.expect(tile.mean_work_ratio.has_value() == (tile.phase_count != 0) &&
                      tile.max_work_ratio.has_value() == (tile.phase_count != 0) &&
                      tile.worst_phase.has_value() == (tile.phase_count != 0),
                  where, ": tile ", tile.physical_tile, " has ratios without phases, or phases without ratios");
    if (tile.mean_work_ratio && tile.max_work_ratio) {
      // The slack of 1e-12 relative to the max allows for floating-point rounding in the mean: a
      // max of 2.0 admits a mean up to 2.000000000002.
      faults.expect(*tile.mean_work_ratio > 0.0 && *tile.mean_work_ratio <= *tile.max_work_ratio * (1 + 1e-12),
                    where, ": tile ", tile.physical_tile, " mean ratio ", *tile.mean_work_ratio, " above its max ",
                    *tile.max_work_ratio);
    }
  }
  // The summary's kinds array is indexed by the StepKind value converted to an index.
  const auto kind = [&](StepKind k) { return summary.kinds[static_cast<std::size_t>(k)].tile_cycles; };
  faults.expect(compute == summary.compute_work_cycles && markers == summary.marker_cycles, where,
                ": compute ", compute, " and markers ", markers, " differ from the summary's ",
                summary.compute_work_cycles, " and ", summary.marker_cycles);
  // The summary's compute kind includes marker time, so the tiles' compute and marker cycles are
  // added together before the comparison.
  faults.expect(compute + markers == kind(StepKind::Compute) && exchange == kind(StepKind::Exchange) &&
                    synchronization == kind(StepKind::Synchronization) && idle == kind(StepKind::Idle),
                where, ": time by kind differs from the summary's");
  faults.expect(samples == summary.sample_count, where, ": ", samples, " samples, the summary has ",
                summary.sample_count);

  // The phases of phase_work, in its order, with its work and active tiles.
  faults.expect(result.phases.size() == phase_rows.size(), where, ": ", result.phases.size(),
                " phases, phase_work has ", phase_rows.size());
  // The grid is row-major by phase: the cell for phase p and tile t is at p * width + t, so with
  // 12 tiles, phase 2 and tile 3 is index 27.
  faults.expect(result.phase_tile_work.size() == result.phases.size() * width, where,
                ": the work grid is not phases x tiles");
  // Returns before the grid is read so that every index below stays in bounds.
  if (result.phases.size() != phase_rows.size() || result.phase_tile_work.size() != result.phases.size() * width) {
    return;
  }
  std::vector<std::uint64_t> column_sums(width, 0);
  std::size_t active = 0;
  for (std::size_t p = 0; p < phase_rows.size(); ++p) {
    const auto& mine = result.phases[p];
    const auto& theirs = phase_rows[p];
    const std::string row = where + ".phases[" + std::to_string(p) + "]";
    faults.expect(mine.epoch == theirs.epoch && mine.next_exchange_phase == theirs.next_exchange_phase, row,
                  ": not phase_work's phase at the same place");
    faults.expect(mine.work_cycles == theirs.work_cycles && mine.active_tiles == theirs.active_tiles, row,
                  ": work ", mine.work_cycles, " on ", mine.active_tiles, " tiles, phase_work has ",
                  theirs.work_cycles, " on ", theirs.active_tiles);
    std::uint64_t sum = 0;
    std::uint64_t max = 0;
    for (std::size_t t = 0; t < width; ++t) {
      const std::uint64_t cell = result.phase_tile_work[p * width + t];
      sum += cell;
      max = std::max(max, cell);
      column_sums[t] += cell;
    }
    active += mine.active_tiles;
    // Each phase's row of the grid must sum to its work and peak at its max_work_cycles.
    faults.expect(sum == mine.work_cycles && max == mine.max_work_cycles, row,
                  ": its row of the grid does not hold its work");
    // Imbalance and the busiest tile exist exactly when the phase has work, so a phase with zero
    // work never divides by zero.
    faults.expect(mine.imbalance.has_value() == (mine.work_cycles != 0) &&
                      mine.max_work_tile.has_value() == (mine.work_cycles != 0),
                  row, ": imbalance or busiest tile present without work, or the other way");
    if (mine.imbalance) {
      faults.expect(*mine.imbalance >= 1.0 && mine.stddev_work_cycles >= 0.0 &&
                        mine.balanced_saving_cycles >= 0.0 && mine.mean_work_cycles <= mine.max_work_cycles,
                    row, ": imbalance ", *mine.imbalance, " or spread out of range");
    }
  }
  // Each tile's column sums to its compute cycles alone, without markers, unlike the kind total
  // above.
  for (std::size_t t = 0; t < width; ++t) {
    faults.expect(column_sums[t] == result.tiles[t].compute_cycles, where, ".tiles[", t,
                  "]: its column of the grid holds ", column_sums[t], ", not its compute_cycles ",
                  result.tiles[t].compute_cycles);
  }
  // A tile's phase_count counts the phases in which it was active, so the sum over tiles must
  // equal the sum of active tiles over phases.
  faults.expect(phase_count == active, where, ": the tiles' phase counts add up to ", phase_count,
                ", the phases' active tiles to ", active);

  // Each boundary's late tile, and its spread no wider than the boundary's.
  std::size_t boundaries = 0;
  // For each tile, counts the phase_work exchanges that name it as the last to arrive, and adds up
  // their arrival spreads as the largest lateness it could show.
  for (std::size_t t = 0; t < width; ++t) {
    std::size_t late = 0;
    std::uint64_t widest = 0;
    for (const auto& phase : phase_rows) {
      if (!phase.exchange || phase.exchange->last_arriving_tile != physical[t]) continue;
      ++late;
      widest += phase.exchange->arrival_spread_cycles;
    }
    boundaries += late;
    faults.expect(result.tiles[t].late_count == late, where, ".tiles[", t, "]: late at ",
                  result.tiles[t].late_count, " boundaries, phase_work names it at ", late);
    // A tile's total lateness cannot exceed the combined spreads of the boundaries at which it
    // arrived last.
    faults.expect(result.tiles[t].late_spread_cycles <= widest, where, ".tiles[", t, "]: late by ",
                  result.tiles[t].late_spread_cycles, ", more than the spreads of its boundaries, ", widest);
  }
  std::size_t with_exchange = 0;
  for (const auto& phase : phase_rows) with_exchange += phase.exchange.has_value();
  // Every exchange must name one of the profile's distinct tiles as its late tile. If one named a
  // tile outside the profile, the late counts would add up to less than the number of exchanges.
  faults.expect(result.boundary_count == with_exchange && boundaries == with_exchange, where, ": ",
                result.boundary_count, " boundaries and ", boundaries, " late arrivals, phase_work has ",
                with_exchange, " exchanges");
}

// Builds a label for failure messages from the query's grouping, sort and clock, plus any filter
// that is set. Enums print as integers, and limit and sample_limit are left out.
inline std::string describe(const Query& q) {
  std::ostringstream out;
  out << "query(group_by " << static_cast<int>(q.group_by) << ", sort_by "
      << static_cast<int>(q.sort_by) << ", " << clock_name(q.shared_clock);
  if (q.kind) out << ", kind " << static_cast<int>(*q.kind);
  if (q.kernel) out << ", kernel \"" << *q.kernel << '"';
  if (q.operation_contains) out << ", operation contains \"" << *q.operation_contains << '"';
  if (!q.tiles.empty()) out << ", " << q.tiles.size() << " tiles";
  if (!q.phases.empty()) out << ", " << q.phases.size() << " phases";
  // A metadata filter without a value prints as its name alone.
  for (const auto& f : q.metadata) out << ", metadata " << f.name << (f.value ? "=" + *f.value : "");
  if (q.metadata_key) out << ", key \"" << *q.metadata_key << '"';
  if (q.at_offset) out << ", at " << *q.at_offset;
  out << ')';
  return out.str();
}

// Recomputes which samples match by placing each sample on the query's clock and applying
// matches_query to it, then checks the query's totals, its groups and its listed samples against
// those counts.
inline void check_query(Faults& faults, const ProfileReport& report, const Query& q) {
  const std::string where = describe(q);
  const auto result = query(report, q);
  const auto timeline = detail::make_timeline(report, q.shared_clock);

  std::size_t samples = 0;
  std::size_t matched = 0;
  std::uint64_t matched_cycles = 0;
  std::uint64_t span = 0;
  for (const auto& tile : report.tiles) {
    samples += tile.samples.size();
    for (const auto& sample : tile.samples) {
      const auto placed = timeline.place_cropped(sample);
      // The span is the latest end over all samples, including unmatched and zero-length ones, so
      // every filtered query reports the same span for a given clock.
      span = std::max(span, placed.end);
      const auto length = static_cast<std::uint32_t>(placed.length());
      // A sample with no cropped length never counts as matched, whatever the filters.
      if (length == 0 || !matches_query(q, tile.physical_tile, sample, placed.start, length)) continue;
      ++matched;
      matched_cycles += length;
    }
  }
  faults.expect(result.tile_count == report.tiles.size() && result.sample_count == samples &&
                    result.matched_sample_count == matched && result.clock_hz == report.clock_hz &&
                    result.at_offset == q.at_offset,
                where, ": totals differ (matched ", result.matched_sample_count, " vs ", matched, ")");
  faults.expect(result.profile_span_cycles == span, where, ": profile span ", result.profile_span_cycles,
                " vs ", span);

  std::uint64_t work = 0;
  std::size_t grouped = 0;
  std::set<std::string> names;
  for (std::size_t i = 0; i < result.groups.size(); ++i) {
    const auto& g = result.groups[i];
    const std::string row = where + ".groups[" + std::to_string(i) + "] \"" + g.name + "\"";
    work += g.work_cycles;
    grouped += g.sample_count;
    faults.expect(names.insert(g.name).second, row, ": name appears twice");
    // A group can reach no more tiles than the profile has, and no more phases than it has
    // samples.
    faults.expect(g.sample_count >= 1 && g.tile_count >= 1 && g.tile_count <= result.tile_count &&
                      g.phase_count >= 1 && g.phase_count <= g.sample_count,
                  row, ": counts out of range");
    faults.expect(g.p50_cycles <= g.p95_cycles && g.p95_cycles <= g.maximum_cycles &&
                      g.maximum_cycles <= g.work_cycles,
                  row, ": percentiles out of order");
    // The first offset must lie strictly before the last, so every group covers a positive stretch
    // of time; phase_cycles is bounded by that stretch and by the work.
    faults.expect(g.first_offset < g.last_offset && g.last_offset <= result.profile_span_cycles &&
                      g.phase_cycles <= g.last_offset - g.first_offset && g.phase_cycles <= g.work_cycles,
                  row, ": offsets or phase_cycles out of range");
    faults.expect(g.estimated_work_cycles <= g.work_cycles, row, ": estimated work exceeds work");
    faults.expect(g.useful_utilization.has_value() == (g.estimated_work_cycles != 0), row,
                  ": useful_utilization present without estimated work, or the other way");
    if (i > 0) {
      // The previous row must compare strictly less under the query's sort key, so no two
      // neighbouring rows may tie.
      faults.expect(compare_groups(q.sort_by, result.groups[i - 1], g) == std::strong_ordering::less,
                    row, ": not after the row before it");
    }
  }
  faults.expect(grouped == matched, where, ": group sample counts add up to ", grouped, ", not ", matched);
  // Work is compared only when no group limit is set, since a limit could leave whole rows out of
  // the sum.
  if (!q.limit) {
    faults.expect(work == matched_cycles, where, ": group work_cycles add up to ", work,
                  ", but the matched samples hold ", matched_cycles, " cropped cycles");
  }

  // Lists min(sample_limit, matched) samples, so the limit of the size maximum among the variants
  // must list every matched sample.
  faults.expect(result.samples.size() == std::min(q.sample_limit, matched), where, ": lists ",
                result.samples.size(), " samples with sample_limit ", q.sample_limit);
  for (std::size_t i = 0; i < result.samples.size(); ++i) {
    const auto& s = result.samples[i];
    faults.expect(s.duration > 0 && s.offset + s.duration <= result.profile_span_cycles, where,
                  ".samples[", i, "]: outside the profile span");
    if (i > 0) {
      const auto& a = result.samples[i - 1];
      // Subtracting each duration from the uint32 maximum makes longer samples sort first, with
      // ties broken by tile and then by offset. A 30-cycle sample before a 20-cycle one passes.
      faults.expect(std::tuple(std::numeric_limits<std::uint32_t>::max() - a.duration, a.physical_tile,
                               a.offset) <=
                        std::tuple(std::numeric_limits<std::uint32_t>::max() - s.duration,
                                   s.physical_tile, s.offset),
                    where, ".samples[", i, "]: listed out of order");
    }
  }
}

// Filters and keys taken from the profile itself, so that they match something.
inline std::vector<Query> query_variants(const ProfileReport& report, bool shared_clock,
                                         std::uint64_t span) {
  std::vector<Query> variants;
  // Ends with the first sample that has metadata, or with the very first sample when none does; it
  // stays null only when the profile has no samples at all.
  const CycleSample* first = nullptr;
  std::uint32_t first_tile = 0;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      if (!first || !sample.step.metadata.empty()) {
        first = &sample;
        first_tile = tile.physical_tile;
      }
      // The inner break stops at a sample with metadata, and the outer one stops the search across
      // tiles.
      if (!sample.step.metadata.empty()) break;
    }
    if (first && !first->step.metadata.empty()) break;
  }
  std::optional<std::string> key;
  // The grouping key is the first metadata name of the chosen sample, and there is no key when no
  // sample has metadata.
  if (first && !first->step.metadata.empty()) key = first->step.metadata.front().name;

  // Six groupings by five sort orders give thirty variants, each with the same key and a sample
  // limit of 3.
  for (const auto group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase,
                              GroupBy::Tile, GroupBy::Metadata}) {
    for (const auto sort_by : {SortBy::PhaseCycles, SortBy::WorkCycles, SortBy::MaximumCycles,
                               SortBy::Samples, SortBy::Name}) {
      variants.push_back({.group_by = group_by, .sort_by = sort_by, .metadata_key = key,
                          .shared_clock = shared_clock, .sample_limit = 3});
    }
  }
  variants.push_back({.group_by = GroupBy::Metadata, .shared_clock = shared_clock});  // empty key
  // One kind filter for each of the four step kinds.
  for (const auto kind : {StepKind::Exchange, StepKind::Compute, StepKind::Synchronization, StepKind::Idle}) {
    variants.push_back({.group_by = GroupBy::Kind, .kind = kind, .shared_clock = shared_clock});
  }
  // An offset at the middle of the span and one at its very end.
  variants.push_back({.at_offset = span / 2, .shared_clock = shared_clock, .sample_limit = 2});
  variants.push_back({.at_offset = span, .shared_clock = shared_clock});
  // Limits far beyond any profile must neither allocate for them nor cut anything.
  variants.push_back({.shared_clock = shared_clock,
                      .sample_limit = std::numeric_limits<std::size_t>::max()});
  if (first) {
    const auto& step = first->step;
    variants.push_back({.kernel = step.kernel, .shared_clock = shared_clock, .sample_limit = 1});
    // Uses the second half of the chosen sample's operation as the substring to search for: an
    // operation of six characters contributes its last three. An empty operation gives an empty
    // substring.
    variants.push_back({.group_by = GroupBy::Operation,
                        .operation_contains = step.operation.substr(step.operation.size() / 2),
                        .shared_clock = shared_clock});
    // Narrows the query to the chosen sample's own tile and phase, so at least that sample can
    // match.
    variants.push_back({.group_by = GroupBy::Tile, .tiles = {first_tile}, .phases = {step.phase},
                        .shared_clock = shared_clock});
    if (key) {
      const auto& entry = step.metadata.front();
      // One filter on the exact name and value pair, and one on the name with any value.
      variants.push_back({.group_by = GroupBy::Phase, .metadata = {{entry.name, entry.value}},
                          .shared_clock = shared_clock});
      variants.push_back({.group_by = GroupBy::Metadata, .metadata = {{entry.name, std::nullopt}},
                          .metadata_key = key, .shared_clock = shared_clock});
    }
  }
  return variants;
}

// For each clock, an unfiltered query supplies the span that the offset variants use. Every
// variant is then checked, and a group limit is tested against the unfiltered ordering.
inline void check_queries(Faults& faults, const ProfileReport& report) {
  std::uint64_t spans[2] = {};
  for (const bool shared_clock : {false, true}) {
    const auto whole = query(report, Query{.shared_clock = shared_clock});
    // Indexed by the bool itself: the cropped span goes to 0 and the shared-clock span to 1.
    spans[shared_clock] = whole.profile_span_cycles;
    for (const auto& q : query_variants(report, shared_clock, whole.profile_span_cycles)) {
      check_query(faults, report, q);
    }
    // A limit keeps the top rows of the same ordering.
    const auto limited_query = Query{.group_by = GroupBy::Kernel, .shared_clock = shared_clock,
                                     .limit = whole.groups.size() / 2};
    const auto limited = query(report, limited_query);
    // With five kernel groups, the limit of 2 must return exactly the first two rows of the
    // unlimited result. The matched count must not change, since a limit removes rows, not
    // samples.
    faults.expect(std::equal(limited.groups.begin(), limited.groups.end(), whole.groups.begin(),
                             whole.groups.begin() + static_cast<std::ptrdiff_t>(limited.groups.size())) &&
                      limited.groups.size() == whole.groups.size() / 2 &&
                      limited.matched_sample_count == whole.matched_sample_count,
                  describe(limited_query), ": limit ", whole.groups.size() / 2,
                  " does not keep the top rows");
  }
  // The shared-clock span must be at least the cropped one.
  faults.expect(spans[1] >= spans[0], "shared-clock profile span ", spans[1],
                " is below the cropped one ", spans[0]);
}

inline void check_calibration(Faults& faults, const ProfileReport& report) {
  // Dimension names that must never appear in a measurement key.
  constexpr std::string_view excluded[] = {"reason", "value", "invocations", "uniformInvocations",
                                          "usefulCycles", "physicalWorkCycles", "workEstimateBasis"};
  std::uint64_t compute = 0;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      // Adds the bool as 0 or 1, counting compute samples that name a kernel; these are the only
      // samples a measurement may draw on.
      compute += sample.step.kind == StepKind::Compute && !sample.step.kernel.empty();
    }
  }
  // A one-element array passed as the list of profiles.
  const ProfileReport once[] = {report};
  const auto database = calibrate_profiles(once, "target", "build");
  faults.expect(database.schema_version == 1 && database.clock_hz == report.clock_hz &&
                    database.target == "target" && database.build_id == "build",
                "calibration: header fields");
  std::uint64_t measured = 0;
  for (std::size_t i = 0; i < database.measurements.size(); ++i) {
    const auto& m = database.measurements[i];
    const std::string where = "calibration.measurements[" + std::to_string(i) + "]";
    measured += m.samples;
    faults.expect(!m.key.kernel.empty() && m.samples >= 1, where, ": empty kernel or no samples");
    faults.expect(m.minimum_cycles <= m.median_cycles && m.median_cycles <= m.p95_cycles &&
                      m.p95_cycles <= m.maximum_cycles,
                  where, ": statistics out of order");
    for (const auto name : excluded) {
      faults.expect(!m.key.dimensions.contains(std::string(name)), where, ": keeps the dimension ", name);
    }
    if (i > 0) {
      // Keys must be strictly ascending, which also rules out duplicate keys.
      faults.expect(database.measurements[i - 1].key < m.key, where, ": keys not strictly ascending");
    }
  }
  faults.expect(measured <= compute, "calibration: ", measured, " samples from ", compute,
                " compute samples with a kernel");

  // The same profile twice doubles every count and keeps the extremes.
  const ProfileReport twice_reports[] = {report, report};
  const auto twice = calibrate_profiles(twice_reports, "target", "build");
  // The same report given twice must give the same keys with twice the samples and the same
  // extremes. The loop stops at the first mismatch.
  bool doubled = twice.measurements.size() == database.measurements.size();
  for (std::size_t i = 0; doubled && i < twice.measurements.size(); ++i) {
    const auto& a = database.measurements[i];
    const auto& b = twice.measurements[i];
    doubled = a.key == b.key && b.samples == 2 * a.samples && a.minimum_cycles == b.minimum_cycles &&
              a.maximum_cycles == b.maximum_cycles;
  }
  faults.expect(doubled, "calibration: the same profile twice does not double the counts");

  // The second report differs only in its clock rate and is otherwise default-constructed.
  const ProfileReport differing[] = {report, ProfileReport{.clock_hz = report.clock_hz + 1}};
  try {
    (void)calibrate_profiles(differing, "target", "build");
    // Reached only when no exception was thrown. An exception of any type other than
    // CalibrationError leaves check_calibration and is not caught here.
    faults.expect(false, "calibration: differing clocks accepted");
  } catch (const CalibrationError& error) {
    faults.expect(std::string_view(error.what()) == "profile clock frequencies differ",
                  "calibration: wrong message \"", error.what(), "\"");
  }
}

// Every analysis on both clocks.
inline Faults check_all(const ProfileReport& report) {
  // Boundary and exchange checks do not depend on the clock and run once. Phase and tile checks
  // run on both clocks, and the query checks loop over both clocks themselves.
  Faults faults;
  check_boundaries(faults, report);
  check_exchange(faults, report);
  for (const bool shared_clock : {false, true}) {
    check_phases(faults, report, shared_clock);
    check_tiles(faults, report, shared_clock);
  }
  check_queries(faults, report);
  check_calibration(faults, report);
  return faults;
}

}  // namespace norq_invariants
