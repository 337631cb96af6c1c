#include <norq_profile/tiles.hpp>

#include "builders.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace norq_profile;
using norq_test::plain;
using norq_test::sample;
using norq_test::tile;

using norq_test::with_entry;
using namespace norq_test::phase_steps;

// Three supersteps ending at the exchanges 10, 11 and 12, which every tile leaves at 200, 400 and
// 600: the tile computes `work[i]` cycles from the superstep's start, then waits in the exchange.
TileProfile supersteps(std::uint32_t physical, std::array<std::uint32_t, 3> work) {
  std::vector<CycleSample> samples;
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t end = 200 * (i + 1);
    samples.push_back(compute("gemm", start, start + work[i]));
    samples.push_back(exchange(10 + i, start + work[i], end));
    start = end;
  }
  return tile(physical, std::move(samples));
}

// Every phase holds 300 cycles of work, a mean of 100 per tile. Tile 1 arrives last at exchange 10
// (150 against tile 0's 90) and 12 (540 against 480), tile 0 at exchange 11 (330 against 300).
ProfileReport three_supersteps() {
  return {.clock_hz = 1'000'000'000,
          .tiles = {supersteps(0, {90, 130, 80}), supersteps(1, {150, 70, 140}), supersteps(2, {60, 100, 80})}};
}

PhaseId phase_id(std::uint32_t epoch, std::optional<std::uint32_t> next) {
  return {.epoch = epoch, .next_exchange_phase = next};
}

TEST(TileWork, CountsTheBoundariesATileArrivedLastAtAndByHowMuch) {
  const TileWorkReport r = tile_work(three_supersteps());
  ASSERT_EQ(r.tiles.size(), 3u);
  EXPECT_EQ(r.boundary_count, 3u);
  EXPECT_EQ(r.tiles[1].late_count, 2u);
  EXPECT_EQ(r.tiles[1].late_spread_cycles, 60u + 60u);
  EXPECT_EQ(r.tiles[0].late_count, 1u);
  EXPECT_EQ(r.tiles[0].late_spread_cycles, 30u);
  EXPECT_EQ(r.tiles[2].late_count, 0u);
  EXPECT_EQ(r.tiles[2].late_spread_cycles, 0u);
}

TEST(TileWork, RatiosAndBalanceAgainstThePhaseMean) {
  const TileWorkReport r = tile_work(three_supersteps());
  const TileWork& late = r.tiles[1];
  EXPECT_EQ(late.phase_count, 3u);
  ASSERT_TRUE(late.mean_work_ratio && late.max_work_ratio);
  EXPECT_DOUBLE_EQ(*late.mean_work_ratio, (1.5 + 0.7 + 1.4) / 3);
  EXPECT_DOUBLE_EQ(*late.max_work_ratio, 1.5);
  EXPECT_EQ(late.worst_phase, phase_id(0, 10));
  EXPECT_EQ(r.tiles[0].worst_phase, phase_id(0, 11));
  EXPECT_DOUBLE_EQ(*r.tiles[2].mean_work_ratio, 0.8);

  ASSERT_EQ(r.phases.size(), 3u);
  const PhaseBalance& first = r.phases[0];
  EXPECT_EQ(first.epoch, 0u);
  EXPECT_EQ(first.next_exchange_phase, 10u);
  EXPECT_EQ(first.active_tiles, 3u);
  EXPECT_EQ(first.work_cycles, 300u);
  EXPECT_DOUBLE_EQ(first.mean_work_cycles, 100.0);
  EXPECT_EQ(first.max_work_cycles, 150u);
  EXPECT_EQ(first.max_work_tile, 1u);
  EXPECT_EQ(first.imbalance, 1.5);
  EXPECT_DOUBLE_EQ(first.stddev_work_cycles, std::sqrt((10.0 * 10 + 50 * 50 + 40 * 40) / 3));
  EXPECT_DOUBLE_EQ(first.balanced_saving_cycles, 50.0);
  EXPECT_EQ(r.phases[1].next_exchange_phase, 11u);
  EXPECT_EQ(r.phases[1].max_work_tile, 0u);
  EXPECT_EQ(r.phases[2].next_exchange_phase, 12u);

  // One row per phase, one column per tile.
  EXPECT_EQ(r.phase_tile_work, (std::vector<std::uint64_t>{90, 150, 60, 130, 70, 100, 80, 140, 80}));
}

