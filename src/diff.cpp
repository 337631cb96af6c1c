/*
 * Compares two profiling runs at three levels: the sample groups of two reports, two calibration
 * databases, and two summaries. Each comparison pairs entries by name or key and records a
 * CountChange whose signed change is after minus before. Entries found on one side only are marked
 * added or removed. For report groups, diff_profiles also runs rank_test, a Mann–Whitney rank test
 * on the groups' cycle lengths. The test is exact by counting permutations for small pooled sizes
 * and uses a normal approximation above that. Rows are sorted by the size of a chosen change,
 * counted, and only then cut to the query's limit.
 */
#include <norq_profile/diff.hpp>

#include <norq_profile/names.hpp>

#include "query_groups.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norq_profile {

namespace {

// A run of equal values in the merged list: its size and how many of it are the new run's.
struct Tie {
  std::uint64_t size = 0;
  std::uint64_t after = 0;
};

// The permutation distribution of the new run's rank sum, given the ties: for each way to draw
// `n_after` of the pooled samples, the sum of their (doubled) mid-ranks. Returns the share of
// draws at least as far from the mean as the observed sum. Doubled ranks keep every sum whole.
double exact_p_value(const std::vector<Tie>& ties, std::uint64_t n_after, std::uint64_t observed2) {
  std::uint64_t pooled = 0;
  for (const Tie& tie : ties) pooled += tie.size;
  // The doubled sum of all ranks 1..pooled bounds every doubled draw sum: with 4 samples it is 4 *
  // 5 = 20 = 2 * (1 + 2 + 3 + 4).
  const std::uint64_t largest_sum = pooled * (pooled + 1);
  // ways[k][s]: draws of k samples from the ties seen so far with doubled rank sum s.
  std::vector<std::vector<double>> ways(n_after + 1, std::vector<double>(largest_sum + 1, 0.0));
  // Exactly one way to draw nothing, with sum zero.
  ways[0][0] = 1.0;
  std::uint64_t rank = 1;
  std::uint64_t seen = 0;
  for (const Tie& tie : ties) {
    // The doubled mid-rank shared by every member of the tie: a tie of 3 starting at rank 4 covers
    // ranks 4, 5 and 6, giving 2 * 4 + 3 - 1 = 10, twice the mid-rank 5.
    const std::uint64_t mid2 = 2 * rank + tie.size - 1;
    // Binomial coefficients of the tie's size, for drawing j of its members.
    std::vector<double> choose(tie.size + 1, 1.0);
    for (std::uint64_t j = 1; j <= tie.size; ++j) {
      // Multiplicative recurrence C(n, j) = C(n, j-1) * (n - j + 1) / j, kept in doubles like the
      // counts in ways.
      choose[j] = choose[j - 1] * static_cast<double>(tie.size - j + 1) / static_cast<double>(j);
    }
    seen += tie.size;
    // Downward over k, so each draw takes from this tie once; drawing none of it changes nothing.
    for (std::uint64_t k = std::min(n_after, seen); k >= 1; --k) {
      std::vector<double>& row = ways[k];
      for (std::uint64_t j = 1; j <= std::min(k, tie.size); ++j) {
        const std::vector<double>& from = ways[k - j];
        // Drawing j members of the tie adds j copies of its doubled mid-rank.
        const std::uint64_t shift = j * mid2;
        for (std::uint64_t s = 0; s + shift <= largest_sum; ++s) {
          if (from[s] != 0.0) row[s + shift] += from[s] * choose[j];
        }
      }
    }
    rank += tie.size;
  }
  // Each mean rank is (pooled + 1) / 2, so the doubled mean over n_after draws is n_after *
  // (pooled + 1).
  const std::uint64_t mean2 = n_after * (pooled + 1);  // the mean of the doubled rank sum
  const auto distance = [&](std::uint64_t sum) { return sum > mean2 ? sum - mean2 : mean2 - sum; };
  const std::uint64_t observed = distance(observed2);
  double total = 0.0;
  double extreme = 0.0;
  for (std::uint64_t s = 0; s <= largest_sum; ++s) {
    const double count = ways[n_after][s];
    if (count == 0.0) continue;
    total += count;
    // Two-sided: draws on either side of the mean count when at least as far from it as the
    // observed sum.
    if (distance(s) >= observed) extreme += count;
  }
  // The ratio can exceed 1 only through rounding, and the min caps that case.
  return std::min(1.0, extreme / total);
}

}  // namespace

