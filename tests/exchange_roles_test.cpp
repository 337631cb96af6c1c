/*
 * Checks exchange_role_cycles, which splits a window of cycles into send, receive, both at once,
 * partner busy and idle from a step's exchange activities, and exchange_activity_summary, which
 * adds those splits and the phase boundary timings over every tile of a report. count_per_cycle is
 * the reference: it judges each cycle on its own, and both the edge cases and the random rounds
 * must match it exactly. The summary tests build steps with the exchange helper, whose
 * event_cycles value is the window the activities are split over.
 */
#include <norq_profile/exchange.hpp>

#include "builders.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace norq_profile;
using Kind = ExchangeActivityKind;

// Builds one activity of the given kind covering cycles start up to end, end excluded.
ProfileExchangeActivity activity(Kind kind, std::uint32_t start, std::uint32_t end) {
  return {.kind = kind, .start_cycle = start, .end_cycle = end};
}

// The role of every cycle counted one by one, clipped to the window.
ExchangeRoleCycles count_per_cycle(const std::vector<ProfileExchangeActivity>& activities,
                                   std::uint64_t window) {
  ExchangeRoleCycles roles;
  for (std::uint64_t c = 0; c < window; ++c) {
    bool send = false, receive = false, busy = false;
    for (const ProfileExchangeActivity& a : activities) {
      // Half-open test: start is covered, end is not, so an activity whose end is at or before its
      // start covers nothing.
      if (a.start_cycle <= c && c < a.end_cycle) {
        send |= a.kind == Kind::Send;
        receive |= a.kind == Kind::Receive;
        busy |= a.kind == Kind::PartnerBusy;
      }
    }
    roles.send += send;
    roles.receive += receive;
    roles.simultaneous += send && receive;
    roles.partner_busy += busy;
    roles.idle += !send && !receive && !busy;
  }
  return roles;
}

TEST(ExchangeRoleCycles, PrintsEveryFieldByName) {
  std::ostringstream out;
  // Printing names every field in declaration order, each followed by its value.
  out << ExchangeRoleCycles{.send = 4, .receive = 4, .simultaneous = 2, .partner_busy = 0, .idle = 4};
  EXPECT_EQ(out.str(),
            "ExchangeRoleCycles { send: 4, receive: 4, simultaneous: 2, partner_busy: 0, idle: 4 }");
}

// One window and its activities, with the split exchange_role_cycles must return.
struct RoleCase {
  std::string name;
  std::vector<ProfileExchangeActivity> activities;
  std::uint64_t window;
  ExchangeRoleCycles expected;

  // Test listings show the case's name rather than its bytes.
  friend void PrintTo(const RoleCase& c, std::ostream* out) { *out << c.name; }
};

class ExchangeRoleCases : public testing::TestWithParam<RoleCase> {};

TEST_P(ExchangeRoleCases, SplitsTheWindow) {
  const RoleCase& c = GetParam();
  EXPECT_EQ(exchange_role_cycles(c.activities, c.window), c.expected);
}

// In OverlapOfSendAndReceive, send covers 2 to 5 and receive 4 to 7, so cycles 4 and 5 are
// simultaneous and 0, 1, 8 and 9 are idle. FullCounterRangeDoesNotWrap needs 64-bit sums and an
// end at the largest 32-bit value: idle is 2^33 − 4294967295 = 4294967297.
INSTANTIATE_TEST_SUITE_P(
    Windows, ExchangeRoleCases,
    testing::Values(
        RoleCase{"EmptyWindowIgnoresActivities",
                 {activity(Kind::Send, 0, 10), activity(Kind::Receive, 3, 4)}, 0, {}},
        RoleCase{"NoActivitiesIsAllIdle", {}, 10, {.idle = 10}},
        RoleCase{"OverlapOfSendAndReceive",
                 {activity(Kind::Send, 2, 6), activity(Kind::Receive, 4, 8)},
                 10,
                 {.send = 4, .receive = 4, .simultaneous = 2, .idle = 4}},
        RoleCase{"OverlappingSendsCountOnce",
                 {activity(Kind::Send, 0, 5), activity(Kind::Send, 3, 8)},
                 10,
                 {.send = 8, .idle = 2}},
        RoleCase{"PartnerBusyIsNotSimultaneous",
                 {activity(Kind::Send, 0, 10), activity(Kind::PartnerBusy, 0, 10)},
                 10,
                 {.send = 10, .partner_busy = 10}},
        // The receive start and the send end share cycle 4 and are applied together.
        RoleCase{"TouchingIntervalsNeitherGapNorOverlap",
                 {activity(Kind::Receive, 4, 8), activity(Kind::Send, 0, 4)},
                 8,
                 {.send = 4, .receive = 4}},
        RoleCase{"ReachingPastTheWindowIsClipped",
                 {activity(Kind::Receive, 5, 15)},
                 10,
                 {.receive = 5, .idle = 5}},
        RoleCase{"WhollyBeyondTheWindowCountsNothing",
                 {activity(Kind::Send, 12, 20), activity(Kind::Send, 10, 11)},
                 10,
                 {.idle = 10}},
        RoleCase{"EmptyAndReversedIntervalsCountNothing",
                 {activity(Kind::Send, 3, 3), activity(Kind::Receive, 7, 2)},
                 10,
                 {.idle = 10}},
        // Every interval has ended by cycle 6; the rest of the window is idle.
        RoleCase{"IdleTailAndGapBetweenIntervals",
                 {activity(Kind::PartnerBusy, 1, 3), activity(Kind::Send, 4, 6)},
                 10,
                 {.send = 2, .partner_busy = 2, .idle = 6}},
        RoleCase{"FullCounterRangeDoesNotWrap",
                 {activity(Kind::Send, 0, 4294967295u), activity(Kind::Receive, 4294967294u, 4294967295u)},
                 std::uint64_t{1} << 33,
                 {.send = 4294967295u,
                  .receive = 1,
                  .simultaneous = 1,
                  .idle = (std::uint64_t{1} << 33) - 4294967295u}}),
    [](const testing::TestParamInfo<RoleCase>& info) { return info.param.name; });

