// Synthetic but realistic profiles of a bulk-synchronous program, for demos, tests and benchmarks.
#pragma once

#include <norq_package/profile.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norq_profile::generate {

// What the tools agree to generate: enough for any benchmark, little enough to fit in memory.
inline constexpr std::uint32_t max_generated_tiles = 1'000'000;
inline constexpr std::uint32_t max_generated_steps = 1'000'000;
inline constexpr std::uint64_t max_generated_samples = 50'000'000;

struct GenerateOptions {
  std::uint32_t tiles = 16;
  std::uint32_t steps = 200;  // samples per tile
  std::uint64_t seed = 1;
  std::uint64_t clock_hz = 1'850'000'000;
  // When set, `seed` draws only the program (each superstep's kernels, shapes, repeats, invocations
  // and scheduled windows; which kernels each tile runs and whether it exchanges; the tiles' uneven
  // work) and this seed everything that varies from run to run (sample costs, gaps, arrivals,
  // exchange timings and activities, idle and internal synchronization steps, markers, inactive
  // steps, useful-work annotations, the counters' starting values). Two profiles that differ only
  // here are two runs of one program. Unset, both come from `seed`, as they always have.
  std::optional<std::uint64_t> noise_seed;
  // Every compute sample of this kernel (one of generated_kernel_names()) costs `slow_factor`
  // times as much, as a slower build of it would.
  std::string slow_kernel;
  double slow_factor = 1.0;  // above 0, at most max_slow_factor
};

inline constexpr double max_slow_factor = 100.0;

// The kernels generated compute samples carry, in a fixed order.
std::span<const std::string_view> generated_kernel_names();

// Exactly `steps` samples per tile, the same profile for the same options on every platform.
//
// Tiles run supersteps of uneven compute (several kernels and operations), arrive skewed at a
// barrier that is either an exchange or an exchange-barrier synchronization, and exchange with
// send, receive and partner-busy activities inside a scheduled event window. The program runs in
// several epochs that reuse phase numbers; a few compute steps are inactive or repeat-remainder
// markers, many carry useful-work annotations or invocation counts, and the counters wrap past
// 2^32 during the run. Like a profiler with a fixed buffer per tile, a tile stops being sampled
// once it holds `steps` samples, so tiles that ran fewer samples per superstep reach further
// (two runs of one program may so stop at different points of it).
//
// Throws std::invalid_argument, naming the field and what was expected, for an unknown
// `slow_kernel`, a `slow_factor` that is not finite or out of range, or a factor other than 1
// without a kernel.
norq_package::profile::ProfileReport generate_profile(const GenerateOptions& options);

}  // namespace norq_profile::generate
