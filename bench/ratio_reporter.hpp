// Console output as usual, then every benchmark as a ratio to the floor pass over the same profile:
// one table per workload, whose benchmarks' names all start with the workload's prefix ("" for the
// first, "irregular/" and the like for others), each against its own "<prefix>floor" and the same
// targets.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norq_bench {

// Upper bound on the time ratio to the floor (or to another benchmark of the same work) at the
// largest size, or a lower bound on samples/s.
struct Target {
  std::string family;
  std::optional<double> max_ratio;
  std::optional<double> min_samples_per_second;
  std::string relative_to;  // a family to compare with instead of the floor
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::vector<Target> targets, std::vector<std::string> workload_prefixes, OutputOptions options)
      : ConsoleReporter(options), targets_(std::move(targets)), prefixes_(std::move(workload_prefixes)) {}

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  struct Measured {
    double samples_per_second = 0.0;
    bool aggregate = false;
  };

  // The table of one workload; returns the number of targets missed.
  std::size_t print_workload(const std::string& prefix);
  // The workload prefix a family belongs to: the longest of them that it starts with.
  const std::string* prefix_of(const std::string& family) const;

  std::vector<Target> targets_;
  std::vector<std::string> prefixes_;
  std::vector<std::string> families_;                         // in the order first reported
  std::map<std::string, std::map<long, Measured>> measured_;  // family -> tiles -> rate
};

}  // namespace norq_bench