// Activity kinds outside the enumeration cannot be attributed to a role; they must not corrupt the
// sweep either.
TEST(ExchangeRoleCycles, UnknownKindTakesNoRole) {
  // The value 7 lies outside the enumeration; its cycles count as idle, not as partner busy, so
  // only the send's 2 cycles leave the idle 8.
  const std::vector<ProfileExchangeActivity> activities{
      activity(static_cast<Kind>(7), 0, 10), activity(Kind::Send, 2, 4)};
  EXPECT_EQ(exchange_role_cycles(activities, 10), (ExchangeRoleCycles{.send = 2, .idle = 8}));
}

TEST(ExchangeRoleCycles, AgreesWithPerCycleCount) {
  // A fixed seed keeps the 400 rounds the same on every run.
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t window = std::uniform_int_distribution<std::uint32_t>(1, 200)(random);
    const int count = std::uniform_int_distribution<int>(0, 40)(random);
    std::vector<ProfileExchangeActivity> activities;
    for (int i = 0; i < count; ++i) {
      // Kinds are drawn from the values 0 to 2 only.
      const auto kind = static_cast<Kind>(std::uniform_int_distribution<int>(0, 2)(random));
      // Every fourth interval may reach past the window or lie wholly beyond it.
      const std::uint32_t limit = i % 4 == 3 ? window + 50 : window;
      // start lies in 0 to limit − 1 and end in start + 1 to limit, so every interval covers at
      // least one cycle.
      const std::uint32_t start = std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(random);
      const std::uint32_t end = std::uniform_int_distribution<std::uint32_t>(start + 1, limit)(random);
      activities.push_back(activity(kind, start, end));
    }
    const ExchangeRoleCycles roles = exchange_role_cycles(activities, window);
    ASSERT_EQ(roles, count_per_cycle(activities, window)) << "round " << round << ", window " << window;
    // A cycle cannot be simultaneous without being both send and receive.
    ASSERT_LE(roles.simultaneous, std::min(roles.send, roles.receive));
  }
}

// Builds an Exchange step sample on the given phase and epoch, spanning start to end on the tile's
// counter, with event_cycles as its scheduled length and the given activities.
CycleSample exchange(std::uint32_t phase, std::uint32_t epoch, std::uint32_t start, std::uint32_t end,
                     std::uint32_t event_cycles, std::vector<ProfileExchangeActivity> activities = {}) {
  return {.step = {.phase = phase,
                   .epoch = epoch,
                   .kind = StepKind::Exchange,
                   .exchange_activities = std::move(activities),
                   .exchange_event_cycles = event_cycles},
          .start_cycle = start,
          .end_cycle = end};
}

TEST(ExchangeActivitySummary, EmptyProfilesGiveTheZeroSummary) {
  // Neither a report with no tiles nor tiles without samples contributes anything.
  EXPECT_EQ(exchange_activity_summary({}), ExchangeActivitySummary{});
  EXPECT_EQ(exchange_activity_summary({.clock_hz = 1, .tiles = {norq_test::tile(0, {}), norq_test::tile(1, {})}}),
            ExchangeActivitySummary{});
}

