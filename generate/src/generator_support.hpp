// What both shapes of generated profile draw and write with.
#pragma once

#include <norq_profile_generate/generate.hpp>

#include <norq_package/profile.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norq_profile::generate::detail {

// splitmix64: small, fast, and the same sequence on every standard library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // Uniform in [lo, hi]; the multiply-shift bias is far below anything a profile shows.
  std::uint32_t between(std::uint32_t lo, std::uint32_t hi) {
    const std::uint64_t width = std::uint64_t{hi} - lo + 1;
    return lo + static_cast<std::uint32_t>(((next() >> 32) * width) >> 32);
  }

  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t state_;
};

// The seeds' mixing constants: a shape's streams start where the regular shape's always have.
inline constexpr std::uint64_t program_salt = 0x6e6f72712d70726fULL;
inline constexpr std::uint64_t noise_salt = 0x6e6f6973652d7275ULL;

inline std::string decimal(std::uint64_t value) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

inline std::string text(double value) {
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

inline std::uint32_t at_least_one(double cycles) {
  return cycles < 1.0 ? 1u : static_cast<std::uint32_t>(std::min(cycles, 4.0e9));
}

// What every tile runs in one superstep, whatever a shape plans a kernel call as; tiles run all or
// part of it.
template <class PlannedKernel>
struct Superstep {
  std::vector<PlannedKernel> kernels;
  std::uint32_t index = 0;
  std::uint32_t layer = 0;
  std::uint32_t epoch = 0;
  std::uint32_t compute_phase = 0;
  std::uint32_t boundary_phase = 0;
  std::uint32_t scheduled_cycles = 0;
};

// The run both shapes share. Each superstep every tile still sampled computes, and once the last of
// them has arrived the boundary releases them all. A tile already full still draws the noise it
// would have drawn, so that two runs of one program stay in step however far each is sampled.
template <class Shape, class Step>
void run_supersteps(Shape& shape, Step& step, norq_package::profile::ProfileReport& report) {
  for (std::uint32_t index = 0;; ++index) {
    shape.plan(index, step);
    bool any = false;
    std::uint64_t last_arrival = 0;
    for (std::size_t t = 0; t < report.tiles.size(); ++t) {
      if (shape.full(report.tiles[t])) {
        if (shape.own_noise_) shape.kernels_run(step);
        continue;
      }
      any = true;
      shape.compute(step, report.tiles[t], shape.states_[t]);
      last_arrival = std::max(last_arrival, shape.states_[t].arrival);
    }
    if (!any) break;
    const std::uint64_t release = last_arrival + shape.noise_.between(8u, 24u);
    for (std::size_t t = 0; t < report.tiles.size(); ++t) {
      if (shape.full(report.tiles[t])) {
        if (shape.own_noise_) shape.only_waits();
        continue;
      }
      shape.boundary(step, release, report.tiles[t], shape.states_[t]);
    }
  }
}

// The index of the slowed kernel in `kernels` (kernels.size() for none), after checking the
// options; throws std::invalid_argument naming the field.
std::uint32_t slow_kernel_index(const GenerateOptions& options, std::span<const std::string_view> kernels);

// The irregular shape's kernels, the regular ones first.
std::span<const std::string_view> irregular_kernel_names();

norq_package::profile::ProfileReport generate_regular(const GenerateOptions& options);
norq_package::profile::ProfileReport generate_irregular(const GenerateOptions& options);

}  // namespace norq_profile::generate::detail
