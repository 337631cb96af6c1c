/*
 * Checks two functions. phases::kernels folds PhaseSample entries (tile, start, end, pointer to a
 * CycleSample) into KernelWork rows, one per operation and kernel. phases::phase_work splits each
 * tile's samples in a ProfileReport into PhaseWork records keyed by epoch and by the exchange
 * phase that ends them; compute that no boundary ends is keyed by epoch alone. The local helpers
 * copy and retag CycleSample values, build expected rows and look records up, while tile, plain,
 * compute, exchange, barrier and with_entry come from the test builders. Each phase_work test runs
 * a small report either on the shared clock or with the entry period cropped, and checks the
 * spans, work sums, occupancy, arrival times and the cycles left unattributed or exposed before a
 * boundary.
 */
#include <norq_profile/phases.hpp>

#include "builders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace norq_profile;
using norq_profile::phases::KernelWork;
using norq_profile::phases::PhaseSample;
using norq_profile::phases::PhaseWork;
using norq_test::plain;
using norq_test::tile;

// Takes the sample by value and returns the changed copy, so a builder's result can be retagged
// inline; epoch is part of a phase record's key, so samples of different epochs never share a
// record.
CycleSample in_epoch(CycleSample sample, std::uint32_t epoch) {
  sample.step.epoch = epoch;
  return sample;
}

// Replaces the activity list as well, so the default empty list clears any activities the sample
// had. With scheduled cycles but no activities the phase's exchange_occupancy is 0, and without
// scheduled cycles it is absent, as the tests below check.
CycleSample with_events(CycleSample sample, std::uint32_t events, std::vector<ProfileExchangeActivity> activities = {}) {
  sample.step.exchange_event_cycles = events;
  sample.step.exchange_activities = std::move(activities);
  return sample;
}

using norq_test::with_entry;
using namespace norq_test::phase_steps;

// Designated initializers leave every other field of the activity at its default.
ProfileExchangeActivity activity(ExchangeActivityKind kind, std::uint32_t start, std::uint32_t end) {
  return {.kind = kind, .start_cycle = start, .end_cycle = end};
}

// Builds an expected row in field order: sample count, distinct tiles, summed work, the longest
// single sample, and the earliest start and latest end over the group.
KernelWork row(std::string operation, std::string kernel, std::size_t samples, std::size_t tiles, std::uint64_t work,
               std::uint64_t maximum, std::uint64_t start, std::uint64_t end) {
  return {.operation = std::move(operation),
          .kernel = std::move(kernel),
          .samples = samples,
          .tiles = tiles,
          .work_cycles = work,
          .maximum_cycles = maximum,
          .start = start,
          .end = end};
}

// Keeps the row order, so comparing these lists checks how the rows are sorted as well as which
// rows exist.
std::vector<std::string> kernel_names(const std::vector<KernelWork>& rows) {
  std::vector<std::string> names;
  for (const KernelWork& r : rows) names.push_back(r.kernel);
  return names;
}