// Boundaries come from the common time line across the counter wrap; the epoch 1 boundary has no
// schedule and adds nothing, not even its spread.
TEST(ExchangeActivitySummary, BoundaryHalfSumsScheduledBoundariesOnly) {
  // Read from the expected values: tile 2's first step starts 20 cycles before the counter wraps
  // and tile 3's at 5, so the last arrival comes 25 cycles later; from it to the last end at 55 is
  // 50 measured cycles, 10 beyond the 40 scheduled. The epoch 1 step still counts as one of the
  // three exchange samples.
  const ProfileReport report{
      .clock_hz = 1,
      .tiles = {norq_test::tile(2, {exchange(7, 0, 4294967276u, 50, 40), exchange(7, 1, 80, 100, 0)}),
                norq_test::tile(3, {exchange(7, 0, 5, 55, 40)})}};
  EXPECT_EQ(exchange_activity_summary(report), (ExchangeActivitySummary{.exchange_samples = 3,
                                                                       .measured_phase_cycles = 50,
                                                                       .scheduled_event_cycles = 40,
                                                                       .arrival_wait_cycles = 25,
                                                                       .phase_boundary_cycles = 10}));
}

TEST(ExchangeActivitySummary, BoundaryWithinScheduleAddsNoOverrun) {
  // Measured 30 cycles against a schedule of 40: the boundary overrun does not go below zero.
  const ProfileReport report{.tiles = {norq_test::tile(0, {exchange(1, 0, 100, 130, 40)})}};
  const ExchangeActivitySummary summary = exchange_activity_summary(report);
  EXPECT_EQ(summary.measured_phase_cycles, 30u);
  EXPECT_EQ(summary.scheduled_event_cycles, 40u);
  EXPECT_EQ(summary.phase_boundary_cycles, 0u);
}

// Every activity of a described step is counted, also one beyond the window that adds no cycles.
TEST(ExchangeActivitySummary, SampleHalfCountsIntervalsAndSumsRoles) {
  // The window is 100 cycles. Send 10 to 30 gives 20 and the send at 150 to 200 lies beyond it;
  // receive 20 to 50 gives 30, overlapping send on 20 to 30 for 10 simultaneous; partner busy 60
  // to 70 gives 10; the other 50 are idle.
  const ProfileReport report{
      .tiles = {norq_test::tile(0, {exchange(1, 0, 0, 100, 100,
                                             {activity(Kind::Send, 10, 30), activity(Kind::Receive, 20, 50),
                                              activity(Kind::PartnerBusy, 60, 70),
                                              activity(Kind::Send, 150, 200)})})}};
  const ExchangeActivitySummary summary = exchange_activity_summary(report);
  EXPECT_EQ(summary.exchange_samples, 1u);
  EXPECT_EQ(summary.described_samples, 1u);
  EXPECT_EQ(summary.send_intervals, 2u);
  EXPECT_EQ(summary.receive_intervals, 1u);
  EXPECT_EQ(summary.partner_busy_intervals, 1u);
  EXPECT_EQ(summary.estimated_send_work_cycles, 20u);
  EXPECT_EQ(summary.estimated_receive_work_cycles, 30u);
  EXPECT_EQ(summary.estimated_simultaneous_work_cycles, 10u);
  EXPECT_EQ(summary.estimated_partner_busy_work_cycles, 10u);
  EXPECT_EQ(summary.estimated_idle_work_cycles, 50u);
}

// A step needs both a window and activities to be described; the sums run over tiles and steps,
// and the shared event buffer must not carry one step's events into the next.
TEST(ExchangeActivitySummary, OnlyStepsWithWindowAndActivitiesAreDescribed) {
  // The first step has activities but a zero window and the second a window but no activities, so
  // neither is described. The third splits its 10 cycles as send 4, receive 4, 2 simultaneous and
  // 4 idle; tile 1's receive on 5 to 10 adds 5 receive and 5 idle.
  const ProfileReport report{
      .tiles = {norq_test::tile(0, {exchange(1, 0, 0, 10, 0, {activity(Kind::Send, 0, 5)}),
                                    exchange(2, 0, 10, 20, 10),
                                    exchange(3, 0, 20, 30, 10, {activity(Kind::Send, 0, 4),
                                                                activity(Kind::Receive, 2, 6)})}),
                norq_test::tile(1, {exchange(3, 0, 20, 30, 10, {activity(Kind::Receive, 5, 10)})})}};
  const ExchangeActivitySummary summary = exchange_activity_summary(report);
  EXPECT_EQ(summary.exchange_samples, 4u);
  EXPECT_EQ(summary.described_samples, 2u);
  EXPECT_EQ(summary.send_intervals, 1u);
  EXPECT_EQ(summary.receive_intervals, 2u);
  EXPECT_EQ(summary.partner_busy_intervals, 0u);
  EXPECT_EQ(summary.estimated_send_work_cycles, 4u);
  EXPECT_EQ(summary.estimated_receive_work_cycles, 4u + 5u);
  EXPECT_EQ(summary.estimated_simultaneous_work_cycles, 2u);
  EXPECT_EQ(summary.estimated_idle_work_cycles, 4u + 5u);
}