CountChange count_change(std::uint64_t before, std::uint64_t after) {
  // Two's complement gives the signed difference of any two counts closer than 2^63.
  const auto change = static_cast<std::int64_t>(after - before);
  CountChange out{.before = before, .after = after, .change = change, .relative_change = std::nullopt};
  // With a zero before count, relative_change stays empty.
  if (before != 0) out.relative_change = static_cast<double>(change) / static_cast<double>(before);
  return out;
}

AmountChange amount_change(double before, double after) {
  AmountChange out{.before = before, .after = after, .change = after - before, .relative_change = std::nullopt};
  // With before equal to 0.0, relative_change stays empty.
  if (before != 0.0) out.relative_change = out.change / before;
  return out;
}

// Both spans must be ascending, because the merge below walks them as sorted lists. An empty side
// or too few samples returns only a method name, with no u and no p-value.
RankTest rank_test(std::span<const std::uint32_t> before, std::span<const std::uint32_t> after) {
  if (before.empty() || after.empty()) return {.method = std::string(rank_methods::one_run_only)};
  if (before.size() < rank_test_minimum_samples || after.size() < rank_test_minimum_samples) {
    return {.method = std::string(rank_methods::too_few_samples)};
  }
  const std::uint64_t n_before = before.size();
  const std::uint64_t n_after = after.size();
  const std::uint64_t pooled = n_before + n_after;
  // The exact table has n_after + 1 rows of pooled * (pooled + 1) + 1 sums, so it is built only up
  // to the limit.
  const bool exact = pooled <= rank_test_exact_limit;

  // One merge of the two ascending lists gives the new run's rank sum (doubled: mid-ranks of ties
  // are halves) and the ties' variance term.
  std::uint64_t rank_sum2 = 0;
  long double tie_term = 0.0L;  // sum of t^3 - t; t^3 passes 2^64 for a tie of 2.6 million
  std::vector<Tie> ties;
  std::uint64_t rank = 1;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < before.size() || j < after.size()) {
    // Takes the smaller head, preferring before on equality. The two loops then consume every copy
    // of that value from both lists, so each tie is counted once.
    const std::uint32_t value = j == after.size() || (i < before.size() && before[i] <= after[j]) ? before[i] : after[j];
    Tie tie;
    for (; i < before.size() && before[i] == value; ++i) ++tie.size;
    for (; j < after.size() && after[j] == value; ++j) {
      ++tie.size;
      ++tie.after;
    }
    // Worked case with before {1, 2} and after {2, 3}. Value 1 adds nothing. Value 2, a tie of 2
    // at rank 2, adds 1 * 5. Value 3 at rank 4 adds 1 * 8. That gives rank_sum2 = 13, matching the
    // new run's ranks 2.5 + 4.
    rank_sum2 += tie.after * (2 * rank + tie.size - 1);
    const auto t = static_cast<long double>(tie.size);
    tie_term += t * t * t - t;
    if (exact) ties.push_back(tie);
    rank += tie.size;
  }
  const double pairs = static_cast<double>(n_before) * static_cast<double>(n_after);
  // U is the rank sum minus its least value n(n+1)/2. In the example (13 - 6) / 2 = 3.5 out of 4
  // pairs, so probability_longer is 0.875: the share of pairs in which the new run is longer,
  // counting ties as half.
  const double u = static_cast<double>(rank_sum2 - n_after * (n_after + 1)) / 2.0;
  RankTest out{.method = std::string(exact ? rank_methods::exact : rank_methods::normal),
               .u = u,
               .p_value = std::nullopt,
               .probability_longer = u / pairs};
  if (exact) {
    out.p_value = exact_p_value(ties, n_after, rank_sum2);
    return out;
  }
  const auto n = static_cast<long double>(pooled);
  // Tie-corrected variance of U: n1 * n2 / 12 * ((n + 1) - sum(t^3 - t) / (n(n - 1))).
  const long double variance = static_cast<long double>(pairs) / 12.0L * ((n + 1.0L) - tie_term / (n * (n - 1.0L)));
  // Written as a negated comparison so that a zero or NaN variance also lands here.
  if (!(variance > 0.0L)) {
    out.p_value = 1.0;  // every sample has the same length
    return out;
  }
  // The 0.5 is a continuity correction, clamped so that a U at its mean gives z = 0 and p = 1.
  const double distance = std::max(0.0, std::abs(u - pairs / 2.0) - 0.5);
  const double z = distance / std::sqrt(static_cast<double>(variance));
  // erfc(z / sqrt 2) is the two-sided tail of the standard normal.
  out.p_value = std::min(1.0, std::erfc(z / std::sqrt(2.0)));
  return out;
}

