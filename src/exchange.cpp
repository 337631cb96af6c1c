/*
 * Finds exchange boundaries in a profile and totals exchange work, optionally limited to a time
 * window. Each pass walks every tile's samples in order. Before each tile it calls start_tile on a
 * BoundaryCollector, then feeds it that tile's boundary samples, and it takes the list with finish
 * once all tiles are done. exchange_activity_summary_in does this in the same pass that splits
 * each exchange step's event window into send, receive, simultaneous, partner-busy and idle cycles
 * through RoleSpans. It then adds the figures of the scheduled boundaries.
 */
#include <norq_profile/exchange.hpp>
#include <norq_profile/metadata_names.hpp>
#include <norq_profile/window.hpp>

#include "boundary_collector.hpp"
#include "equals.hpp"
#include "prefetch.hpp"
#include "role_spans.hpp"
#include "timeline.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string_view>
#include <vector>

namespace norq_profile {

namespace {

using detail::equals;

}  // namespace

bool is_exchange_boundary(const CycleSample& sample) {
  // An Exchange step is a boundary whatever its metadata. A Synchronization step is one only when
  // some metadata entry names the exchange barrier as its reason, and no other kind ever is.
  switch (sample.step.kind) {
    case StepKind::Exchange:
      return true;
    case StepKind::Synchronization:
      return std::any_of(sample.step.metadata.begin(), sample.step.metadata.end(),
                         [](const ProfileMetadata& entry) {
                           return equals(entry.name, metadata_names::reason) && equals(entry.value, metadata_names::exchange_barrier);
                         });
    default:
      return false;
  }
}

std::vector<ExchangeBoundary> exchange_boundaries(const ProfileReport& report) {
  return exchange_boundaries_in(report, Window{});
}

std::vector<ExchangeBoundary> exchange_boundaries_in(const ProfileReport& report, const Window& window) {
  const detail::WindowClip clip(report, window);
  detail::BoundaryCollector collector(report, clip);
  for (const TileProfile& tile : report.tiles) {
    // Each tile's samples reach the collector after that tile's own start_tile call, in list
    // order.
    collector.start_tile();
    detail::for_each_sample(tile.samples, detail::prefetch_barrier_lists, [&](const CycleSample& sample) {
      if (is_exchange_boundary(sample)) collector.add(tile.physical_tile, sample);
    });
  }
  return std::move(collector).finish();
}

std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& roles) {
  return out << "ExchangeRoleCycles { send: " << roles.send << ", receive: " << roles.receive
             << ", simultaneous: " << roles.simultaneous << ", partner_busy: " << roles.partner_busy
             << ", idle: " << roles.idle << " }";
}

ExchangeRoleCycles exchange_role_cycles(std::span<const ProfileExchangeActivity> activities,
                                        std::uint64_t event_cycles) {
  detail::RoleSpans spans;
  detail::RoleSpans::KindCounts kinds{};
  // The whole event window from cycle 0 is split; the per-kind interval counts are filled but then
  // dropped.
  return spans.roles(activities, event_cycles, 0, kinds);
}

namespace {

// A sum would need more than 2^31 addends to leave 64 bits; pin it at the top rather than wrap.
void add_saturating(std::uint64_t& sum, std::uint64_t addend) {
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  // top - sum is the headroom left. For example, sum = top - 5 with addend 10 gives top rather
  // than wrapping to 4.
  sum = addend > top - sum ? top : sum + addend;
}

}  // namespace

ExchangeActivitySummary exchange_activity_summary(const ProfileReport& report) {
  return exchange_activity_summary_in(report, Window{});
}