// A barrier synchronization is a boundary but not an exchange step: its activities stay out of the
// sample half, its schedule still counts in the boundary half.
TEST(ExchangeActivitySummary, BarrierSynchronizationCountsOnlyAsBoundary) {
  // The step carries reason ExchangeBarrier in its metadata. Tile 1's copy arrives 10 cycles
  // later; from 110 to the shared end at 150 is 40 measured cycles, 20 beyond the 20 scheduled,
  // and no exchange samples or activity sums result.
  CycleSample barrier{.step = {.phase = 4,
                               .kind = StepKind::Synchronization,
                               .metadata = {{.name = "reason", .value = "ExchangeBarrier"}},
                               .exchange_activities = {activity(Kind::Send, 0, 10)},
                               .exchange_event_cycles = 20},
                      .start_cycle = 100,
                      .end_cycle = 150};
  CycleSample late = barrier;
  late.start_cycle = 110;
  const ProfileReport report{.tiles = {norq_test::tile(0, {barrier}), norq_test::tile(1, {late})}};
  EXPECT_EQ(exchange_activity_summary(report), (ExchangeActivitySummary{.measured_phase_cycles = 40,
                                                                       .scheduled_event_cycles = 20,
                                                                       .arrival_wait_cycles = 10,
                                                                       .phase_boundary_cycles = 20}));
}

// The summary reuses its buffers from step to step: steps of many activities (past what fits
// without an allocation) followed by small ones must each be split as on their own.
TEST(ExchangeActivitySummary, StepsOfEverySizeSumAsEachAlone) {
  // Every third step draws up to 50 activities and the others up to 6, so large steps are followed
  // by small ones in the same summary.
  std::mt19937 random(7);
  std::vector<CycleSample> samples;
  ExchangeActivitySummary expected;
  for (std::uint32_t step = 0; step < 60; ++step) {
    const std::uint32_t window = std::uniform_int_distribution<std::uint32_t>(1, 300)(random);
    const int count = std::uniform_int_distribution<int>(1, step % 3 == 0 ? 50 : 6)(random);
    std::vector<ProfileExchangeActivity> activities;
    for (int i = 0; i < count; ++i) {
      const auto kind = static_cast<Kind>(std::uniform_int_distribution<int>(0, 2)(random));
      // Starts reach 20 past the window and ends 40 past it, and end may equal start, so steps
      // include empty intervals and ones partly or wholly outside the window; each still counts as
      // an interval.
      const std::uint32_t start = std::uniform_int_distribution<std::uint32_t>(0, window + 20)(random);
      const std::uint32_t end = std::uniform_int_distribution<std::uint32_t>(start, window + 40)(random);
      activities.push_back(activity(kind, start, end));
      ++(kind == Kind::Send ? expected.send_intervals
                            : kind == Kind::Receive ? expected.receive_intervals : expected.partner_busy_intervals);
    }
    // Each step's expected split is the reference count for that step alone.
    const ExchangeRoleCycles roles = count_per_cycle(activities, window);
    expected.estimated_send_work_cycles += roles.send;
    expected.estimated_receive_work_cycles += roles.receive;
    expected.estimated_simultaneous_work_cycles += roles.simultaneous;
    expected.estimated_partner_busy_work_cycles += roles.partner_busy;
    expected.estimated_idle_work_cycles += roles.idle;
    // Odd phases 1, 3, 5, ... give every step its own phase, and steps start 1000 cycles apart;
    // the window passed as event_cycles, not the 500-cycle sample length, is what the activities
    // are split over.
    samples.push_back(exchange(2 * step + 1, 0, 1000 * step, 1000 * step + 500, window, std::move(activities)));
  }
  const ExchangeActivitySummary summary = exchange_activity_summary({.tiles = {norq_test::tile(0, std::move(samples))}});
  EXPECT_EQ(summary.exchange_samples, 60u);
  EXPECT_EQ(summary.described_samples, 60u);
  EXPECT_EQ(summary.send_intervals, expected.send_intervals);
  EXPECT_EQ(summary.receive_intervals, expected.receive_intervals);
  EXPECT_EQ(summary.partner_busy_intervals, expected.partner_busy_intervals);
  EXPECT_EQ(summary.estimated_send_work_cycles, expected.estimated_send_work_cycles);
  EXPECT_EQ(summary.estimated_receive_work_cycles, expected.estimated_receive_work_cycles);
  EXPECT_EQ(summary.estimated_simultaneous_work_cycles, expected.estimated_simultaneous_work_cycles);
  EXPECT_EQ(summary.estimated_partner_busy_work_cycles, expected.estimated_partner_busy_work_cycles);
  EXPECT_EQ(summary.estimated_idle_work_cycles, expected.estimated_idle_work_cycles);
}

}  // namespace