// WorkCycles and Name both fall through to work_cycles, though diff_profiles orders Name rows by
// name alone.
const CountChange& ordered_change(const GroupChange& row, SortBy order_by) {
  switch (order_by) {
    case SortBy::PhaseCycles:
      return row.phase_cycles;
    case SortBy::MaximumCycles:
      return row.maximum_cycles;
    case SortBy::Samples:
      return row.sample_count;
    case SortBy::WorkCycles:
    case SortBy::Name:
      break;
  }
  return row.work_cycles;
}

namespace {

std::uint64_t magnitude(std::int64_t change) {
  // Negating the smallest int64 overflows; its magnitude is still 2^63.
  return change < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(change) : static_cast<std::uint64_t>(change);
}

GroupChange group_change(const GroupSummary* before, const GroupSummary* after) {
  // A default-constructed summary stands in for the absent side, so one-sided rows still get
  // counts on both sides.
  static const GroupSummary none;
  const GroupSummary& b = before != nullptr ? *before : none;
  const GroupSummary& a = after != nullptr ? *after : none;
  // Name and dimensions come from the new run when it has the group.
  const GroupSummary& named = after != nullptr ? a : b;
  GroupChange row{.name = named.name,
                  .dimensions = named.dimensions,
                  .presence = std::string(before == nullptr  ? presences::added
                                          : after == nullptr ? presences::removed
                                                             : presences::both),
                  .sample_count = count_change(b.sample_count, a.sample_count),
                  .phase_cycles = count_change(b.phase_cycles, a.phase_cycles),
                  .work_cycles = count_change(b.work_cycles, a.work_cycles),
                  .useful_cycles = std::nullopt,
                  .p50_cycles = count_change(b.p50_cycles, a.p50_cycles),
                  .p95_cycles = count_change(b.p95_cycles, a.p95_cycles),
                  .maximum_cycles = count_change(b.maximum_cycles, a.maximum_cycles),
                  .test = {},
                  .significant = false};
  // Useful cycles are compared only when either side has estimated work.
  if (b.estimated_work_cycles != 0 || a.estimated_work_cycles != 0) {
    row.useful_cycles = amount_change(b.useful_cycles, a.useful_cycles);
  }
  return row;
}

}  // namespace