TEST(TileWork, TimeByKindLeavesMarkersOutOfCompute) {
  // Tile 3 runs a repeat marker and an inactive step among its compute, as profile_summary's
  // fixture does, then synchronizes without a barrier and idles.
  const ProfileReport report{
      .tiles = {tile(3, {compute("gemm", 0, 300), compute("repeat-remainder", 300, 350),
                         with_entry(compute("norm", 350, 370), "active", "false"), compute("copy", 370, 400),
                         exchange(1, 400, 500), plain(2, StepKind::Synchronization, "", 500, 520),
                         sample(StepKind::Idle, 520, 600)})}};
  const TileWorkReport r = tile_work(report);
  ASSERT_EQ(r.tiles.size(), 1u);
  const TileWork& t = r.tiles[0];
  EXPECT_EQ(t.sample_count, 7u);
  EXPECT_EQ(t.compute_cycles, 300u + 30u);
  EXPECT_EQ(t.marker_cycles, 50u + 20u);
  EXPECT_EQ(t.exchange_cycles, 100u);
  EXPECT_EQ(t.synchronization_cycles, 20u);
  EXPECT_EQ(t.idle_cycles, 80u);
  EXPECT_EQ(r.profile_span_cycles, 600u);

  const ProfileSummary summary = profile_summary(report);
  EXPECT_EQ(t.compute_cycles, summary.compute_work_cycles);
  EXPECT_EQ(t.marker_cycles, summary.marker_cycles);

  // The marker hides the exchange from the gemm before it, which becomes trailing work; only the
  // copy after it leads up to the exchange.
  ASSERT_EQ(r.phases.size(), 2u);
  EXPECT_EQ(r.phases[0].next_exchange_phase, std::nullopt);
  EXPECT_EQ(r.phases[0].work_cycles, 300u);
  EXPECT_EQ(r.phases[1].next_exchange_phase, 1u);
  EXPECT_EQ(r.phases[1].work_cycles, 30u);
}

TEST(TileWork, AnIdleTileHasTimeButNoRatios) {
  const ProfileReport report{.tiles = {tile(0, {compute("gemm", 0, 100), exchange(1, 100, 120)}),
                                       tile(5, {sample(StepKind::Idle, 0, 120)})}};
  const TileWorkReport r = tile_work(report);
  ASSERT_EQ(r.tiles.size(), 2u);
  const TileWork& idle = r.tiles[1];
  EXPECT_EQ(idle.physical_tile, 5u);
  EXPECT_EQ(idle.idle_cycles, 120u);
  EXPECT_EQ(idle.compute_cycles, 0u);
  EXPECT_EQ(idle.phase_count, 0u);
  EXPECT_FALSE(idle.mean_work_ratio);
  EXPECT_FALSE(idle.max_work_ratio);
  EXPECT_FALSE(idle.worst_phase);
  EXPECT_EQ(idle.late_count, 0u);
  // The working tile alone at its exchange: late, by nothing.
  EXPECT_EQ(r.tiles[0].late_count, 1u);
  EXPECT_EQ(r.tiles[0].late_spread_cycles, 0u);
  ASSERT_EQ(r.phases.size(), 1u);
  EXPECT_EQ(r.phases[0].active_tiles, 1u);
  EXPECT_EQ(r.phases[0].imbalance, 1.0);
  EXPECT_EQ(r.phase_tile_work, (std::vector<std::uint64_t>{100, 0}));
}

