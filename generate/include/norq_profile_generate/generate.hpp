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

// What kind of program the profile comes from (see generate_profile).
//  Regular: a few kernels in supersteps of two to four calls, most tiles exchanging; the profiles
//    generated before there was a choice.
//  Irregular: a program of many kernels (40) whose supersteps are short and uneven: one to four
//    calls per tile, every call annotated with its "block" (and mostly a "shape"), exchanges with
//    up to six activities of each kind in event windows of 100 to 5,000 cycles, a barrier
//    synchronization before the exchange on some tiles only, and a staggered entry during which
//    the counters wrap, a few tiles first waiting at an entry barrier.
enum class Shape { Regular, Irregular };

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
  Shape shape = Shape::Regular;
};

inline constexpr double max_slow_factor = 100.0;

// The kernels generated compute samples of a shape carry, in a fixed order. The irregular shape's
// list starts with the regular one's.
std::span<const std::string_view> generated_kernel_names(Shape shape = Shape::Regular);

// "regular" or "irregular"; and back, nothing for any other text.
std::string_view shape_name(Shape shape);
std::optional<Shape> parse_shape(std::string_view text);

// Exactly `steps` samples per tile, the same profile for the same options on every platform.
//
// Regular shape: tiles run supersteps of uneven compute (several kernels and operations), arrive skewed at a
// barrier that is either an exchange or an exchange-barrier synchronization, and exchange with
// send, receive and partner-busy activities inside a scheduled event window. The program runs in
// several epochs that reuse phase numbers; a few compute steps are inactive or repeat-remainder
// markers, many carry useful-work annotations or invocation counts, and the counters wrap past
// 2^32 during the run. Like a profiler with a fixed buffer per tile, a tile stops being sampled
// once it holds `steps` samples, so tiles that ran fewer samples per superstep reach further
// (two runs of one program may so stop at different points of it).
//
// Irregular shape: tiles enter over about 20,000 cycles, the counters wrapping meanwhile, and one
// in twenty first waits at an entry barrier (a synchronization with reason "EntryBarrier") and
// idles briefly. Each superstep plans one to four kernel calls (of 40 kernels, in 24 layers); a
// tile runs all or the first of them, each call a compute sample with "block" (its place in the
// layer), on 90 % of calls "shape", on half "usefulCycles" and "physicalWorkCycles" (a few with
// the physical work below the useful), and on 8 % "invocations" of 2 to 8, mostly with
// "uniformInvocations". A quarter of the tiles wait at every boundary in an exchange-barrier
// synchronization before exchanging; tiles with nothing to send only wait. Exchanges carry 0 to 6
// sends, receives and partner-busy intervals each in a window of 100 to 5,000 cycles, a few of
// them running past it. At 2,000 samples per tile a profile has about 750 boundaries.
//
// Throws std::invalid_argument, naming the field and what was expected, for an unknown
// `slow_kernel` (of the shape's kernels), a `slow_factor` that is not finite or out of range, or a factor other than 1
// without a kernel.
norq_package::profile::ProfileReport generate_profile(const GenerateOptions& options);

}  // namespace norq_profile::generate
