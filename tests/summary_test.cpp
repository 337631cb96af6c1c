/*
 * Checks profile_summary against small hand-built reports, and checks that each part of the
 * summary agrees with the standalone analysis it mirrors: query grouped by kind, phase_work,
 * exchange_boundaries with on_timeline, and tile_work. Each test builds a ProfileReport with the
 * builders helpers, then calls profile_summary with or without shared_clock and with an optional
 * top limit. The same expectations are usually run in both clock modes, because the crop and the
 * timeline origin depend on that option.
 */
#include "builders.hpp"

#include <norq_profile/norq_profile.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace norq_test;


// Two tiles entering 40 cycles apart: compute, a marker, an inactive step, an exchange (the late
// tile arrives last), then idle and synchronization.
ProfileReport fixture() {
  auto compute = [](std::string kernel, std::uint32_t start, std::uint32_t end) {
    return plain(1, StepKind::Compute, std::move(kernel), start, end);
  };
  return {.clock_hz = 1'000'000,
          .tiles = {tile(3, {compute("gemm", 100, 400), compute("repeat-remainder", 400, 450),
                             with_entry(compute("norm", 450, 470), "active", "false"),
                             plain(1, StepKind::Exchange, "", 470, 600), sample(StepKind::Idle, 600, 610)}),
                    tile(9, {compute("norm", 140, 300), compute("gemm", 300, 560),
                             plain(1, StepKind::Exchange, "", 560, 600),
                             sample(StepKind::Synchronization, 600, 650)})}};
}