TEST(TileWork, APhaseIsMeasuredOverTheTilesThatWorkedInIt) {
  // Tile 7 only exchanges in the second superstep.
  const ProfileReport report{
      .tiles = {tile(4, {compute("a", 0, 100), exchange(1, 100, 200), compute("b", 200, 260), exchange(2, 260, 300)}),
                tile(7, {compute("a", 0, 50), exchange(1, 50, 200), exchange(2, 200, 300)}),
                tile(8, {compute("a", 0, 60), exchange(1, 60, 200), compute("b", 200, 220), exchange(2, 220, 300)})}};
  const TileWorkReport r = tile_work(report);
  ASSERT_EQ(r.phases.size(), 2u);
  const PhaseBalance& second = r.phases[1];
  EXPECT_EQ(second.active_tiles, 2u);
  EXPECT_DOUBLE_EQ(second.mean_work_cycles, 40.0);
  EXPECT_EQ(second.imbalance, 1.5);
  EXPECT_DOUBLE_EQ(second.stddev_work_cycles, 20.0);
  EXPECT_EQ(r.tiles[1].phase_count, 1u);
  EXPECT_DOUBLE_EQ(*r.tiles[1].max_work_ratio, 50.0 / 70.0);
  EXPECT_DOUBLE_EQ(*r.tiles[2].mean_work_ratio, (60.0 / 70.0 + 0.5) / 2);
  // Tile 7 waited in the exchange from 200, before either other tile arrived.
  EXPECT_EQ(r.tiles[0].late_count, 2u);
  EXPECT_EQ(r.tiles[0].late_spread_cycles, (100u - 60u) + (260u - 220u));
}

TEST(TileWork, TiesGoToTheTileListedFirstAndTheEarlierPhase) {
  // Tiles 9 and 2 do the same work and arrive together in both phases.
  const ProfileReport report{
      .tiles = {tile(9, {compute("a", 0, 100), exchange(1, 100, 150), compute("b", 150, 200), exchange(2, 200, 250)}),
                tile(2, {compute("a", 0, 100), exchange(1, 100, 150), compute("b", 150, 200), exchange(2, 200, 250)})}};
  const TileWorkReport r = tile_work(report);
  ASSERT_EQ(r.tiles.size(), 2u);
  EXPECT_EQ(r.tiles[0].physical_tile, 9u);
  for (const PhaseBalance& phase : r.phases) {
    EXPECT_EQ(phase.max_work_tile, 9u);
    EXPECT_EQ(phase.imbalance, 1.0);
    EXPECT_EQ(phase.stddev_work_cycles, 0.0);
    EXPECT_EQ(phase.balanced_saving_cycles, 0.0);
  }
  EXPECT_EQ(r.tiles[0].late_count, 2u);
  EXPECT_EQ(r.tiles[0].late_spread_cycles, 0u);
  EXPECT_EQ(r.tiles[1].late_count, 0u);
  EXPECT_EQ(r.tiles[1].worst_phase, phase_id(0, 1));
}

TEST(TileWork, TheRunnerUpIsAnotherTile) {
  // Tile 0 reaches the barrier at 100 and the exchange of the same boundary at 150; tile 1
  // arrives at 80. Tile 0 is late against tile 1, not against its own barrier arrival. Tile 3 is
  // listed twice: its two lists are one tile, which is never its own runner-up either.
  const ProfileReport report{
      .tiles = {tile(0, {compute("a", 0, 100), barrier(1, 100, 150), exchange(1, 150, 200)}),
                tile(1, {compute("a", 0, 80), exchange(1, 80, 200)}),
                tile(3, {compute("a", 0, 10), exchange(2, 300, 310)}),
                tile(4, {exchange(2, 250, 310)}),
                tile(3, {compute("a", 200, 280), exchange(2, 280, 310)})}};
  const TileWorkReport r = tile_work(report, {.shared_clock = true});
  ASSERT_EQ(r.tiles.size(), 4u);
  EXPECT_EQ(r.tile_count, 4u);
  EXPECT_EQ(r.tiles[0].late_count, 1u);
  EXPECT_EQ(r.tiles[0].late_spread_cycles, 70u);
  EXPECT_EQ(r.tiles[0].synchronization_cycles, 50u);
  const TileWork& twice = r.tiles[2];
  EXPECT_EQ(twice.physical_tile, 3u);
  EXPECT_EQ(twice.sample_count, 4u);
  EXPECT_EQ(twice.compute_cycles, 90u);
  EXPECT_EQ(twice.late_count, 1u);
  EXPECT_EQ(twice.late_spread_cycles, 50u);  // against tile 4 at 250, not its own 280
  ASSERT_EQ(r.phases.size(), 2u);
  EXPECT_EQ(r.phases[1].active_tiles, 1u);
  EXPECT_EQ(r.phases[1].work_cycles, 90u);
}