// Returns the first record with this epoch and next phase, where std::nullopt matches a trailing
// record with no boundary; nullptr means no match, and the pointer is valid only while result
// lives.
const PhaseWork* find_phase(const std::vector<PhaseWork>& result, std::uint32_t epoch,
                            std::optional<std::uint32_t> next) {
  for (const PhaseWork& phase : result) {
    if (phase.epoch == epoch && phase.next_exchange_phase == next) return &phase;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// kernels

TEST(Kernels, EmptyInputGivesNoRows) { EXPECT_TRUE(phases::kernels({}).empty()); }

// Group a holds 3 samples on tiles 4 and 5, with work 10 + 7 + 3 = 20 and longest 10; group b
// holds 2 samples on one tile, with work 1 + 1 = 2. The two groups share the kernel name but stay
// apart because their operations differ, and the heavier row comes first.
TEST(Kernels, GroupsByOperationAndKernelAndCountsDistinctTiles) {
  const CycleSample a = plain(1, StepKind::Compute, "copy", 0, 0);
  const CycleSample b = plain(2, StepKind::Compute, "copy", 0, 0);  // same kernel, other operation
  // Tile 4 appears twice, apart: its samples count twice but the tile once.
  const std::vector<PhaseSample> samples = {
      {4, 0, 10, &a}, {5, 5, 12, &a}, {4, 20, 23, &a}, {4, 30, 31, &b}, {4, 40, 41, &b}};
  const std::vector<KernelWork> rows = phases::kernels(samples);
  ASSERT_EQ(rows.size(), 2u);
  // Start and end reach over the gap (10..20) and the overlap (5..10) of the samples.
  EXPECT_EQ(rows[0], row("operation 1", "copy", 3, 2, 20, 10, 0, 23));
  EXPECT_EQ(rows[1], row("operation 2", "copy", 2, 1, 2, 1, 30, 41));
}

// heavy leads on work. early and late tie at 4 cycles and go by start, 3 before 7. The last three
// tie on work and start and go by text: operation first, so "operation 0" precedes "operation 1",
// then kernel, so a-same precedes b-same.
TEST(Kernels, OrderedByWorkThenStartThenTextWhateverTheInputOrder) {
  const CycleSample heavy = plain(1, StepKind::Compute, "heavy", 0, 0);
  const CycleSample early = plain(1, StepKind::Compute, "early", 0, 0);
  const CycleSample late = plain(1, StepKind::Compute, "late", 0, 0);
  const CycleSample alpha = plain(1, StepKind::Compute, "b-same", 0, 0);
  const CycleSample beta = plain(1, StepKind::Compute, "a-same", 0, 0);
  const CycleSample other_op = plain(0, StepKind::Compute, "z-same", 0, 0);
  const std::vector<PhaseSample> samples = {
      {0, 50, 60, &heavy},                                               // 10 cycles
      {0, 7, 11, &late},                                                 // 4 cycles, starts at 7
      {0, 3, 7, &early},                                                 // 4 cycles, starts at 3
      {1, 20, 22, &alpha}, {1, 20, 22, &beta}, {1, 20, 22, &other_op}};  // 2 cycles at 20 each
  const std::vector<std::string> expected = {"heavy", "early", "late", "z-same", "a-same", "b-same"};

  // Tries all 720 orders of the six samples; next_permutation needs the indices to start sorted to
  // visit each order once.
  std::vector<std::size_t> order = {0, 1, 2, 3, 4, 5};
  do {
    std::vector<PhaseSample> permuted;
    for (std::size_t index : order) permuted.push_back(samples[index]);
    // ASSERT stops the test at the first order that sorts differently, so one bad case does not
    // report hundreds of failures.
    ASSERT_EQ(kernel_names(phases::kernels(permuted)), expected);
  } while (std::next_permutation(order.begin(), order.end()));
}

// One sample ends before it starts, and one has no CycleSample behind it.
TEST(Kernels, MalformedSamplesDoNotUnderflowOrCrash) {
  const CycleSample a = plain(1, StepKind::Compute, "copy", 0, 0);
  const std::vector<PhaseSample> samples = {{0, 10, 4, &a}, {0, 0, 6, nullptr}};
  const std::vector<KernelWork> rows = phases::kernels(samples);
  ASSERT_EQ(rows.size(), 2u);
  // The null sample forms a row with empty operation and kernel and its full 6 cycles, which sorts
  // first by work.
  EXPECT_EQ(rows[0], row("", "", 1, 1, 6, 6, 0, 6));
  // The reversed sample counts 0 cycles instead of wrapping to a huge value, and its start and end
  // both sit at its start, 10.
  EXPECT_EQ(rows[1], row("operation 1", "copy", 1, 1, 0, 0, 10, 10));
}

// ---------------------------------------------------------------------------------------------
// phase_work: the worked examples

// Tile 0 computes "copy" over 0..10 and exchanges over 12..20, tile 1 computes "fill" over 2..6
// and exchanges over 9..20, tile 2 only exchanges over 0..20.
ProfileReport three_tiles() {
  return {.clock_hz = 1'000'000'000,
          .tiles = {tile(0, {plain(9, StepKind::Compute, "copy", 0, 10), exchange(80, 12, 20)}),
                    tile(1, {plain(44, StepKind::Compute, "fill", 2, 6), exchange(80, 9, 20)}),
                    tile(2, {exchange(80, 0, 20)})}};
}

// On the shared clock the phase spans the compute from 0 to 10 and holds 10 + 4 = 14 work cycles
// on two tiles. Tile 2 enters first, at 0, and tile 0 last, at 12, which gives a spread of 12 and
// 20 - 12 = 8 cycles after the last arrival. Tile 0's gap from its compute end at 10 to its entry
// at 12 is the 2 unattributed cycles.
TEST(PhaseWork, ComputeOfDifferentStepPhasesLeadsUpToOneBoundary) {
  const std::vector<PhaseWork> result = phases::phase_work(three_tiles(), true);
  ASSERT_EQ(result.size(), 1u);
  const PhaseWork& phase = result[0];
  EXPECT_EQ(phase.epoch, 0u);
  EXPECT_EQ(phase.next_exchange_phase, 80u);
  EXPECT_EQ(phase.start, 0u);
  EXPECT_EQ(phase.end, 10u);
  EXPECT_EQ(phase.span_cycles, 10u);
  EXPECT_EQ(phase.work_cycles, 14u);
  EXPECT_EQ(phase.active_tiles, 2u);
  EXPECT_DOUBLE_EQ(phase.occupancy, 14.0 / 30.0);  // the exchange-only tile counts too
  EXPECT_EQ(phase.kernels, (std::vector<KernelWork>{row("operation 9", "copy", 1, 1, 10, 10, 0, 10),
                                                    row("operation 44", "fill", 1, 1, 4, 4, 2, 6)}));
  EXPECT_EQ(phase.exchange, (ExchangeBoundary{.epoch = 0,
                                              .phase = 80,
                                              .first_entry = 0,
                                              .last_entry = 12,
                                              .last_exit = 20,
                                              .last_arriving_tile = 0,
                                              .arrival_spread_cycles = 12,
                                              .after_last_arrival_cycles = 8}));
  EXPECT_EQ(phase.late_tile_kernels, (std::vector<KernelWork>{row("operation 9", "copy", 1, 1, 10, 10, 0, 10)}));
  EXPECT_EQ(phase.unattributed_before_barrier_cycles, 2u);
  // No earlier boundary precedes phase 80, so no preparation is exposed; no scheduled exchange
  // cycles leaves exchange_occupancy absent.
  EXPECT_FALSE(phase.exposed_preparation_cycles);
  EXPECT_FALSE(phase.exchange_occupancy);
}

// Cropped, the time line starts at the latest first start among the tiles, which is tile 1's 2, so
// every offset drops by 2. copy 0..10 becomes 0..8 and fill 2..6 becomes 0..4, giving 12 work
// cycles and a boundary from 10 to 18.
TEST(PhaseWork, CropCutsComputeAndMovesTheBoundary) {
  const std::vector<PhaseWork> result = phases::phase_work(three_tiles(), false);
  ASSERT_EQ(result.size(), 1u);
  const PhaseWork& phase = result[0];
  EXPECT_EQ(phase.start, 0u);
  EXPECT_EQ(phase.end, 8u);
  EXPECT_EQ(phase.work_cycles, 12u);
  EXPECT_EQ(phase.kernels, (std::vector<KernelWork>{row("operation 9", "copy", 1, 1, 8, 8, 0, 8),
                                                    row("operation 44", "fill", 1, 1, 4, 4, 0, 4)}));
  ASSERT_TRUE(phase.exchange);
  EXPECT_EQ(phase.exchange->first_entry, 0u);  // 0 - 2 saturates
  EXPECT_EQ(phase.exchange->last_entry, 10u);
  EXPECT_EQ(phase.exchange->last_exit, 18u);
  EXPECT_EQ(phase.exchange->arrival_spread_cycles, 10u);
  EXPECT_EQ(phase.exchange->after_last_arrival_cycles, 8u);
  EXPECT_EQ(phase.unattributed_before_barrier_cycles, 2u);
}

// Tile 1 meets phase 80 at a barrier rather than an exchange, and the barrier's start, 60, counts
// as its arrival. That is after tile 0's entry at 10, so tile 1 is the late tile and its copy
// kernel is listed.
TEST(PhaseWork, BarrierSynchronizationDecidesTheArrival) {
  const ProfileReport report{
      .tiles = {tile(0, {with_events(exchange(80, 10, 100), 30)}),
                tile(1, {plain(9, StepKind::Compute, "copy", 0, 60), barrier(80, 60, 70), exchange(81, 80, 120)})}};
  const std::vector<PhaseWork> result = phases::phase_work(report, true);
  ASSERT_EQ(result.size(), 2u);

  const PhaseWork& first = result[0];
  EXPECT_EQ(first.next_exchange_phase, 80u);
  ASSERT_TRUE(first.exchange);
  EXPECT_EQ(first.exchange->last_entry, 60u);
  EXPECT_EQ(first.exchange->last_arriving_tile, 1u);
  EXPECT_EQ(kernel_names(first.late_tile_kernels), std::vector<std::string>{"copy"});
  EXPECT_EQ(first.work_cycles, 60u);
  // Only tile 1 computes, from 0 to 60, and it reaches the barrier the moment that compute ends,
  // so nothing is left unattributed.
  EXPECT_EQ(first.unattributed_before_barrier_cycles, 0u);
  EXPECT_EQ(first.exchange_occupancy, 0.0);  // scheduled, but nothing sent or received
  EXPECT_FALSE(first.exposed_preparation_cycles);

  const PhaseWork& second = result[1];
  EXPECT_EQ(second.next_exchange_phase, 81u);
  EXPECT_EQ(second.work_cycles, 0u);
  // Phase 81 holds no compute, so its empty span sits at its only entry, 80.
  EXPECT_EQ(second.start, 80u);
  EXPECT_EQ(second.end, 80u);
  EXPECT_EQ(second.occupancy, 0.0);
  EXPECT_TRUE(second.kernels.empty());
  EXPECT_TRUE(second.late_tile_kernels.empty());
  EXPECT_EQ(second.unattributed_before_barrier_cycles, 10u);  // since the barrier ended at 70
  EXPECT_EQ(second.exposed_preparation_cycles, 0u);           // 80 - 100 saturates
  EXPECT_FALSE(second.exchange_occupancy);
}

// Tile 7 crosses phase 9 in epochs 0 and 1, computes copy in epoch 1, then passes the
// repeat-remainder marker and norm in epoch 0 before reaching phase 10. The four records come back
// in the order of their starts.
TEST(PhaseWork, EpochsEmptyPhasesAndAnOpaqueRepeatMarker) {
  const ProfileReport report{.tiles = {tile(7, {in_epoch(exchange(9, 0, 10), 0), in_epoch(exchange(9, 10, 20), 1),
                                                in_epoch(compute("copy", 20, 24), 1),
                                                in_epoch(compute("repeat-remainder", 24, 1000), 0),
                                                in_epoch(compute("norm", 1000, 1010), 0),
                                                in_epoch(exchange(10, 1012, 1020), 0)})}};
  const std::vector<PhaseWork> result = phases::phase_work(report, true);
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0].epoch, 0u);
  EXPECT_EQ(result[0].next_exchange_phase, 9u);
  EXPECT_EQ(result[1].epoch, 1u);
  EXPECT_EQ(result[1].next_exchange_phase, 9u);
  EXPECT_EQ(result[2].epoch, 1u);
  EXPECT_EQ(result[2].next_exchange_phase, std::nullopt);
  EXPECT_EQ(result[3].epoch, 0u);
  EXPECT_EQ(result[3].next_exchange_phase, 10u);

  // Each phase-9 record follows the tile's start or the previous boundary directly, so neither
  // holds compute.
  EXPECT_EQ(result[0].work_cycles, 0u);
  EXPECT_EQ(result[1].work_cycles, 0u);
  // copy lands in epoch 1's trailing record rather than in phase 10, which belongs to epoch 0.
  EXPECT_EQ(kernel_names(result[2].kernels), std::vector<std::string>{"copy"});
  EXPECT_EQ(kernel_names(result[3].kernels), std::vector<std::string>{"norm"});
  std::uint64_t total = 0;
  for (const PhaseWork& phase : result) total += phase.work_cycles;
  // The 14 cycles are 4 from copy and 10 from norm; the marker's 976 cycles, from 24 to 1000,
  // count toward no record.
  EXPECT_EQ(total, 14u);
  // The marker hides the epoch-1 boundary from the phase-10 one.
  EXPECT_FALSE(result[3].exposed_preparation_cycles);
  // The epoch-1 boundary follows the epoch-0 one directly.
  EXPECT_EQ(result[1].exposed_preparation_cycles, 0u);
}