ExchangeActivitySummary exchange_activity_summary_in(const ProfileReport& report, const Window& time_window) {
  ExchangeActivitySummary summary;
  const detail::WindowClip clip(report, time_window);
  // Placements here always come from the shared clock, whatever clock other analyses use.
  const detail::Timeline timeline = detail::make_timeline(report, /*shared_clock=*/true);
  // The boundaries are collected in the same pass, so the profile is read once.
  detail::BoundaryCollector boundaries(report, clip);
  detail::RoleSpans spans;
  for (const TileProfile& tile : report.tiles) {
    boundaries.start_tile();
    detail::for_each_sample(tile.samples, detail::prefetch_boundary_lists, [&](const CycleSample& sample) {
      if (is_exchange_boundary(sample)) boundaries.add(tile.physical_tile, sample);
      const ProfileStep& step = sample.step;
      if (step.kind != StepKind::Exchange) return;
      // The part of the step's event window inside the time window: [from, until) after its start.
      // The event window may reach past the step's own end, so it is cut by the window's edges.
      std::uint64_t from = 0;
      std::uint64_t until = step.exchange_event_cycles;
      if (!clip.whole()) {
        // A sample the clip rejects is dropped here, so it adds to none of the exchange counts
        // below.
        if (!clip.shared(timeline, sample)) return;
        const std::uint64_t start = timeline.place(sample).start;
        // For example, a clip of [100, 150) with a step starting at 80 and 100 event cycles gives
        // from = 20 and until = min(100, 70) = 70. A window ending at or before the start leaves
        // until at 0.
        from = clip.from() > start ? clip.from() - start : 0;
        until = clip.to() > start ? std::min(until, clip.to() - start) : 0;
      }
      // This is counted before the emptiness check, so a step with no event cycles or no
      // activities still counts as an exchange sample but not as a described one.
      ++summary.exchange_samples;
      const std::uint64_t window = step.exchange_event_cycles;
      if (window == 0 || step.exchange_activities.empty()) return;
      ++summary.described_samples;
      detail::RoleSpans::KindCounts kinds{};
      // The event window is cut to [from, min(window, until)) before it is split into roles.
      const ExchangeRoleCycles roles = spans.roles(step.exchange_activities, std::min(window, until), from, kinds);
      if (!clip.whole()) {
        // Only the activities that reach into the window count.
        kinds = {};
        for (const ProfileExchangeActivity& activity : step.exchange_activities) {
          if (activity.end_cycle > from && activity.start_cycle < until) {
            // Every kind past index 2 lands in slot 3, which no field below adds.
            ++kinds[std::min<std::size_t>(static_cast<std::size_t>(activity.kind), 3)];
          }
        }
      }
      summary.send_intervals += kinds[0];
      summary.receive_intervals += kinds[1];
      summary.partner_busy_intervals += kinds[2];
      add_saturating(summary.estimated_send_work_cycles, roles.send);
      add_saturating(summary.estimated_receive_work_cycles, roles.receive);
      add_saturating(summary.estimated_simultaneous_work_cycles, roles.simultaneous);
      add_saturating(summary.estimated_partner_busy_work_cycles, roles.partner_busy);
      add_saturating(summary.estimated_idle_work_cycles, roles.idle);
    });
  }
  // finish is taken only after every tile has been walked.
  for (const ExchangeBoundary& boundary : std::move(boundaries).finish()) {
    // Without a schedule there is nothing to compare against, so the arrival spread stays out too.
    if (!boundary.scheduled_event_cycles) continue;
    const std::uint64_t scheduled = *boundary.scheduled_event_cycles;
    const std::uint64_t after = boundary.after_last_arrival_cycles;
    add_saturating(summary.measured_phase_cycles, after);
    add_saturating(summary.scheduled_event_cycles, scheduled);
    add_saturating(summary.arrival_wait_cycles, boundary.arrival_spread_cycles);
    // Only the overrun past the schedule counts: 120 measured against 100 scheduled adds 20, and
    // 90 against 100 adds 0.
    add_saturating(summary.phase_boundary_cycles, after > scheduled ? after - scheduled : 0);
  }
  return summary;
}

}  // namespace norq_profile
