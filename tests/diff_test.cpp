/*
 * Checks the rank test behind the diffs against U values and p-values worked by hand, against a
 * brute-force count of every split of small samples, and at its limits; then checks diff_profiles,
 * diff_calibrations and diff_summaries on small reports built with the norq_test builders. The run
 * helper lays each kernel's sample lengths back to back on one tile, one phase per kernel, so
 * work-cycle totals follow directly from the lengths passed in. enumerated_p_value recomputes the
 * exact two-sided p-value from its definition, and rank_test must match it to 1e-12.
 */
#include "builders.hpp"

#include <norq_profile/norq_profile.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace norq_test;

// --- the rank test -------------------------------------------------------------------------------

struct RankCase {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* what;
  std::vector<std::uint32_t> before;
  std::vector<std::uint32_t> after;
  // Method the test is expected to choose for these sample sizes.
  std::string_view method;
  // Expected U of the after run against the before run, a tie counting as half a pair.
  double u;
  double p_value;
};

// Worked by hand:
// - {1,2,3} vs {4,5,6}: every new sample is longer, U = 9 of 9 pairs. Of the C(6,3) = 20 ways to
//   pick the new run's ranks only {1,2,3} and {4,5,6} are as far from the mean 10.5: p = 2/20.
// - {1,2,2} vs {2,3,3}: mid-ranks 1 | 3 3 3 | 5.5 5.5; the new run's rank sum is 3 + 5.5 + 5.5 =
//   14, so U = 14 - 6 = 8. Drawing a ranks of 1, b of 3 and c of 5.5 (a + b + c = 3) in
//   C(1,a)C(3,b)C(2,c) ways, the sums 7 (3 ways) and 14 (3 ways) are 3.5 from the mean: p = 6/20.
// - 5x1 5x2 5x3 vs 5x2 5x3 5x4: mid-ranks 3, 10.5, 20.5, 28; rank sum 5(10.5 + 20.5 + 28) = 295,
//   U = 295 - 120 = 175. Ties 5, 10, 10, 5 give sum(t^3 - t) = 2220; variance
//   225/12 (31 - 2220/870) = 533.4052; z = (175 - 112.5 - 0.5) / 23.0956 = 2.68450;
//   p = erfc(z / sqrt 2) = 0.0072639.
TEST(RankTest, MatchesValuesWorkedByHand) {
  // Fifteen samples a side, five of each length, so ties are heavy and the sizes lie past the
  // exact limit; these feed the third hand-worked case.
  std::vector<std::uint32_t> low;
  std::vector<std::uint32_t> high;
  for (std::uint32_t v = 1; v <= 3; ++v) low.insert(low.end(), 5, v);
  for (std::uint32_t v = 2; v <= 4; ++v) high.insert(high.end(), 5, v);
  // The last case compares a run with itself: U is 8, exactly half of the 16 pairs, so p is 1.
  const std::vector<RankCase> cases{
      {"apart, exact", {1, 2, 3}, {4, 5, 6}, rank_methods::exact, 9.0, 0.1},
      {"ties, exact", {1, 2, 2}, {2, 3, 3}, rank_methods::exact, 8.0, 0.3},
      {"ties, normal", low, high, rank_methods::normal, 175.0, 0.0072638827},
      {"the same lengths", {5, 5, 7, 9}, {5, 5, 7, 9}, rank_methods::exact, 8.0, 1.0},
  };
  for (const RankCase& c : cases) {
    SCOPED_TRACE(c.what);
    const RankTest test = rank_test(c.before, c.after);
    EXPECT_EQ(test.method, c.method);
    // All three results are optional; asserting first keeps the dereferences below away from empty
    // values.
    ASSERT_TRUE(test.u && test.p_value && test.probability_longer);
    EXPECT_DOUBLE_EQ(*test.u, c.u);
    EXPECT_NEAR(*test.p_value, c.p_value, 1e-9);
    // probability_longer is U over the number of pairs: for the first case 9 / 9 = 1.
    EXPECT_DOUBLE_EQ(*test.probability_longer,
                     c.u / static_cast<double>(c.before.size() * c.after.size()));
    // Swapping the runs mirrors U and keeps the two-sided p-value.
    const RankTest swapped = rank_test(c.after, c.before);
    // With the runs swapped U counts the other side of every pair, so it becomes n·m − U, e.g. 9 −
    // 9 = 0 for the first case.
    EXPECT_DOUBLE_EQ(*swapped.u, static_cast<double>(c.before.size() * c.after.size()) - c.u);
    EXPECT_NEAR(*swapped.p_value, *test.p_value, 1e-12);
  }
}