TEST(TileWork, TheCropCutsWorkAndArrivalsOnTheTimeLine) {
  // Tile 2 enters last, at 100; tile 1 arrives at the exchange inside the entry period.
  const ProfileReport report{.tiles = {tile(0, {compute("a", 0, 150), exchange(1, 150, 200)}),
                                       tile(1, {exchange(1, 30, 200)}),
                                       tile(2, {sample(StepKind::Idle, 100, 300)})}};
  struct Case {
    bool shared_clock;
    std::uint64_t crop, span, compute, spread;
  };
  for (const Case& c : {Case{true, 0, 300, 150, 120}, Case{false, 100, 200, 50, 50}}) {
    SCOPED_TRACE(c.shared_clock ? "shared clock" : "cropped");
    const TileWorkReport r = tile_work(report, {.shared_clock = c.shared_clock});
    EXPECT_EQ(r.shared_clock, c.shared_clock);
    EXPECT_EQ(r.crop_cycles, c.crop);
    EXPECT_EQ(r.profile_span_cycles, c.span);
    EXPECT_EQ(r.tiles[0].compute_cycles, c.compute);
    EXPECT_EQ(r.tiles[0].late_count, 1u);
    EXPECT_EQ(r.tiles[0].late_spread_cycles, c.spread);
    ASSERT_EQ(r.phases.size(), 1u);
    EXPECT_EQ(r.phases[0].work_cycles, c.compute);
    // The same spread phase_work shows for the boundary.
    const auto phases = phases::phase_work(report, c.shared_clock);
    ASSERT_EQ(phases.size(), 1u);
    EXPECT_EQ(phases[0].exchange->arrival_spread_cycles, c.spread);
  }
}

TEST(TileWork, PhasesComeInPhaseWorkOrderOnEitherClock) {
  // The exchange has no compute before it, so it sits at its last arrival: 120, or 20 after the
  // crop of 100, which puts it before tile 1's trailing work from 140 (40 after the crop) either way.
  const ProfileReport report{
      .tiles = {tile(0, {sample(StepKind::Idle, 0, 120), exchange(1, 120, 130)}),
                tile(1, {sample(StepKind::Idle, 100, 140), compute("a", 140, 200)})}};
  for (const bool shared_clock : {true, false}) {
    SCOPED_TRACE(shared_clock ? "shared clock" : "cropped");
    const TileWorkReport r = tile_work(report, {.shared_clock = shared_clock});
    const auto expected = phases::phase_work(report, shared_clock);
    ASSERT_EQ(r.phases.size(), 2u);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(r.phases[0].next_exchange_phase, 1u);
    for (std::size_t p = 0; p < 2; ++p) {
      EXPECT_EQ(r.phases[p].next_exchange_phase, expected[p].next_exchange_phase);
      EXPECT_EQ(r.phases[p].work_cycles, expected[p].work_cycles);
    }
    EXPECT_EQ(r.phase_tile_work, (std::vector<std::uint64_t>{0, 0, 0, 60}));
  }
}

TEST(TileWork, EmptyProfilesGiveRowsWithoutPhases) {
  EXPECT_EQ(tile_work(ProfileReport{}), TileWorkReport{});
  const TileWorkReport r = tile_work({.clock_hz = 5, .tiles = {tile(2, {}), tile(1, {})}});
  EXPECT_EQ(r.clock_hz, 5u);
  ASSERT_EQ(r.tiles.size(), 2u);
  EXPECT_EQ(r.tiles[0], TileWork{.physical_tile = 2});
  EXPECT_TRUE(r.phases.empty());
  EXPECT_TRUE(r.phase_tile_work.empty());
}

}  // namespace