// ---------------------------------------------------------------------------------------------
// phase_work: attribution

TEST(PhaseWork, StepsThatCountNothingDoNotSplitThePhase) {
  // One step placed between a at 0..10 and b at 20..30, and the work the single phase should then
  // hold.
  struct Case {
    const char* name;
    CycleSample middle;
    std::uint64_t work;
  };
  // Only an "active" entry of exactly "false", even after a "true" one, switches compute off;
  // "False" still counts. Idle steps, and synchronization without the exact barrier mark, add
  // nothing. None of these cases starts a new phase, so start and end stay at 0 and 30.
  const std::vector<Case> cases = {
      {"inactive compute", with_entry(compute("mid", 10, 20), "active", "false"), 20},
      {"inactive after other entries", with_entry(with_entry(compute("mid", 10, 20), "active", "true"), "active", "false"), 20},
      {"idle", plain(1, StepKind::Idle, "mid", 10, 20), 20},
      {"unmarked synchronization", plain(1, StepKind::Synchronization, "", 10, 20), 20},
      {"barrier mark in lower case", with_entry(plain(1, StepKind::Synchronization, "", 10, 20), "reason", "exchangebarrier"), 20},
      {"compute marked active", with_entry(compute("mid", 10, 20), "active", "true"), 30},
      {"compute marked False", with_entry(compute("mid", 10, 20), "active", "False"), 30},
  };
  for (const Case& c : cases) {
    // Names the case in any failure message from this iteration.
    SCOPED_TRACE(c.name);
    const ProfileReport report{
        .tiles = {tile(0, {compute("a", 0, 10), c.middle, compute("b", 20, 30), exchange(5, 30, 40)})}};
    const std::vector<PhaseWork> result = phases::phase_work(report, true);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].next_exchange_phase, 5u);
    EXPECT_EQ(result[0].work_cycles, c.work);
    EXPECT_EQ(result[0].start, 0u);
    EXPECT_EQ(result[0].end, 30u);
  }
}