// Three samples against two gives too_few_samples in either order and no p-value; an empty run on
// either side gives one_run_only.
TEST(RankTest, SaysWhenItCannotDecide) {
  const std::vector<std::uint32_t> three{1, 2, 3};
  const std::vector<std::uint32_t> two{4, 5};
  EXPECT_EQ(rank_test(three, two).method, rank_methods::too_few_samples);
  EXPECT_EQ(rank_test(two, three).method, rank_methods::too_few_samples);
  EXPECT_FALSE(rank_test(three, two).p_value);
  EXPECT_EQ(rank_test({}, three).method, rank_methods::one_run_only);
  EXPECT_EQ(rank_test(three, {}).method, rank_methods::one_run_only);

  // Beyond the exact limit with every length equal: no variance, nothing to tell apart.
  const std::vector<std::uint32_t> flat(40, 7);
  // Forty equal lengths a side go to the normal method, where the variance is zero; the expected
  // p-value is then exactly 1.0.
  const RankTest test = rank_test(flat, flat);
  EXPECT_EQ(test.method, rank_methods::normal);
  EXPECT_EQ(test.p_value, 1.0);
}

TEST(RankTest, ExactAndNormalAgreeWhereBothApply) {
  // Twelve against twelve, the largest exact case: the approximation is close but not equal.
  std::vector<std::uint32_t> before;
  std::vector<std::uint32_t> after;
  // before is 10, 12, ..., 32; after is 16 + 2v, plus 1 unless v is a multiple of 3 (16, 19, 21,
  // 22, ...), a shift of six or seven cycles.
  for (std::uint32_t v = 0; v < 12; ++v) {
    before.push_back(10 + 2 * v);
    after.push_back(16 + 2 * v + (v % 3 == 0 ? 0 : 1));
  }
  const RankTest exact = rank_test(before, after);
  ASSERT_EQ(exact.method, rank_methods::exact);
  // One extra sample makes the after run 13 long, past the exact limit, so the same data now goes
  // through the normal approximation.
  after.push_back(100);
  const RankTest normal = rank_test(before, after);
  ASSERT_EQ(normal.method, rank_methods::normal);
  // The two p-values may differ by up to 0.03, and the shift must read as below 0.2 under the
  // exact method.
  EXPECT_NEAR(*exact.p_value, *normal.p_value, 0.03);
  EXPECT_LT(*exact.p_value, 0.2);
}