ProfileDiff diff_profiles(const ProfileReport& before, const ProfileReport& after, const DiffOptions& options) {
  // Both sides whole: a limit applies to the comparison's rows, not to either run's groups.
  Query query = options.query;
  query.limit.reset();
  query.sample_limit = 0;
  const detail::QueryGroups base = detail::query_groups(before, query);
  const detail::QueryGroups next = detail::query_groups(after, query);

  ProfileDiff out{.before_clock_hz = before.clock_hz,
                  .after_clock_hz = after.clock_hz,
                  .clocks_differ = before.clock_hz != after.clock_hz,
                  .shared_clock = query.shared_clock,
                  .alpha = options.alpha,
                  .order_by = std::string(sort_by_name(options.order_by)),
                  .sample_count = count_change(base.totals.sample_count, next.totals.sample_count),
                  .matched_sample_count =
                      count_change(base.totals.matched_sample_count, next.totals.matched_sample_count),
                  .profile_span_cycles =
                      count_change(base.totals.profile_span_cycles, next.totals.profile_span_cycles),
                  .group_count = 0,
                  .significant_count = 0,
                  .groups = {}};

  // The map views names held in base.groups, which outlives it. emplace keeps the first index for
  // a repeated name.
  std::unordered_map<std::string_view, std::size_t> by_name;
  by_name.reserve(base.groups.size());
  for (std::size_t g = 0; g < base.groups.size(); ++g) by_name.emplace(base.groups[g].row.name, g);
  // Flags base groups already paired, so that the pass below emits the rest as removed.
  std::vector<bool> matched(base.groups.size(), false);
  out.groups.reserve(base.groups.size() + next.groups.size());
  for (const detail::QueryGroup& group : next.groups) {
    const auto found = by_name.find(group.row.name);
    if (found == by_name.end()) {
      GroupChange& row = out.groups.emplace_back(group_change(nullptr, &group.row));
      // A group new to this run gets a one-run test and is never marked significant.
      row.test = rank_test({}, group.lengths);
      continue;
    }
    const detail::QueryGroup& old = base.groups[found->second];
    matched[found->second] = true;
    GroupChange& row = out.groups.emplace_back(group_change(&old.row, &group.row));
    row.test = rank_test(old.lengths, group.lengths);
    // A missing p-value never counts as significant.
    row.significant = row.test.p_value && *row.test.p_value < options.alpha;
  }
  for (std::size_t g = 0; g < base.groups.size(); ++g) {
    if (matched[g]) continue;
    GroupChange& row = out.groups.emplace_back(group_change(&base.groups[g].row, nullptr));
    row.test = rank_test(base.groups[g].lengths, {});
  }

  const SortBy order_by = options.order_by;
  // Descending by the magnitude of the chosen change, with name ascending to break ties. Under
  // Name, the name alone sets the order.
  std::sort(out.groups.begin(), out.groups.end(), [&](const GroupChange& left, const GroupChange& right) {
    if (order_by != SortBy::Name) {
      const std::uint64_t l = magnitude(ordered_change(left, order_by).change);
      const std::uint64_t r = magnitude(ordered_change(right, order_by).change);
      if (l != r) return l > r;
    }
    return left.name < right.name;
  });
  // Both counts are taken before the limit cuts rows, so they cover every group.
  out.group_count = out.groups.size();
  out.significant_count = static_cast<std::size_t>(
      std::count_if(out.groups.begin(), out.groups.end(), [](const GroupChange& row) { return row.significant; }));
  // Reads the caller's limit, which was cleared only in the local copy used for grouping.
  if (options.query.limit && *options.query.limit < out.groups.size()) out.groups.resize(*options.query.limit);
  return out;
}