TEST(PhaseWork, ZeroLengthAndCroppedComputeCountOnlyWhatLiesAfterTheCrop) {
  // Tile 1 enters at 100, so the crop is 100 without the shared clock.
  const ProfileReport report{
      .tiles = {tile(0, {compute("before", 0, 100), compute("straddle", 90, 130), compute("empty", 130, 130),
                         exchange(5, 140, 150)}),
                tile(1, {exchange(5, 100, 150)})}};

  // Cropped at 100: before lies wholly in the entry period and drops out; straddle keeps its 30
  // cycles after the crop, starting at 0; and the zero-length empty step gives no row.
  const std::vector<PhaseWork> cropped = phases::phase_work(report, false);
  ASSERT_EQ(cropped.size(), 1u);
  EXPECT_EQ(cropped[0].kernels, (std::vector<KernelWork>{row("operation 1", "straddle", 1, 1, 30, 30, 0, 30)}));
  EXPECT_EQ(cropped[0].work_cycles, 30u);
  EXPECT_EQ(cropped[0].start, 0u);

  // On the shared clock nothing is cut: before's 100 plus straddle's 40 make 140, the overlap from
  // 90 to 100 counting in both, and empty still gives no row.
  const std::vector<PhaseWork> shared = phases::phase_work(report, true);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(kernel_names(shared[0].kernels), (std::vector<std::string>{"before", "straddle"}));
  EXPECT_EQ(shared[0].work_cycles, 140u);
}