// Every way of splitting the pooled samples, counted one by one: the exact p-value by its definition.
double enumerated_p_value(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after) {
  // before fills the low indices of pooled and after the high ones, so bit x of a mask puts
  // pooled[x] in the new run.
  std::vector<std::uint32_t> pooled = before;
  pooled.insert(pooled.end(), after.begin(), after.end());
  // U of a split: each selected element against each unselected one scores 1 if longer, 0.5 if
  // equal, 0 if shorter.
  const auto u_of = [&](std::uint32_t mask) {
    double u = 0.0;
    for (std::size_t x = 0; x < pooled.size(); ++x) {
      if ((mask >> x & 1u) == 0) continue;
      for (std::size_t y = 0; y < pooled.size(); ++y) {
        if ((mask >> y & 1u) != 0) continue;
        u += pooled[x] > pooled[y] ? 1.0 : pooled[x] == pooled[y] ? 0.5 : 0.0;
      }
    }
    return u;
  };
  const double mean = static_cast<double>(before.size() * after.size()) / 2.0;
  // The observed split selects the top after.size() indices: with 3 before and 4 after the mask is
  // 0b1111 shifted left by 3, i.e. 0b1111000.
  const double observed = std::abs(u_of(((1u << after.size()) - 1) << before.size()) - mean);
  double splits = 0.0;
  double extreme = 0.0;
  // Every mask over the pooled samples is tried and only those choosing exactly after.size() of
  // them count as splits; with at most 13 pooled samples that is 8192 masks, and 1u <<
  // pooled.size() stays in range.
  for (std::uint32_t mask = 0; mask < (1u << pooled.size()); ++mask) {
    if (static_cast<std::size_t>(__builtin_popcount(mask)) != after.size()) continue;
    splits += 1.0;
    // Two-sided: a split counts as extreme when its U is at least as far from the mean as the
    // observed one, with 1e-9 slack so equal distances are not lost to rounding.
    if (std::abs(u_of(mask) - mean) >= observed - 1e-9) extreme += 1.0;
  }
  return extreme / splits;
}

TEST(RankTest, ExactPValueCountsEverySplit) {
  // Small lengths from a fixed sequence, so ties are common.
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % 6;
  };
  for (std::size_t n_before = 3; n_before <= 7; ++n_before) {
    // n_after takes 3, 5, 7, ... while the total stays at most 13, e.g. 7 before pairs with 3 and
    // 5 after; every size pair must stay on the exact method.
    for (std::size_t n_after = 3; n_after + n_before <= 13; n_after += 2) {
      std::vector<std::uint32_t> before(n_before);
      std::vector<std::uint32_t> after(n_after);
      for (auto& v : before) v = next();
      // after is shifted by n_after % 3 (0, 1 or 2), so some pairs overlap fully and some lean one
      // way.
      for (auto& v : after) v = next() + (n_after % 3);
      std::sort(before.begin(), before.end());
      std::sort(after.begin(), after.end());
      SCOPED_TRACE(testing::Message() << n_before << " vs " << n_after);
      const RankTest test = rank_test(before, after);
      ASSERT_EQ(test.method, rank_methods::exact);
      EXPECT_NEAR(*test.p_value, enumerated_p_value(before, after), 1e-12);
    }
  }
}

// --- two profiles ------------------------------------------------------------------------------

// One tile running the kernels' samples back to back, each kernel's lengths in turn.
ProfileReport run(const std::vector<std::pair<std::string, std::vector<std::uint32_t>>>& kernels,
                  std::uint64_t clock_hz = 1'000'000) {
  std::vector<CycleSample> samples;
  // Samples start at cycle 1000 and follow each other with no gaps; each kernel gets its own
  // phase, counting from 1.
  std::uint32_t at = 1000;
  std::uint32_t phase = 1;
  for (const auto& [kernel, lengths] : kernels) {
    for (const std::uint32_t length : lengths) {
      samples.push_back(plain(phase, StepKind::Compute, kernel, at, at + length));
      at += length;
    }
    ++phase;
  }
  return {.clock_hz = clock_hz, .tiles = {tile(0, std::move(samples))}};
}

// Returns count values from, from + step, ..., e.g. lengths(100, 30) is 100 to 129, summing to
// 30·100 + 435.
std::vector<std::uint32_t> lengths(std::uint32_t from, std::uint32_t count, std::uint32_t step = 1) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(from + i * step);
  return out;
}

