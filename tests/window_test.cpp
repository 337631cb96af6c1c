/*
 * Checks how window texts are parsed and described, and how a window narrows what each analysis
 * counts. The first three tests cover `parse_number_list`, `expand`, `parse_offset` and `describe`
 * in isolation, each as a table of cases or a fixed example. The rest build small profiles, some
 * through the `two_tiles` fixture, and compare what `query`, `exchange_boundaries_in`,
 * `phase_work_in`, `tile_work`, `profile_summary` and the exchange activity summaries report with
 * and without a window. `work_of` reads one group's work out of a query result.
 */
#include "builders.hpp"

#include <norq_profile/norq_profile.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace norq_test;
using namespace norq_test::phase_steps;

// --- texts -----------------------------------------------------------------------------------

TEST(WindowTexts, NumberLists) {
  using Ranges = std::vector<NumberRange>;
  // Each case pairs an input with the sorted, merged ranges expected back, or nullopt when parsing
  // must fail. It also holds the exact error text, which must stay empty on success.
  struct Case {
    const char* text;
    std::optional<Ranges> ranges;
    const char* error;
  };
  // The passing cases show merging: in "12,9-11,3,5", 9-11 and 12 touch, so they become 9-12.
  // "7-7,7,6" collapses to the single range 6-7. 4294967296 is one above the largest 32-bit
  // number, so it is rejected, and a leading space is not skipped.
  const std::vector<Case> cases{
      {"3", Ranges{{3, 3}}, ""},
      {"12,9-11,3,5", Ranges{{3, 3}, {5, 5}, {9, 12}}, ""},
      {"7-7,7,6", Ranges{{6, 7}}, ""},
      {"0-4294967295,5", Ranges{{0, 4294967295u}}, ""},
      {"", std::nullopt, "expected phase numbers and ranges A-B such as 0-15,32, got nothing"},
      {"5-3", std::nullopt, "\"5-3\": the range ends before it starts (expected A-B with A at most B)"},
      {"1,,2", std::nullopt, "\"1,,2\": item 2 is empty (expected a phase number or a range A-B)"},
      {"3-", std::nullopt, "\"3-\": expected a phase number or a range A-B"},
      {"1,-3", std::nullopt, "\"1,-3\": item 2, \"-3\": expected a phase number or a range A-B"},
      {"4294967296", std::nullopt, "\"4294967296\": 4294967296 is above the largest phase number, 4294967295"},
      {" 3", std::nullopt, "\" 3\": expected a phase number or a range A-B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(parse_number_list(c.text, "phase number", error), c.ranges);
    EXPECT_EQ(error, c.error);
  }
  // 3-5 plus 9 gives four numbers, which equals the limit of 4 and is accepted, so the limit is
  // inclusive. The full 32-bit range holds 4294967296 numbers, which is over 1000, so `expand`
  // fails and reports the count.
  std::string error;
  EXPECT_EQ(expand({{3, 5}, {9, 9}}, 4, error), (std::set<std::uint32_t>{3, 4, 5, 9}));
  EXPECT_FALSE(expand({{0, 4294967295u}}, 1000, error));
  EXPECT_EQ(error, "too many numbers (4294967296; at most 1000)");
}

TEST(WindowTexts, Offsets) {
  // A clock_hz of zero stands for an unknown clock. An empty `cycles` means parsing must fail.
  struct Case {
    const char* text;
    std::uint64_t clock_hz;
    std::optional<std::uint64_t> cycles;
  };
  // Offsets with units are multiplied by the clock. 12.5us at 1 GHz gives 12500 cycles, and 0.8ms
  // at 1.85 GHz gives 1,480,000. Bare digits are cycles even with no clock, up to the 64-bit
  // maximum. Signs, spaces, exponents, a leading dot and seconds are all rejected.
  const std::vector<Case> cases{
      {"125000", 0, 125000},
      {"0", 1'000'000'000, 0},
      {"12.5us", 1'000'000'000, 12500},
      {"0.8ms", 1'850'000'000, 1'480'000},
      {"3ms", 1'850'000'000, 5'550'000},
      {"0.0000001us", 1'000'000'000, 0},  // below one cycle rounds down
      {"18446744073709551615", 0, std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 0, std::nullopt},
      {"1ms", 0, std::nullopt},  // a unit needs a clock
      {"1.2.3ms", 1'000, std::nullopt},
      {".5ms", 1'000, std::nullopt},
      {"ms", 1'000, std::nullopt},
      {"-5", 1'000, std::nullopt},
      {"5 us", 1'000, std::nullopt},
      {"5s", 1'000, std::nullopt},
      {"1e3", 1'000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(parse_offset(c.text, c.clock_hz, error), c.cycles);
    // An error must be set exactly when the parse fails.
    EXPECT_EQ(error.empty(), c.cycles.has_value()) << error;
  }
  std::string error;
  parse_offset("1ms", 0, error);
  EXPECT_EQ(error, "offset \"1ms\" has a unit, but the profile's clock is unknown (give cycles)");
}

// Only the parts a window sets are named: a default window reads as the whole run. Phase sets are
// shown as merged ranges, a missing `to` reads "from", and a missing `from` reads "before".
TEST(WindowTexts, Describe) {
  EXPECT_EQ(describe(Window{}), "the whole run");
  EXPECT_EQ(describe(Window{.epoch = 2, .phases = {10, 11, 12, 20}, .from = 1000, .to = 5000}),
            "epoch 2, phases 10-12,20, offsets 1000 to 5000");
  EXPECT_EQ(describe(Window{.phases = {4}, .from = 7, .shared_clock = true}),
            "phase 4, offsets from 7 on the shared clock");
  EXPECT_EQ(describe(Window{.to = 9}), "offsets before 9");
}

// --- what analyses see -------------------------------------------------------------------------

// Two tiles entering together (no crop). Tile 0: gemm 0-100, exchange of phase 5 100-150, norm of
// epoch 1 150-250. Tile 1: gemm 0-60, idle 60-90, exchange of phase 5 90-160.
ProfileReport two_tiles() {
  // Only this sample is moved to epoch 1, so an epoch 1 window picks it out alone.
  CycleSample norm = compute("norm", 150, 250);
  norm.step.epoch = 1;
  return {.clock_hz = 1'000'000,
          .tiles = {tile(0, {compute("gemm", 0, 100), exchange(5, 100, 150), norm}),
                    tile(1, {compute("gemm", 0, 60), sample(StepKind::Idle, 60, 90), exchange(5, 90, 160)})}};
}

// Returns 0 for a missing group, so an absent group and one with no work look the same to the
// checks.
std::uint64_t work_of(const QueryReport& report, const std::string& name) {
  for (const GroupSummary& group : report.groups) {
    if (group.name == name) return group.work_cycles;
  }
  return 0;
}

// Inside [50, 120), gemm work is 50 on tile 0 plus 10 on tile 1, for 60. The kernel-less samples
// are exchange 20 + exchange 30 + idle 30 = 80. The norm sample starts at 150, so it adds nothing.
TEST(Window, CutsSamplesAtItsEdges) {
  const ProfileReport report = two_tiles();
  // [50, 120): gemm 50-100 and 50-60, the exchanges 100-120 and 90-120, idle 60-90.
  const QueryReport windowed = query(report, Query{.window = {.from = 50, .to = 120}});
  EXPECT_EQ(windowed.sample_count, 5u);
  EXPECT_EQ(windowed.profile_span_cycles, 120u);
  EXPECT_EQ(work_of(windowed, "gemm"), 60u);
  EXPECT_EQ(work_of(windowed, "norm"), 0u);
  EXPECT_EQ(work_of(windowed, "(no kernel)"), 20u + 30u + 30u);

  // Tile 1 enters the exchange at 90 and tile 0 at 100, so tile 0 arrives last. The last exit is
  // cut to the window end, 120, not the sample ends of 150 or 160.
  const std::vector<ExchangeBoundary> boundaries = exchange_boundaries_in(report, {.from = 50, .to = 120});
  ASSERT_EQ(boundaries.size(), 1u);
  EXPECT_EQ(boundaries[0].first_entry, 90u);
  EXPECT_EQ(boundaries[0].last_entry, 100u);
  EXPECT_EQ(boundaries[0].last_exit, 120u);
  EXPECT_EQ(boundaries[0].last_arriving_tile, 0u);

  // The phase's start is the window edge, 50, not the gemm samples' start at 0.
  const std::vector<phases::PhaseWork> phases = phases::phase_work_in(report, false, {.from = 50, .to = 120});
  ASSERT_EQ(phases.size(), 1u);
  EXPECT_EQ(phases[0].work_cycles, 60u);
  EXPECT_EQ(phases[0].start, 50u);

  const TileWorkReport tiles = tile_work(report, {.window = {.from = 50, .to = 120}});
  EXPECT_EQ(tiles.tiles[0].compute_cycles, 50u);
  EXPECT_EQ(tiles.tiles[1].compute_cycles, 10u);
  EXPECT_EQ(tiles.tiles[1].idle_cycles, 30u);
  EXPECT_EQ(tiles.tiles[0].sample_count, 2u);

  const ProfileSummary summary = profile_summary(report, {.window = {.from = 50, .to = 120}});
  EXPECT_EQ(summary.sample_count, 5u);
  // The clipped lengths of all five samples are summed: 50 + 20 + 10 + 30 + 30 = 140.
  EXPECT_EQ(summary.sampled_tile_cycles, 50u + 20u + 10u + 30u + 30u);
}

// The span is 250, the end of the norm sample. Phase 5 keeps both exchanges whole, 50 + 70 cycles.
// No exchange has phase 4.
TEST(Window, SelectsEpochsAndPhases) {
  const ProfileReport report = two_tiles();
  const QueryReport epoch_one = query(report, Query{.window = {.epoch = 1}});
  EXPECT_EQ(epoch_one.sample_count, 1u);
  EXPECT_EQ(work_of(epoch_one, "norm"), 100u);
  EXPECT_EQ(epoch_one.profile_span_cycles, 250u);

  const QueryReport phase_five = query(report, Query{.window = {.phases = {5}}});
  EXPECT_EQ(phase_five.sample_count, 2u);
  EXPECT_EQ(work_of(phase_five, "(no kernel)"), 50u + 70u);
  EXPECT_TRUE(exchange_boundaries_in(report, {.phases = {4}}).empty());
}

// The four cases are an empty window (from equals to), an inverted one, one starting past the last
// cycle at 250, and an epoch with no samples. Each must give zero samples, zero span and no groups
// in every analysis.
TEST(Window, EmptyOrBeyondTheSpanLeavesNothing) {
  const ProfileReport report = two_tiles();
  for (const Window& window : {Window{.from = 70, .to = 70}, Window{.from = 80, .to = 20}, Window{.from = 1000},
                               Window{.epoch = 9}}) {
    SCOPED_TRACE(describe(window));
    const QueryReport result = query(report, Query{.window = window});
    EXPECT_EQ(result.sample_count, 0u);
    EXPECT_EQ(result.profile_span_cycles, 0u);
    EXPECT_TRUE(result.groups.empty());
    EXPECT_TRUE(exchange_boundaries_in(report, window).empty());
    EXPECT_TRUE(phases::phase_work_in(report, false, window).empty());
    EXPECT_EQ(profile_summary(report, {.window = window}).sampled_tile_cycles, 0u);
  }
}

// Tile 1's cropped zero sits at shared cycle 40. Cropped [10, 50) is therefore shared [50, 90),
// which gives 40 cycles of gemm on each tile. Shared [10, 50) gives 40 cycles on tile 0 but only
// 40-50, or 10, on tile 1.
TEST(Window, EdgesAreOnTheTimeLineItNames) {
  // Tile 1 enters 40 cycles late, so the cropped line starts 40 cycles after the shared one.
  const ProfileReport report{.clock_hz = 1'000'000,
                             .tiles = {tile(0, {compute("gemm", 0, 100)}), tile(1, {compute("gemm", 40, 140)})}};
  const QueryReport cropped = query(report, Query{.window = {.from = 10, .to = 50}});
  EXPECT_EQ(work_of(cropped, "gemm"), 40u + 40u);  // shared [50, 90)
  const QueryReport shared = query(report, Query{.shared_clock = true, .window = {.from = 10, .to = 50, .shared_clock = true}});
  EXPECT_EQ(work_of(shared, "gemm"), 40u + 10u);  // shared [10, 50)
  // Offsets always show on the query's own line.
  const QueryReport mixed = query(report, Query{.shared_clock = true, .window = {.from = 10, .to = 50}});
  // The window [10, 50) is on the cropped line, which is shared [50, 90). The query reports on the
  // shared line, so the first offset is 50 and the span ends at 90.
  EXPECT_EQ(mixed.groups[0].first_offset, 50u);
  EXPECT_EQ(mixed.profile_span_cycles, 90u);
}

TEST(Window, ExchangeActivityKeepsThePartInside) {
  // An exchange 100-200 whose event window is its first 80 cycles: sending 0-40, receiving 20-60.
  CycleSample step = exchange(5, 100, 200);
  step.step.exchange_event_cycles = 80;
  step.step.exchange_activities = {{.kind = ExchangeActivityKind::Send, .start_cycle = 0, .end_cycle = 40},
                                   {.kind = ExchangeActivityKind::Receive, .start_cycle = 20, .end_cycle = 60}};
  const ProfileReport report{.clock_hz = 1'000'000, .tiles = {tile(0, {step})}};
  const ExchangeActivitySummary whole = exchange_activity_summary(report);
  EXPECT_EQ(whole.estimated_send_work_cycles, 40u);
  EXPECT_EQ(whole.estimated_idle_work_cycles, 20u);
  // The step is the whole profile, so its offsets are its own cycles. [30, 70): event cycles 30-70.
  const ExchangeActivitySummary part = exchange_activity_summary_in(report, {.from = 30, .to = 70, .shared_clock = true});
  EXPECT_EQ(part.exchange_samples, 1u);
  EXPECT_EQ(part.send_intervals, 1u);
  EXPECT_EQ(part.estimated_send_work_cycles, 10u);
  EXPECT_EQ(part.estimated_receive_work_cycles, 30u);
  EXPECT_EQ(part.estimated_simultaneous_work_cycles, 10u);
  EXPECT_EQ(part.estimated_idle_work_cycles, 10u);
  // Beyond the event window: the step is there, its activity is not.
  const ExchangeActivitySummary late = exchange_activity_summary_in(report, {.from = 85, .shared_clock = true});
  EXPECT_EQ(late.exchange_samples, 1u);
  EXPECT_EQ(late.send_intervals, 0u);
  EXPECT_EQ(late.estimated_idle_work_cycles, 0u);
}

}  // namespace