// The counter runs from 4294967291 up to 2^32 and then on to 5, which is 5 + 5 = 10 cycles; the
// exchange at raw 5 therefore lies at offset 10.
TEST(PhaseWork, ComputeAcrossTheCounterWrapKeepsItsLength) {
  const ProfileReport report{.tiles = {tile(0, {compute("wrap", 4'294'967'291u, 5), exchange(1, 5, 15)})}};
  const std::vector<PhaseWork> result = phases::phase_work(report, true);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].work_cycles, 10u);
  EXPECT_EQ(result[0].end, 10u);
  EXPECT_EQ(result[0].exchange->last_entry, 10u);
}

TEST(PhaseWork, LateTileIdleTimeRunsFromItsLastComputeInListOrder) {
  // The later sample in the list ends earlier on the time line; it still marks the tile's last work.
  const ProfileReport report{
      .tiles = {tile(3, {compute("a", 10, 60), compute("b", 20, 30), exchange(5, 70, 80)})}};
  const std::vector<PhaseWork> result = phases::phase_work(report, true);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].unattributed_before_barrier_cycles, 40u);  // 70 - 30, not 70 - 60
  // Both kernels of the late tile are listed, not only the one that ends last.
  EXPECT_EQ(result[0].late_tile_kernels.size(), 2u);
}

// Tile 4 is listed twice. It counts as one active tile, but its arrival and idle time come from
// the first listing, which enters at 20 after a compute ending at 10.
TEST(PhaseWork, ATileListedTwiceCountsOnceAndKeepsItsFirstListing) {
  const ProfileReport report{.tiles = {tile(4, {compute("a", 0, 10), exchange(5, 20, 30)}),
                                       tile(4, {compute("b", 0, 15), exchange(5, 12, 25)})}};
  const std::vector<PhaseWork> result = phases::phase_work(report, true);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].active_tiles, 1u);
  EXPECT_DOUBLE_EQ(result[0].occupancy, 25.0 / (15.0 * 2.0));  // both listings are tiles of the profile
  EXPECT_EQ(result[0].unattributed_before_barrier_cycles, 10u);  // 20 - the first listing's 10
  // The late tile's kernels gather a and b from both of its listings.
  EXPECT_EQ(result[0].late_tile_kernels.size(), 2u);
}