TEST(DiffProfiles, MatchesGroupsByNameAndOrdersByTheChosenChange) {
  const ProfileReport before = run({{"gemm", lengths(100, 30)},
                                    {"norm", lengths(50, 30)},
                                    {"gone", lengths(10, 4)}});
  const ProfileReport after = run({{"norm", lengths(50, 30)},
                                   {"gemm", lengths(150, 30)},   // half as long again
                                   {"new", lengths(20, 5)}});
  const ProfileDiff diff = diff_profiles(before, after);

  EXPECT_EQ(diff.order_by, "work-cycles");
  EXPECT_FALSE(diff.clocks_differ);
  ASSERT_EQ(diff.groups.size(), 4u);
  EXPECT_EQ(diff.group_count, 4u);
  const GroupChange& gemm = diff.groups[0];
  EXPECT_EQ(gemm.name, "gemm");
  EXPECT_EQ(gemm.presence, presences::both);
  // 435 is 0 + 1 + ... + 29, the steps added across the 30 lengths.
  EXPECT_EQ(gemm.work_cycles.before, 30u * 100 + 435);
  EXPECT_EQ(gemm.work_cycles.after, 30u * 150 + 435);
  EXPECT_EQ(gemm.work_cycles.change, 1500);
  EXPECT_DOUBLE_EQ(*gemm.work_cycles.relative_change, 1500.0 / 3435.0);
  EXPECT_EQ(gemm.p50_cycles.change, 50);
  EXPECT_EQ(gemm.sample_count.change, 0);
  // Thirty samples a run lie past the exact limit, and every after length of gemm exceeds every
  // before length, so probability_longer is 1.
  EXPECT_EQ(gemm.test.method, rank_methods::normal);
  EXPECT_TRUE(gemm.significant);
  EXPECT_DOUBLE_EQ(*gemm.test.probability_longer, 1.0);

  // "new" (110) outweighs "gone" (46); the unchanged kernel comes last.
  EXPECT_EQ(diff.groups[1].name, "new");
  EXPECT_EQ(diff.groups[1].presence, presences::added);
  EXPECT_EQ(diff.groups[1].work_cycles.before, 0u);
  // An added group has no before cycles, so its relative change is absent.
  EXPECT_FALSE(diff.groups[1].work_cycles.relative_change);
  EXPECT_EQ(diff.groups[1].test.method, rank_methods::one_run_only);
  EXPECT_FALSE(diff.groups[1].significant);
  EXPECT_EQ(diff.groups[2].name, "gone");
  EXPECT_EQ(diff.groups[2].presence, presences::removed);
  EXPECT_EQ(diff.groups[2].work_cycles.change, -46);
  // A removed group drops to zero, so its relative change is −46 / 46 = −1.
  EXPECT_DOUBLE_EQ(*diff.groups[2].work_cycles.relative_change, -1.0);
  const GroupChange& norm = diff.groups[3];
  EXPECT_EQ(norm.work_cycles.change, 0);
  EXPECT_DOUBLE_EQ(*norm.test.p_value, 1.0);
  EXPECT_FALSE(norm.significant);
  EXPECT_EQ(diff.significant_count, 1u);

  // By name, by sample count (ties by name), and a limit that keeps the counts of all rows.
  DiffOptions options;
  options.order_by = SortBy::Name;
  options.query.limit = 2;
  const ProfileDiff by_name = diff_profiles(before, after, options);
  ASSERT_EQ(by_name.groups.size(), 2u);
  EXPECT_EQ(by_name.groups[0].name, "gemm");
  EXPECT_EQ(by_name.groups[1].name, "gone");
  EXPECT_EQ(by_name.group_count, 4u);
  EXPECT_EQ(by_name.significant_count, 1u);
  // Assigning a fresh DiffOptions also clears the limit. "new" and "gone" are the only groups
  // whose sample counts change, and they come first.
  options = {.order_by = SortBy::Samples};
  const ProfileDiff by_samples = diff_profiles(before, after, options);
  EXPECT_EQ(by_samples.groups[0].name, "new");
  EXPECT_EQ(by_samples.groups[1].name, "gone");
}

