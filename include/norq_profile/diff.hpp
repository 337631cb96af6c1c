// Comparing two runs: the groups of one query in both, with a rank test on their sample lengths
// that tells a shift in the distribution from run-to-run noise; and comparisons of two
// calibration databases and of two profile summaries.
#pragma once

#include <norq_profile/calibration.hpp>
#include <norq_profile/query.hpp>
#include <norq_profile/summary.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norq_profile {

// A count or length in both runs. `before` is the base run, `after` the new one; a side without
// the row reads 0.
struct CountChange {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::int64_t change = 0;                // after - before
  std::optional<double> relative_change;  // change / before; absent when before is 0

  friend bool operator==(const CountChange&, const CountChange&) = default;
};

// The same for a quantity that is not a whole number of cycles (declared useful work).
struct AmountChange {
  double before = 0.0;
  double after = 0.0;
  double change = 0.0;
  std::optional<double> relative_change;

  friend bool operator==(const AmountChange&, const AmountChange&) = default;
};

CountChange count_change(std::uint64_t before, std::uint64_t after);
AmountChange amount_change(double before, double after);

// How a rank test was decided (`RankTest::method`).
namespace rank_methods {
inline constexpr std::string_view exact = "exact";
inline constexpr std::string_view normal = "normal";
inline constexpr std::string_view too_few_samples = "too few samples";
inline constexpr std::string_view one_run_only = "one run only";
}  // namespace rank_methods

// Fewer samples than this on either side and the test is not run: even the most extreme
// arrangement of six samples has a two-sided p-value of 0.1.
inline constexpr std::size_t rank_test_minimum_samples = 3;
// Up to this many samples on both sides together the p-value is exact (the permutation
// distribution of the rank sum with the observed ties); above it, the normal approximation.
inline constexpr std::size_t rank_test_exact_limit = 24;

// A two-sided Mann-Whitney U test of "the two runs' lengths come from one distribution".
struct RankTest {
  std::string method;                  // one of rank_methods
  std::optional<double> u;             // U of the new run: pairs (base, new) with new longer, ties half
  std::optional<double> p_value;       // absent unless method is exact or normal
  // U over the number of pairs: how likely a new sample is longer than a base one, ties counting
  // half; 0.5 is no shift. Absent without a test.
  std::optional<double> probability_longer;

  friend bool operator==(const RankTest&, const RankTest&) = default;
};

// Both lists ascending. The normal approximation corrects the variance for ties and the
// statistic for continuity (0.5); a p-value is never above 1, and one below the smallest double
// (a shift of some 38 standard deviations) reads 0.
RankTest rank_test(std::span<const std::uint32_t> before, std::span<const std::uint32_t> after);

// Which runs hold a row (`presence` of the rows below).
namespace presences {
inline constexpr std::string_view both = "both";
inline constexpr std::string_view added = "added";      // the new run only
inline constexpr std::string_view removed = "removed";  // the base run only
}  // namespace presences

// One group of the query in both runs, matched by name.
struct GroupChange {
  std::string name;
  Dimensions dimensions;
  std::string presence;  // one of presences
  CountChange sample_count;
  CountChange phase_cycles;  // covered cycles, as the query counts them
  CountChange work_cycles;
  std::optional<AmountChange> useful_cycles;  // when either run declares useful work for it
  CountChange p50_cycles;
  CountChange p95_cycles;
  CountChange maximum_cycles;
  RankTest test;              // on the sample lengths
  bool significant = false;   // p_value < alpha

  friend bool operator==(const GroupChange&, const GroupChange&) = default;
};

struct DiffOptions {
  // Grouping, filters and time line of both sides. Its sort order and sample listing are not
  // used; its limit applies to the rows of the comparison.
  Query query;
  // Rows by the size of this quantity's change, largest first, ties by name (or by name alone).
  SortBy order_by = SortBy::WorkCycles;
  double alpha = 0.05;  // significance level of the rank tests

  friend bool operator==(const DiffOptions&, const DiffOptions&) = default;
};

struct ProfileDiff {
  std::uint64_t before_clock_hz = 0;
  std::uint64_t after_clock_hz = 0;
  bool clocks_differ = false;  // all figures are in cycles either way
  bool shared_clock = false;
  double alpha = 0.05;
  std::string order_by;        // the order's name as the query spells it, e.g. work-cycles
  CountChange sample_count;
  CountChange matched_sample_count;
  CountChange profile_span_cycles;
  std::size_t group_count = 0;        // rows before the limit
  std::size_t significant_count = 0;  // of them
  std::vector<GroupChange> groups;

  friend bool operator==(const ProfileDiff&, const ProfileDiff&) = default;
};

ProfileDiff diff_profiles(const ProfileReport& before, const ProfileReport& after,
                          const DiffOptions& options = {});

// The change of a row's quantity that orders it (the one `order_by` names).
const CountChange& ordered_change(const GroupChange& row, SortBy order_by);

// One calibration key in both databases, matched by kernel and dimensions.
struct CalibrationChange {
  CalibrationKey key;
  std::string presence;
  CountChange samples;
  CountChange median_cycles;
  CountChange p95_cycles;

  friend bool operator==(const CalibrationChange&, const CalibrationChange&) = default;
};

struct CalibrationDiff {
  std::uint64_t before_clock_hz = 0;
  std::uint64_t after_clock_hz = 0;
  bool clocks_differ = false;
  std::string before_build_id;
  std::string after_build_id;
  std::vector<CalibrationChange> keys;  // largest change of the median first, ties in key order

  friend bool operator==(const CalibrationDiff&, const CalibrationDiff&) = default;
};

CalibrationDiff diff_calibrations(const CalibrationDatabase& before, const CalibrationDatabase& after);

// A part of the tile time in both runs: a step kind, or one of the summary's findings.
struct ShareChange {
  std::string name;   // kind name, or finding name
  std::string label;
  CountChange cycles;
  double before_share = 0.0;  // of the summary field the row names as its denominator
  double after_share = 0.0;
  double share_change = 0.0;  // after_share - before_share
  std::string denominator;

  friend bool operator==(const ShareChange&, const ShareChange&) = default;
};

struct SummaryDiff {
  std::uint64_t before_clock_hz = 0;
  std::uint64_t after_clock_hz = 0;
  bool clocks_differ = false;
  bool shared_clock = false;
  CountChange profile_span_cycles;
  CountChange sampled_tile_cycles;
  CountChange compute_work_cycles;
  std::vector<ShareChange> kinds;     // every step kind, in kind order
  std::vector<ShareChange> findings;  // every finding of either run, by name

  friend bool operator==(const SummaryDiff&, const SummaryDiff&) = default;
};

// Both summaries on one time line; std::invalid_argument when one is on the shared clock and the
// other is not.
SummaryDiff diff_summaries(const ProfileSummary& before, const ProfileSummary& after);

}  // namespace norq_profile