TEST(PhaseWork, RepeatedBoundaryKeysOnOneTileUseTheEarliestPrecedingSample) {
  // Boundaries A (phase 1) and B (phase 2) alternate; the tile never computes.
  const ProfileReport report{
      .tiles = {tile(0, {exchange(1, 0, 10), exchange(2, 10, 20), exchange(1, 20, 30), exchange(2, 40, 50)})}};
  const std::vector<PhaseWork> result = phases::phase_work(report, true);
  const PhaseWork* b = find_phase(result, 0, 2);
  ASSERT_NE(b, nullptr);
  // Both B crossings merge into one record, whose last entry is the later crossing at 40.
  EXPECT_EQ(b->exchange->last_entry, 40u);
  EXPECT_EQ(b->unattributed_before_barrier_cycles, 30u);  // from the first A, which ended at 10
  EXPECT_EQ(b->exposed_preparation_cycles, 10u);          // 40 - A's last exit 30
}

TEST(PhaseWork, ExposedPreparationNeedsASinglePrecedingBoundary) {
  // Tiles 0 and 1 both reach C from A.
  const ProfileReport single{.tiles = {tile(0, {exchange(1, 0, 10), compute("k", 10, 20), exchange(3, 30, 40)}),
                                       tile(1, {exchange(1, 0, 12), exchange(3, 25, 40)})}};
  const std::vector<PhaseWork> from_one = phases::phase_work(single, true);
  const PhaseWork* c = find_phase(from_one, 0, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->exposed_preparation_cycles, 18u);  // C's last entry 30 - A's last exit 12

  // Tile 1 reaches C from B instead.
  const ProfileReport two{.tiles = {tile(0, {exchange(1, 0, 10), compute("k", 10, 20), exchange(3, 30, 40)}),
                                    tile(1, {exchange(2, 0, 12), exchange(3, 25, 40)})}};
  const std::vector<PhaseWork> from_two = phases::phase_work(two, true);
  c = find_phase(from_two, 0, 3);
  ASSERT_NE(c, nullptr);
  // C now has two different preceding boundaries, A on tile 0 and B on tile 1, so there is no
  // single exit to measure preparation from.
  EXPECT_FALSE(c->exposed_preparation_cycles);
}