CalibrationDiff diff_calibrations(const CalibrationDatabase& before, const CalibrationDatabase& after) {
  CalibrationDiff out{.before_clock_hz = before.clock_hz,
                      .after_clock_hz = after.clock_hz,
                      .clocks_differ = before.clock_hz != after.clock_hz,
                      .before_build_id = before.build_id,
                      .after_build_id = after.build_id,
                      .keys = {}};
  // Keyed, not merged in step: a database read from a file need not be in order.
  std::map<CalibrationKey, std::pair<const CalibrationMeasurement*, const CalibrationMeasurement*>> keys;
  // A key repeated within one database keeps its last measurement.
  for (const CalibrationMeasurement& m : before.measurements) keys[m.key].first = &m;
  for (const CalibrationMeasurement& m : after.measurements) keys[m.key].second = &m;
  // Default measurement for the missing side of a one-sided key.
  static const CalibrationMeasurement none;
  out.keys.reserve(keys.size());
  for (const auto& [key, sides] : keys) {
    const CalibrationMeasurement& b = sides.first != nullptr ? *sides.first : none;
    const CalibrationMeasurement& a = sides.second != nullptr ? *sides.second : none;
    out.keys.push_back({.key = key,
                        .presence = std::string(sides.first == nullptr    ? presences::added
                                                : sides.second == nullptr ? presences::removed
                                                                          : presences::both),
                        .samples = count_change(b.samples, a.samples),
                        .median_cycles = count_change(b.median_cycles, a.median_cycles),
                        .p95_cycles = count_change(b.p95_cycles, a.p95_cycles)});
  }
  // Keys are in ascending order, so a stable sort leaves ties in key order.
  std::stable_sort(out.keys.begin(), out.keys.end(), [](const CalibrationChange& left, const CalibrationChange& right) {
    // Largest median move first, whether up or down.
    return magnitude(left.median_cycles.change) > magnitude(right.median_cycles.change);
  });
  return out;
}

namespace {

ShareChange share_change(std::string name, std::string label, std::uint64_t before_cycles, double before_share,
                         std::uint64_t after_cycles, double after_share, std::string denominator) {
  return {.name = std::move(name),
          .label = std::move(label),
          .cycles = count_change(before_cycles, after_cycles),
          .before_share = before_share,
          .after_share = after_share,
          .share_change = after_share - before_share,
          .denominator = std::move(denominator)};
}

}  // namespace

SummaryDiff diff_summaries(const ProfileSummary& before, const ProfileSummary& after) {
  if (before.shared_clock != after.shared_clock) {
    throw std::invalid_argument("summaries on different time lines: one keeps the entry period, the other cuts it away");
  }
  SummaryDiff out{.before_clock_hz = before.clock_hz,
                  .after_clock_hz = after.clock_hz,
                  .clocks_differ = before.clock_hz != after.clock_hz,
                  .shared_clock = before.shared_clock,
                  .profile_span_cycles = count_change(before.profile_span_cycles, after.profile_span_cycles),
                  .sampled_tile_cycles = count_change(before.sampled_tile_cycles, after.sampled_tile_cycles),
                  .compute_work_cycles = count_change(before.compute_work_cycles, after.compute_work_cycles),
                  .kinds = {},
                  .findings = {}};
  // Every known step kind gets a row, even one absent from both summaries. find then returns a
  // default KindShare.
  for (const std::string_view kind : step_kind_names) {
    const auto find = [&](const ProfileSummary& summary) -> KindShare {
      for (const KindShare& share : summary.kinds) {
        if (share.kind == kind) return share;
      }
      return {};
    };
    const KindShare b = find(before);
    const KindShare a = find(after);
    out.kinds.push_back(share_change(std::string(kind), std::string(kind), b.tile_cycles, b.tile_cycle_share,
                                     a.tile_cycles, a.tile_cycle_share, "sampled_tile_cycles"));
  }
  // The map orders findings by name, and a repeated name keeps its last finding.
  std::map<std::string, std::pair<const Finding*, const Finding*>> findings;
  for (const Finding& finding : before.findings) findings[finding.name].first = &finding;
  for (const Finding& finding : after.findings) findings[finding.name].second = &finding;
  for (const auto& [name, sides] : findings) {
    const Finding* b = sides.first;
    const Finding* a = sides.second;
    // Each map entry was set from at least one side, so one of the two pointers is non-null.
    const Finding& named = a != nullptr ? *a : *b;
    out.findings.push_back(share_change(name, named.label, b != nullptr ? b->cycles : 0, b != nullptr ? b->share : 0.0,
                                        a != nullptr ? a->cycles : 0, a != nullptr ? a->share : 0.0,
                                        named.denominator));
  }
  return out;
}

}  // namespace norq_profile