TEST(DiffProfiles, TakesTheQuerysGroupingFiltersAndAlpha) {
  // gemm's eight lengths are 100, 103, ..., 121 before and 104, ..., 125 after, a shift of 4; the
  // after run has a 2 MHz clock.
  const ProfileReport before = run({{"gemm", lengths(100, 8, 3)}, {"norm", lengths(50, 8)}});
  const ProfileReport after = run({{"gemm", lengths(104, 8, 3)}, {"norm", lengths(50, 8)}}, 2'000'000);
  DiffOptions options;
  // Grouping by kind merges both kernels into one compute group, and the differing clock rates are
  // reported.
  options.query.group_by = GroupBy::Kind;
  const ProfileDiff by_kind = diff_profiles(before, after, options);
  ASSERT_EQ(by_kind.groups.size(), 1u);
  EXPECT_EQ(by_kind.groups[0].name, "compute");
  EXPECT_TRUE(by_kind.clocks_differ);
  EXPECT_EQ(by_kind.after_clock_hz, 2'000'000u);

  options = {};
  options.query.kernel = "gemm";
  const ProfileDiff gemm = diff_profiles(before, after, options);
  ASSERT_EQ(gemm.groups.size(), 1u);
  // Only gemm's eight before samples pass the kernel filter.
  EXPECT_EQ(gemm.matched_sample_count.before, 8u);
  // A small shift: exact test, p between the two alphas below.
  const double p = *gemm.groups[0].test.p_value;
  EXPECT_EQ(gemm.groups[0].test.method, rank_methods::exact);
  EXPECT_GT(p, 0.01);
  EXPECT_LT(p, 0.9);
  // significant holds only when p is strictly below alpha: p + 1e-9 passes, p itself does not.
  options.alpha = p + 1e-9;
  EXPECT_TRUE(diff_profiles(before, after, options).groups[0].significant);
  options.alpha = p;
  EXPECT_FALSE(diff_profiles(before, after, options).groups[0].significant);
}

TEST(DiffProfiles, AProfileAgainstItselfChangesNothing) {
  // The empty kernel name gets two samples of 9 cycles, too few for the test, and is listed as
  // "(no kernel)".
  const ProfileReport report = run({{"gemm", lengths(100, 40, 7)}, {"norm", lengths(50, 3)}, {"", {9, 9}}});
  const ProfileDiff diff = diff_profiles(report, report);
  EXPECT_EQ(diff.significant_count, 0u);
  for (const GroupChange& row : diff.groups) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.presence, presences::both);
    EXPECT_EQ(row.work_cycles.change, 0);
    EXPECT_EQ(row.p95_cycles.change, 0);
    // A p-value is present only when the test ran; groups with too few samples have none.
    if (row.test.p_value) {
      EXPECT_EQ(*row.test.p_value, 1.0);
    }
  }
  // With every change zero the order falls back to name, and "(" sorts before any letter.
  ASSERT_EQ(diff.groups.front().name, "(no kernel)");  // all changes are 0: by name
  EXPECT_EQ(diff.groups.front().test.method, rank_methods::too_few_samples);
}

// --- calibration databases and summaries -------------------------------------------------------

CalibrationMeasurement measured(std::string kernel, Dimensions dimensions, std::uint64_t samples,
                                std::uint32_t median, std::uint32_t p95) {
  // Only kernel, dimensions, samples, median and p95 matter here; minimum and maximum are filled
  // as half the median and twice p95.
  return {.key = {.kernel = std::move(kernel), .dimensions = std::move(dimensions)},
          .samples = samples,
          .minimum_cycles = median / 2,
          .median_cycles = median,
          .p95_cycles = p95,
          .maximum_cycles = p95 * 2};
}