TEST(PhaseWork, OpaqueMarkerOfAnyKindCutsTheTileButBoundariesStayBoundaries) {
  const ProfileReport report{
      .tiles = {tile(0, {exchange(1, 0, 10), plain(1, StepKind::Idle, "repeat-remainder", 10, 20),
                         compute("before", 20, 30), plain(1, StepKind::Idle, "repeat-remainder", 30, 35),
                         compute("after", 35, 40), exchange(2, 40, 50)})}};
  const std::vector<PhaseWork> result = phases::phase_work(report, true);
  // The three records are phase 1 with nothing in it, a trailing record holding before, and phase
  // 2 holding after.
  ASSERT_EQ(result.size(), 3u);
  const PhaseWork* trailing = find_phase(result, 0, std::nullopt);
  ASSERT_NE(trailing, nullptr);
  EXPECT_EQ(kernel_names(trailing->kernels), std::vector<std::string>{"before"});
  const PhaseWork* second = find_phase(result, 0, 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(kernel_names(second->kernels), std::vector<std::string>{"after"});
  // The marker between boundaries 1 and 2 hides phase 1 from phase 2, so no preparation is
  // measured.
  EXPECT_FALSE(second->exposed_preparation_cycles);

  // An exchange step that carries the marker text is still a boundary that closes the phase.
  CycleSample marked = exchange(2, 40, 50);
  marked.step.kernel = "repeat-remainder";
  const ProfileReport boundary{.tiles = {tile(0, {exchange(1, 0, 10), compute("k", 10, 30), marked})}};
  const std::vector<PhaseWork> closing = phases::phase_work(boundary, true);
  const PhaseWork* closed = find_phase(closing, 0, 2);
  ASSERT_NE(closed, nullptr);
  // k's 20 cycles close into phase 2, and preparation runs from phase 1's exit at 10 to phase 2's
  // entry at 40, which is 30 cycles.
  EXPECT_EQ(closed->work_cycles, 20u);
  EXPECT_EQ(closed->exposed_preparation_cycles, 30u);
}

// Both tiles compute after their last boundary, and tile 0 continues into epoch 1. This gives
// trailing records for epochs 0 and 1 beside the phase-5 record.
TEST(PhaseWork, TrailingComputeFormsOneRecordPerEpoch) {
  const ProfileReport report{
      .tiles = {tile(0, {exchange(5, 0, 10), in_epoch(compute("a", 10, 20), 0), in_epoch(compute("b", 20, 25), 1)}),
                tile(1, {exchange(5, 0, 10), in_epoch(compute("a", 10, 16), 0)})}};
  const std::vector<PhaseWork> result = phases::phase_work(report, true);
  ASSERT_EQ(result.size(), 3u);
  for (std::uint32_t epoch : {0u, 1u}) {
    SCOPED_TRACE(epoch);
    const PhaseWork* trailing = find_phase(result, epoch, std::nullopt);
    ASSERT_NE(trailing, nullptr);
    EXPECT_FALSE(trailing->exchange);
    EXPECT_FALSE(trailing->exchange_occupancy);
    EXPECT_FALSE(trailing->exposed_preparation_cycles);
    EXPECT_TRUE(trailing->late_tile_kernels.empty());
    EXPECT_EQ(trailing->unattributed_before_barrier_cycles, 0u);
  }
  const PhaseWork* epoch0 = find_phase(result, 0, std::nullopt);
  // Epoch 0 trailing work is tile 0's a (10) plus tile 1's a (6) = 16, and occupancy divides it by
  // the span 10..20 times two tiles.
  EXPECT_EQ(epoch0->work_cycles, 16u);
  EXPECT_EQ(epoch0->active_tiles, 2u);
  EXPECT_DOUBLE_EQ(epoch0->occupancy, 16.0 / (10.0 * 2.0));
  EXPECT_EQ(find_phase(result, 1, std::nullopt)->work_cycles, 5u);
}

TEST(PhaseWork, ExchangeOccupancyCountsBusyCyclesOverEveryTile) {
  using enum ExchangeActivityKind;
  // Tile 0 sends over 0..40 and receives over 20..60: 60 busy cycles. Tile 1 is described but
  // idle, and tile 2 never exchanges, yet both count in the denominator.
  const ProfileReport report{
      .tiles = {tile(0, {with_events(exchange(5, 0, 100), 100, {activity(Send, 0, 40), activity(Receive, 20, 60),
                                                                activity(PartnerBusy, 60, 90)})}),
                tile(1, {with_events(exchange(5, 0, 100), 80)}),
                tile(2, {compute("k", 0, 10)})}};
  const std::vector<PhaseWork> result = phases::phase_work(report, true);
  const PhaseWork* phase = find_phase(result, 0, 5);
  ASSERT_NE(phase, nullptr);
  ASSERT_TRUE(phase->exchange_occupancy);
  // PartnerBusy 60..90 adds nothing, and send and receive overlap from 20 to 40, so their union is
  // 60 busy cycles, measured against 100 cycles on each of three tiles.
  EXPECT_DOUBLE_EQ(*phase->exchange_occupancy, 60.0 / (100.0 * 3.0));

  // Without any scheduled window there is nothing to measure the exchange against.
  const ProfileReport unscheduled{.tiles = {tile(0, {exchange(5, 0, 100)})}};
  // at(0) throws when no record is made, which fails the test instead of reading past the end.
  EXPECT_FALSE(phases::phase_work(unscheduled, true).at(0).exchange_occupancy);
}

TEST(PhaseWork, OrderedByStartThenEpochThenPhaseWithAbsentFirst) {
  // All three records start at 0: trailing work of epochs 0 and 1 and an empty boundary phase.
  const ProfileReport report{.tiles = {tile(0, {in_epoch(compute("late", 0, 10), 1)}),
                                       tile(1, {exchange(5, 0, 10)}),
                                       tile(2, {compute("early", 0, 10)})}};
  const std::vector<PhaseWork> result = phases::phase_work(report, true);
  ASSERT_EQ(result.size(), 3u);
  // Ties on start go by epoch. Within epoch 0 the trailing record, which has no phase, comes
  // before phase 5.
  EXPECT_EQ(result[0].epoch, 0u);
  EXPECT_EQ(result[0].next_exchange_phase, std::nullopt);
  EXPECT_EQ(result[1].epoch, 0u);
  EXPECT_EQ(result[1].next_exchange_phase, 5u);
  EXPECT_EQ(result[2].epoch, 1u);
}

TEST(PhaseWork, ProfilesWithoutSamplesGiveNoPhases) {
  EXPECT_TRUE(phases::phase_work(ProfileReport{}, false).empty());
  // Tiles alone make no phase; only samples do.
  EXPECT_TRUE(phases::phase_work(ProfileReport{.tiles = {tile(0, {}), tile(1, {})}}, true).empty());
}

}  // namespace
