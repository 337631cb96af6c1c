/*
 * Wraps the console reporter, which prints the runs as usual while their items-per-second rates
 * are kept for each benchmark family and tile count. At Finalize it prints, for each workload
 * prefix whose floor was measured, a table of each family's time per sample against that floor,
 * its scaling and its targets. ReportRuns fills measured_ and families_ (in first-seen order), and
 * Finalize and print_workload only read what it collected.
 */
#include "ratio_reporter.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace norq_bench {

namespace {

constexpr const char* floor_family = "floor";

// The tile count is the benchmark's one argument ("query/default/1500": family "query/default").
bool tile_count(const std::string& args, long& tiles) {
  try {
    std::size_t used = 0;
    tiles = std::stol(args, &used);
    return used == args.size();
  } catch (...) {
    return false;
  }
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  // The normal console table is printed before anything is collected.
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const bool aggregate = run.run_type == Run::RT_Aggregate;
    // With repetitions the median stands for the family; other aggregates are spread, not speed.
    if (aggregate && run.aggregate_name != "median") continue;
    // Only runs that set items processed have this counter, so other runs are left out of the
    // ratios.
    const auto rate = run.counters.find("items_per_second");
    if (rate == run.counters.end()) continue;
    const std::string& family = run.run_name.function_name;
    long tiles = 0;
    if (!tile_count(run.run_name.args, tiles)) continue;
    if (std::find(families_.begin(), families_.end(), family) == families_.end()) families_.push_back(family);
    Measured& slot = measured_[family][tiles];
    // A median always replaces what is stored, while an iteration run fills the slot only until a
    // median has arrived. So with repetitions the median wins, and without them the last run does.
    if (aggregate || !slot.aggregate) slot = {rate->second.value, aggregate};
  }
}

// The empty regular prefix matches every family, so the longest match wins: "irregular/floor"
// belongs to "irregular/", not "".
const std::string* RatioReporter::prefix_of(const std::string& family) const {
  const std::string* best = nullptr;
  for (const std::string& prefix : prefixes_) {
    if (family.starts_with(prefix) && (best == nullptr || prefix.size() > best->size())) best = &prefix;
  }
  return best;
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::size_t missed = 0;
  bool any = false;
  for (const std::string& prefix : prefixes_) {
    // A workload without a floor gets no table, because every ratio divides by its floor.
    if (!measured_.contains(prefix + floor_family)) continue;
    any = true;
    missed += print_workload(prefix);
  }
  if (!any) {
    std::printf("\nNo floor was measured in this run, so no ratios (run without a filter, or include floor).\n");
    return;
  }
  if (prefixes_.size() > 1) std::printf("\nTargets missed over all workloads: %zu.\n", missed);
}

std::size_t RatioReporter::print_workload(const std::string& prefix) {
  const auto floor = measured_.find(prefix + floor_family);
  std::vector<long> sizes;
  for (const auto& [tiles, m] : floor->second) sizes.push_back(tiles);
  // The tile counts come from the floor's entries, and the last of them is taken as the size
  // targets are checked at.
  const long largest = sizes.back();
  // "irregular/" prints as "irregular"; the empty prefix prints as "regular".
  const std::string workload = prefix.empty() ? std::string("regular") : prefix.substr(0, prefix.size() - 1);

  std::printf(
      "\nTime per sample as a ratio to the floor measured in this run (CPU time; wall time for the copy\n"
      "and the loads, which may run on several threads; lower is faster), %s workload\n",
      workload.c_str());
  std::printf("%-44s", "benchmark");
  for (long tiles : sizes) std::printf(" %9ld", tiles);
  std::printf(" %12s %8s %10s  %s\n", "Msamples/s", "scaling", "target", "");
  std::size_t missed = 0;
  for (const std::string& family : families_) {
    const std::string* own = prefix_of(family);
    if (own == nullptr || *own != prefix) continue;
    const std::string base = family.substr(prefix.size());
    const auto& by_size = measured_[family];
    std::printf("%-44s", family.c_str());
    for (long tiles : sizes) {
      const auto m = by_size.find(tiles);
      const auto f = floor->second.find(tiles);
      if (m == by_size.end() || m->second.samples_per_second <= 0.0) {
        std::printf(" %9s", "-");
      } else {
        // Floor rate over the family's rate is the family's time per sample in floors: a floor of
        // 200M/s against 50M/s prints 4.000.
        std::printf(" %9.3f", f->second.samples_per_second / m->second.samples_per_second);
      }
    }
    const auto big = by_size.find(largest);
    const double rate = big == by_size.end() ? 0.0 : big->second.samples_per_second;
    std::printf(" %12.2f", rate / 1e6);
    // Per-sample time at the largest size over that at the smallest: 1.0 is linear.
    const auto small = by_size.find(sizes.front());
    if (sizes.size() > 1 && small != by_size.end() && rate > 0.0) {
      // For example, 100M/s at 64 tiles and 80M/s at 1500 prints 1.25.
      std::printf(" %8.2f", small->second.samples_per_second / rate);
    } else {
      std::printf(" %8s", "-");
    }
    // Targets are named without a prefix, so each one applies to every workload.
    const auto target = std::find_if(targets_.begin(), targets_.end(), [&](const Target& t) { return t.family == base; });
    if (target == targets_.end() || rate <= 0.0) {
      std::printf("\n");
      continue;
    }
    bool met = true;
    if (target->max_ratio && !target->relative_to.empty()) {
      const std::string relative_to = prefix + target->relative_to;
      const auto other = measured_.find(relative_to);
      if (other == measured_.end() || !other->second.contains(largest)) {
        std::printf("    %s not measured\n", relative_to.c_str());
        continue;
      }
      // Both rates are taken at the largest size, within the same workload.
      const double ratio = other->second.at(largest).samples_per_second / rate;
      met = ratio <= *target->max_ratio;
      std::printf("    <= %4.2f x %s: %.3f  %s\n", *target->max_ratio, relative_to.c_str(), ratio,
                  met ? "met" : "MISSED");
    } else if (target->max_ratio) {
      const double ratio = floor->second.at(largest).samples_per_second / rate;
      met = ratio <= *target->max_ratio;
      std::printf("    <= %4.1f  %s\n", *target->max_ratio, met ? "met" : "MISSED");
    } else if (target->min_samples_per_second) {
      met = rate >= *target->min_samples_per_second;
      std::printf(" >= %.1fM/s  %s\n", *target->min_samples_per_second / 1e6, met ? "met" : "MISSED");
    }
    if (!met) ++missed;
  }
  // 1e9 over the floor's samples per second gives nanoseconds per sample: 200M/s is 5.0 ns.
  std::printf("Floor: %.1f ns per sample at %ld tiles. Targets apply at %ld tiles; %zu missed.\n",
              1e9 / floor->second.at(largest).samples_per_second, largest, largest, missed);
  return missed;
}

}  // namespace norq_bench