// Measurements are matched on kernel together with dimensions, so the two mul shapes are separate
// keys: 2x2 is removed, 4x4 doubles from 90 to 180, sub is added and add keeps its median.
TEST(DiffCalibrations, MatchesKeysWithTheirDimensions) {
  const CalibrationDatabase before{.target = "t",
                                   .build_id = "a",
                                   .clock_hz = 1'000,
                                   .measurements = {measured("add", {}, 10, 100, 120),
                                                    measured("mul", {{"shape", "2x2"}}, 5, 40, 44),
                                                    measured("mul", {{"shape", "4x4"}}, 5, 90, 99)}};
  const CalibrationDatabase after{.target = "t",
                                  .build_id = "b",
                                  .clock_hz = 1'000,
                                  .measurements = {measured("add", {}, 12, 100, 130),
                                                   measured("mul", {{"shape", "4x4"}}, 6, 180, 190),
                                                   measured("sub", {}, 3, 7, 8)}};
  const CalibrationDiff diff = diff_calibrations(before, after);
  EXPECT_EQ(diff.before_build_id, "a");
  EXPECT_EQ(diff.after_build_id, "b");
  ASSERT_EQ(diff.keys.size(), 4u);
  // |median change| 90, 40, 7, then add's 0.
  EXPECT_EQ(diff.keys[0].key.dimensions.at("shape"), "4x4");
  EXPECT_EQ(diff.keys[0].median_cycles.change, 90);
  EXPECT_DOUBLE_EQ(*diff.keys[0].median_cycles.relative_change, 1.0);
  EXPECT_EQ(diff.keys[1].key.dimensions.at("shape"), "2x2");
  EXPECT_EQ(diff.keys[1].presence, presences::removed);
  EXPECT_EQ(diff.keys[2].key.kernel, "sub");
  EXPECT_EQ(diff.keys[2].presence, presences::added);
  EXPECT_EQ(diff.keys[3].key.kernel, "add");
  // add's p95 goes from 120 to 130 and its samples from 10 to 12.
  EXPECT_EQ(diff.keys[3].p95_cycles.change, 10);
  EXPECT_EQ(diff.keys[3].samples.change, 2);
}

TEST(DiffSummaries, ComparesKindSharesAndFindings) {
  // Ten gemm samples of 100 to 109 cycles on one tile.
  const ProfileReport before = run({{"gemm", lengths(100, 10)}});
  ProfileReport after = before;
  // The added idle sample runs 2000 cycles, from 5000 to 7000.
  after.tiles[0].samples.push_back(sample(StepKind::Idle, 5000, 7000));
  const SummaryDiff diff = diff_summaries(profile_summary(before), profile_summary(after));
  // Kinds come in a fixed order, compute second and idle fourth, and all four are listed even
  // though at most two have cycles here.
  ASSERT_EQ(diff.kinds.size(), 4u);
  EXPECT_EQ(diff.kinds[1].name, "compute");
  EXPECT_DOUBLE_EQ(diff.kinds[1].before_share, 1.0);
  EXPECT_EQ(diff.kinds[3].name, "idle");
  EXPECT_EQ(diff.kinds[3].cycles.change, 2000);
  // Idle had no share before, so its share change equals its after share.
  EXPECT_DOUBLE_EQ(diff.kinds[3].share_change, diff.kinds[3].after_share);
  EXPECT_EQ(diff.sampled_tile_cycles.change, 2000);
  EXPECT_EQ(diff.compute_work_cycles.change, 0);
  bool idle_finding = false;
  for (const ShareChange& finding : diff.findings) {
    if (finding.name != "idle") continue;
    idle_finding = true;
    EXPECT_EQ(finding.cycles.after, 2000u);
    EXPECT_GT(finding.share_change, 0.0);
  }
  EXPECT_TRUE(idle_finding);

  // Summaries built with different shared_clock settings are rejected: diff_summaries throws
  // invalid_argument.
  EXPECT_THROW(diff_summaries(profile_summary(before, {.shared_clock = true}), profile_summary(after)),
               std::invalid_argument);
}

}  // namespace