// Runs with and without a shared clock. The kind shares must sum to 1, and each kind's cycles and
// sample count must equal the query group with the same name.
TEST(ProfileSummary, KindSharesAddUpAndAgreeWithTheQuery) {
  const ProfileReport report = fixture();
  for (const bool shared_clock : {false, true}) {
    const ProfileSummary s = profile_summary(report, {.shared_clock = shared_clock});
    // The fixture uses exactly four kinds: Compute, Exchange, Idle and Synchronization.
    ASSERT_EQ(s.kinds.size(), 4u);
    double total = 0.0;
    std::uint64_t cycles = 0;
    const QueryReport by_kind = query(report, Query{.group_by = GroupBy::Kind, .shared_clock = shared_clock});
    for (const KindShare& kind : s.kinds) {
      total += kind.tile_cycle_share;
      cycles += kind.tile_cycles;
      for (const GroupSummary& group : by_kind.groups) {
        if (group.name == kind.kind) {
          EXPECT_EQ(group.work_cycles, kind.tile_cycles) << kind.kind;
          EXPECT_EQ(group.sample_count, kind.sample_count) << kind.kind;
        }
      }
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_EQ(cycles, s.sampled_tile_cycles);
    EXPECT_EQ(s.profile_span_cycles, by_kind.profile_span_cycles);
    // Without a shared clock the crop is 40, which is tile 9's first sample at 140 minus tile 3's
    // first sample at 100. With a shared clock nothing is cropped.
    EXPECT_EQ(s.crop_cycles, shared_clock ? 0u : 40u);
  }
}

TEST(ProfileSummary, KernelsRankComputeWorkWithoutMarkers) {
  const ProfileSummary s = profile_summary(fixture(), {.shared_clock = true});
  ASSERT_EQ(s.kernels.size(), 2u);
  EXPECT_EQ(s.kernels[0].kernel, "gemm");
  // gemm is 300 cycles on tile 3 (100 to 400) plus 260 on tile 9 (300 to 560), and it runs on both
  // tiles.
  EXPECT_EQ(s.kernels[0].work_cycles, 300u + 260u);
  EXPECT_EQ(s.kernels[0].tile_count, 2u);
  EXPECT_EQ(s.kernels[1].kernel, "norm");
  EXPECT_EQ(s.kernels[1].work_cycles, 160u);  // the inactive norm step is no work
  // Marker cycles are the 50 of repeat-remainder (400 to 450) plus the 20 of the inactive norm
  // step (450 to 470). Compute work is 560 + 160 = 720.
  EXPECT_EQ(s.marker_cycles, 50u + 20u);
  EXPECT_EQ(s.compute_work_cycles, 720u);
  EXPECT_NEAR(s.kernels[0].work_share + s.kernels[1].work_share, 1.0, 1e-12);

  // With top = 1 the kernel list is cut to one entry, but kernel_count still counts both kernels.
  const ProfileSummary top = profile_summary(fixture(), {.shared_clock = true, .top = 1});
  EXPECT_EQ(top.kernels.size(), 1u);
  EXPECT_EQ(top.kernel_count, 2u);
}

TEST(ProfileSummary, BoundariesAreThePhasesOnTheSameTimeLine) {
  const ProfileReport report = fixture();
  for (const bool shared_clock : {false, true}) {
    // top = 100 is high enough that nothing is trimmed, so the whole boundary list can be
    // compared.
    const ProfileSummary s = profile_summary(report, {.shared_clock = shared_clock, .top = 100});
    std::vector<ExchangeBoundary> expected;
    for (const phases::PhaseWork& phase : phases::phase_work(report, shared_clock)) {
      if (phase.exchange) expected.push_back(*phase.exchange);
    }
    EXPECT_EQ(s.widest_boundaries, expected);
    EXPECT_EQ(s.boundary_count, expected.size());
    const Timeline timeline = make_timeline(report, shared_clock);
    std::vector<ExchangeBoundary> moved;
    // The same boundaries are reached by a second route: raw exchange boundaries moved onto the
    // timeline for this clock mode.
    for (const ExchangeBoundary& b : exchange_boundaries(report)) moved.push_back(on_timeline(b, timeline));
    EXPECT_EQ(s.widest_boundaries, moved);
  }
}

TEST(ProfileSummary, FindingsNameTheirDenominatorAndLeadWithTheLargest) {
  const ProfileSummary s = profile_summary(fixture(), {.shared_clock = true});
  ASSERT_FALSE(s.findings.empty());
  for (std::size_t i = 0; i < s.findings.size(); ++i) {
    const Finding& f = s.findings[i];
    const std::uint64_t whole =
        f.denominator == "profile_span_cycles" ? s.profile_span_cycles : s.sampled_tile_cycles;
    ASSERT_TRUE(f.denominator == "profile_span_cycles" || f.denominator == "sampled_tile_cycles") << f.name;
    // Each share is its cycles divided by the whole its denominator names. Comparing each finding
    // with the one before checks that shares never increase down the list.
    EXPECT_DOUBLE_EQ(f.share, static_cast<double>(f.cycles) / static_cast<double>(whole)) << f.name;
    if (i > 0) {
      EXPECT_GE(s.findings[i - 1].share, f.share);
    }
  }
  // The late tile 3 reaches the exchange at 470, tile 9 at 560: wait from the first to the last.
  const auto wait = std::find_if(s.findings.begin(), s.findings.end(),
                                 [](const Finding& f) { return f.name == "arrival_spread"; });
  ASSERT_NE(wait, s.findings.end());
  // 560 - 470 = 90.
  EXPECT_EQ(wait->cycles, 90u);
}

// Five supersteps ending at the exchanges 10 to 14, which every tile leaves at 200, 400, ...: the
// tile computes work[i] from the superstep's start, then waits in the exchange.
TileProfile supersteps(std::uint32_t physical, std::vector<std::uint32_t> work) {
  using namespace phase_steps;
  std::vector<CycleSample> samples;
  for (std::uint32_t i = 0; i < work.size(); ++i) {
    // Superstep i runs from 200*i to 200*(i+1). For example, work 150 at i = 0 gives compute over
    // 0 to 150, then exchange 10 over 150 to 200.
    samples.push_back(compute("gemm", 200 * i, 200 * i + work[i]));
    samples.push_back(exchange(10 + i, 200 * i + work[i], 200 * (i + 1)));
  }
  return tile(physical, std::move(samples));
}

TEST(ProfileSummary, LatestTilesAndUnevenPhasesComeFromTileWork) {
  // Tile 9 arrives last at exchanges 10, 11 and (on a tie, listed first) 14; tiles 3 and 6 once
  // each, both 30 cycles after the next tile; tile 1 never. The last superstep's work is even.
  const ProfileReport report{.clock_hz = 1'000'000,
                             .tiles = {supersteps(9, {150, 120, 100, 100, 100}), supersteps(6, {100, 110, 100, 130, 100}),
                                       supersteps(3, {100, 100, 130, 100, 100}), supersteps(1, {100, 90, 100, 100, 100})}};
  const ProfileSummary s = profile_summary(report);
  // Tile 9 is last at exchange 10 (150 against 100, spread 50), at 11 (120 against 110, spread 10)
  // and at 14 (all 100, spread 0). Tile 3 is last at 12 and tile 6 at 13, each 130 against 100.
  // That makes three late tiles.
  EXPECT_EQ(s.late_tile_count, 3u);
  std::vector<std::tuple<std::uint32_t, std::size_t, std::uint64_t>> late;
  for (const TileWork& t : s.latest_tiles) late.emplace_back(t.physical_tile, t.late_count, t.late_spread_cycles);
  // Tiles 3 and 6 tie on both counts: the lower tile number first, though 6 is listed first.
  EXPECT_EQ(late, (decltype(late){{9, 3, 50 + 10 + 0}, {3, 1, 30}, {6, 1, 30}}));
  const TileWorkReport tiles = tile_work(report);
  // The summary's list starts with the same entry as the standalone tile_work report.
  EXPECT_EQ(s.latest_tiles.front(), tiles.tiles.front());

  // Savings 37.5, 15, 22.5 and 22.5 before exchanges 10 to 13; the even one before 14 is left out,
  // and the tie keeps phase order.
  std::vector<std::pair<std::optional<std::uint32_t>, double>> uneven;
  for (const PhaseBalance& p : s.imbalanced_phases) uneven.emplace_back(p.next_exchange_phase, p.balanced_saving_cycles);
  // The savings equal the slowest tile's work minus the mean. At 10: 150 - 112.5 = 37.5. At 11:
  // 120 - 105 = 15. At 12 and 13: 130 - 107.5 = 22.5.
  EXPECT_EQ(uneven, (decltype(uneven){{10, 37.5}, {12, 22.5}, {13, 22.5}, {11, 15.0}}));
  EXPECT_EQ(s.imbalanced_phases.front(), tiles.phases.front());

  // The top limit trims both lists, but late_tile_count still counts all three tiles.
  const ProfileSummary top = profile_summary(report, {.top = 2});
  EXPECT_EQ(top.late_tile_count, 3u);
  ASSERT_EQ(top.latest_tiles.size(), 2u);
  EXPECT_EQ(top.latest_tiles[1].physical_tile, 3u);
  ASSERT_EQ(top.imbalanced_phases.size(), 2u);
  EXPECT_EQ(top.imbalanced_phases[1].next_exchange_phase, 12u);

  const ProfileSummary shared = profile_summary(report, {.shared_clock = true});
  EXPECT_EQ(shared.latest_tiles.front(), tile_work(report, {.shared_clock = true}).tiles.front());
}

TEST(ProfileSummary, EmptyProfilesGiveZerosNotNaN) {
  // Two empty cases: a report with no tiles, and one tile with no samples and a zero clock.
  for (const ProfileReport& report : {ProfileReport{}, ProfileReport{.clock_hz = 0, .tiles = {tile(1, {})}}}) {
    const ProfileSummary s = profile_summary(report);
    EXPECT_EQ(s.sampled_tile_cycles, 0u);
    EXPECT_TRUE(s.kernels.empty());
    for (const KindShare& kind : s.kinds) EXPECT_EQ(kind.tile_cycle_share, 0.0);
    for (const Finding& f : s.findings) EXPECT_FALSE(std::isnan(f.share));
    EXPECT_EQ(s.late_tile_count, 0u);
    EXPECT_TRUE(s.latest_tiles.empty() && s.imbalanced_phases.empty());
  }
}

TEST(OnTimeline, AnExchangeBegunInTheEntryPeriodIsClippedToIt) {
  const ExchangeBoundary shared{.epoch = 0, .phase = 1, .first_entry = 10, .last_entry = 70, .last_exit = 90,
                                .last_arriving_tile = 4, .arrival_spread_cycles = 60, .after_last_arrival_cycles = 20};
  // The crop of 40 moves 70 to 30 and 90 to 50, and clips 10 to 0. The spread becomes 30 - 0
  // rather than 60.
  const ExchangeBoundary moved = on_timeline(shared, Timeline{.origin = 0, .crop = 40, .shared_clock = false});
  EXPECT_EQ(moved.first_entry, 0u);
  EXPECT_EQ(moved.last_entry, 30u);
  EXPECT_EQ(moved.last_exit, 50u);
  EXPECT_EQ(moved.arrival_spread_cycles, 30u);  // only the part after the crop
  EXPECT_EQ(moved.after_last_arrival_cycles, 20u);
  // A shared clock with no crop must leave the boundary unchanged.
  EXPECT_EQ(on_timeline(shared, Timeline{.origin = 0, .crop = 0, .shared_clock = true}), shared);
}

TEST(Names, EnumerationsBothWays) {
  // Every index in the name table must survive name to kind to name. Index 9 lies beyond the table
  // and reads as "unknown".
  for (std::size_t i = 0; i < step_kind_names.size(); ++i) {
    const auto kind = static_cast<StepKind>(i);
    EXPECT_EQ(parse_step_kind(step_kind_name(kind)), kind);
  }
  EXPECT_EQ(step_kind_name(static_cast<StepKind>(9)), "unknown");
  // parse_step_kind needs exact case. The other parsers shown accept any case.
  EXPECT_EQ(parse_step_kind("Compute"), std::nullopt);  // files spell kinds one way
  EXPECT_EQ(parse_step_kind_ignoring_case("COMPUTE"), StepKind::Compute);
  EXPECT_EQ(parse_exchange_activity_kind("partner_busy"), ExchangeActivityKind::PartnerBusy);
  EXPECT_EQ(parse_sort_by("Work_Cycles"), SortBy::WorkCycles);
  EXPECT_EQ(parse_group_by("METADATA"), GroupBy::Metadata);
  EXPECT_EQ(parse_group_by("kernels"), std::nullopt);
  EXPECT_EQ(sort_by_name(SortBy::MaximumCycles), "maximum-cycles");
}

}  // namespace
