/*
 * Builds the regular-shape synthetic profile and the public entry points that validate options and
 * choose between shapes. A Generator fixes the kernel table and per-tile state, then hands a
 * reusable Superstep and the report to detail::run_supersteps, a friend that can reach its private
 * planning, compute and boundary methods. Program choices come from `rng_` and run-to-run
 * variation from `noise_`, which is either a second stream or the same object as `rng_`. Every
 * sample's times pass through `counter`, so they appear as 32-bit counter values that wrap.
 */
#include <norq_profile_generate/generate.hpp>

#include "generator_support.hpp"

#include <norq_profile/metadata_names.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norq_profile::generate {
namespace {

namespace names = norq_profile::metadata_names;

using norq_package::profile::CycleSample;
using norq_package::profile::ExchangeActivityKind;
using norq_package::profile::ProfileExchangeActivity;
using norq_package::profile::ProfileMetadata;
using norq_package::profile::ProfileReport;
using norq_package::profile::ProfileStep;
using norq_package::profile::StepKind;
using norq_package::profile::TileProfile;

using detail::at_least_one;
using detail::decimal;
using detail::Rng;

// Fixed traits of one kernel; `cycles` is the base cost that compute_sample scales by tile weight,
// noise, invocations, shape cost and the slow factor.
struct KernelType {
  std::string_view stem;  // operation name after the layer
  std::string_view kernel;
  std::string_view kernel_spec;
  std::uint32_t cycles;
  bool shaped;     // carries kernelSpec and shape, so calibration splits it by shape
  bool annotated;  // usually declares useful and physical work
};

// Positions in this table are kernel numbers: PlannedKernel::type, kKernelNames, the compute-name
// index and slow_kernel_index all refer to them, so reordering changes every generated profile.
constexpr std::array<KernelType, 8> kKernels{{
    {"matmul", "gemm-f16", "Gemm", 1800, true, true},
    {"matmul", "gemm-f32", "Gemm", 2900, true, true},
    {"conv", "conv2d", "Conv", 2300, true, true},
    {"add", "add", "Elementwise", 260, false, false},
    {"norm", "norm", "Norm", 540, false, true},
    {"softmax", "softmax", "Softmax", 720, false, false},
    {"reduce", "reduction", "Reduce", 950, false, true},
    {"copy", "copy", "Copy", 180, false, false},
}};

// Built at compile time; it is the regular shape's list from generated_kernel_names and the list
// the slow kernel is looked up in.
constexpr auto kKernelNames = [] {
  std::array<std::string_view, kKernels.size()> names{};
  for (std::size_t i = 0; i < kKernels.size(); ++i) names[i] = kKernels[i].kernel;
  return names;
}();

struct ShapeCost {
  std::string_view text;
  double cost;
};
// The cost multiplier applies only to shaped kernels: gemm-f16 at 128x128 starts from 1800 * 1.6 =
// 2880 cycles before noise and weight.
constexpr std::array<ShapeCost, 4> kShapes{{{"64x64", 0.6}, {"128x64", 1.0}, {"128x128", 1.6}, {"256x128", 2.5}}};

// Supersteps cycle through the layers by index, so superstep 13 uses layer 1.
constexpr std::uint32_t kLayers = 12;

// One past the last kernel, the value slow_kernel_index also returns without a slow kernel, so no
// planned type matches it and no sample is slowed.
constexpr std::uint32_t kNoKernel = kKernels.size();

// Operation texts are built once; samples copy them.
struct Names {
  // Layer 2's conv is at 2 * 8 + 2 = 18, holding "layer2/conv"; each list gets one entry per
  // layer.
  std::vector<std::string> compute;  // [layer * kernels + kernel]
  std::vector<std::string> exchange;
  std::vector<std::string> sync;
  std::vector<std::string> repeat;

  Names() {
    for (std::uint32_t layer = 0; layer < kLayers; ++layer) {
      const std::string prefix = "layer" + decimal(layer) + "/";
      for (const KernelType& type : kKernels) compute.push_back(prefix + std::string(type.stem));
      exchange.push_back(prefix + "exchange");
      sync.push_back(prefix + "sync");
      repeat.push_back(prefix + "repeat");
    }
  }
};

// Drawn once per superstep from the program stream, so every tile running it sees the same kernel,
// shape, repeats and invocations; `shape` only matters for shaped kernels.
struct PlannedKernel {
  std::uint32_t type;
  std::uint32_t shape;
  // Two only for shaped kernels, on 30 % of plans; each repeat becomes its own sample tagged with
  // "block".
  std::uint32_t repeats;
  std::uint32_t invocations;  // calls merged into one sample, the same on every tile
};

using Superstep = detail::Superstep<PlannedKernel>;

struct TileState {
  // Set from the boundary's end plus a short gap, so supersteps on one tile never overlap.
  std::uint64_t ready = 0;  // global time at which the tile starts its next superstep
  double weight = 1.0;      // uneven work distribution across tiles
  // When the tile's compute ended; the boundary sample starts here and runs past the shared
  // release, so early tiles show a longer wait.
  std::uint64_t arrival = 0;
};

// `rng_` draws the program and `noise_` what varies between runs of it. Without a noise seed they
// are one stream, drawn in the order profiles have always been generated in; with one, the
// program stream must see the same draws whatever the noise does, so every per-tile program draw
// is also made for tiles that are no longer sampled (see `skip_*`).
class Generator {
 public:
  // slow_kernel_index runs first and may throw before any draw; `own_noise_` is declared before
  // `noise_`, so it exists by the time `noise_` binds to it.
  explicit Generator(const GenerateOptions& options)
      : options_(options),
        slow_type_(detail::slow_kernel_index(options, kKernelNames)),
        rng_(options.seed ^ detail::program_salt),
        own_noise_(options.noise_seed ? std::optional<Rng>(*options.noise_seed ^ detail::noise_salt) : std::nullopt),
        noise_(own_noise_ ? *own_noise_ : rng_) {
    // Assumes about six samples per superstep: 200 steps give 34 supersteps and epochs of 11.
    const std::uint64_t estimated_supersteps = options.steps / 6 + 1;
    epoch_length_ = static_cast<std::uint32_t>(std::max<std::uint64_t>(2, estimated_supersteps / 3));
    // Put the counter wrap somewhere in the first half of the run.
    const std::uint64_t estimated_span = estimated_supersteps * 6000;
    // With 34 supersteps the span is 204,000 and the draw lies in 2000..104,001 (capped at 2^30);
    // the base is chosen so that counter(wrap_at) is 0.
    const auto wrap_at = noise_.between(2000u, static_cast<std::uint32_t>(
                                                   std::min<std::uint64_t>(estimated_span / 2 + 2001, 1u << 30)));
    counter_base_ = static_cast<std::uint32_t>(0u - wrap_at);
  }
  // Copies are refused since `noise_` is a reference that may point at this object's own `rng_` or
  // `own_noise_`.
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  ProfileReport run() {
    ProfileReport report{.clock_hz = options_.clock_hz, .tiles = {}};
    report.tiles.resize(options_.tiles);
    states_.resize(options_.tiles);
    for (std::uint32_t t = 0; t < options_.tiles; ++t) {
      report.tiles[t].physical_tile = t;
      report.tiles[t].samples.reserve(options_.steps);
      // Without a noise seed both streams are one, so per tile the start is drawn before the
      // weight; keeping this order keeps older profiles unchanged.
      states_[t].ready = noise_.between(0u, 1500u);
      // About one tile in ten is heavy, working 1.25 to 1.4 times as long.
      states_[t].weight = rng_.chance(0.1) ? rng_.between(1.25, 1.4) : rng_.between(0.85, 1.15);
    }
    // Zero steps still yields every tile, with no samples, after the per-tile draws.
    if (options_.steps == 0) return report;

    Superstep step;
    detail::run_supersteps(*this, step, report);
    return report;
  }

 private:
  template <class Shape, class Step>
  friend void detail::run_supersteps(Shape& shape, Step& step, ProfileReport& report);

  // Every push is guarded by this, which caps each tile at exactly `steps` samples.
  bool full(const TileProfile& tile) const { return tile.samples.size() >= options_.steps; }

  std::uint32_t counter(std::uint64_t time) const {
    // Unsigned arithmetic wraps modulo 2^32, so times past the wrap point restart from zero.
    return static_cast<std::uint32_t>(counter_base_ + time);
  }

  // All draws here use the program stream, so the plan is the same whatever the noise seed.
  void plan(std::uint32_t index, Superstep& step) {
    step.index = index;
    step.layer = index % kLayers;
    step.epoch = index / epoch_length_;
    // With epochs of 11, superstep 25 is in epoch 2 at position 3, giving compute phase 6 and
    // boundary phase 7.
    const std::uint32_t within = index % epoch_length_;
    // Phase numbers restart in every epoch, as a program's phases recur in each epoch.
    step.compute_phase = 2 * within;
    step.boundary_phase = 2 * within + 1;
    step.scheduled_cycles = rng_.between(400u, 2400u);
    step.kernels.clear();
    const std::uint32_t count = rng_.between(2u, 4u);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t type = rng_.between(0u, static_cast<std::uint32_t>(kKernels.size() - 1));
      step.kernels.push_back({.type = type,
                              .shape = rng_.between(0u, static_cast<std::uint32_t>(kShapes.size() - 1)),
                              .repeats = kKernels[type].shaped && rng_.chance(0.3) ? 2u : 1u,
                              .invocations = rng_.chance(0.08) ? rng_.between(2u, 4u) : 1u});
    }
  }

  void push(TileProfile& tile, ProfileStep&& step, std::uint64_t start, std::uint64_t end) {
    tile.samples.push_back({.step = std::move(step), .start_cycle = counter(start), .end_cycle = counter(end)});
  }

  ProfileStep base_step(const Superstep& step, std::uint32_t phase, StepKind kind, const std::string& operation) {
    // The program's step numbering: the same program step has the same index on every tile.
    return {.local_index = step.index * 32 + std::min(position_++, 31u),
            .phase = phase,
            .epoch = step.epoch,
            .operation = operation,
            .kind = kind,
            .kernel = {},
            .metadata = {},
            .exchange_activities = {},
            .exchange_event_cycles = 0};
  }

  // How many of the superstep's kernels a tile runs: most run all, some only the first ones.
  std::size_t kernels_run(const Superstep& step) {
    // Drawn from the program stream, as which kernels a tile runs belongs to the program.
    return rng_.chance(0.95) ? step.kernels.size() : rng_.between(1u, static_cast<std::uint32_t>(step.kernels.size()));
  }

  // Whether a tile has nothing to send this superstep and only waits at the barrier.
  bool only_waits() { return rng_.chance(0.15); }

  void compute(const Superstep& step, TileProfile& tile, TileState& state) {
    // Restarts numbering so the first sample of each superstep gets slot 0.
    position_ = 0;
    std::uint64_t time = state.ready;
    const std::size_t runs = kernels_run(step);
    for (std::size_t k = 0; k < runs && !full(tile); ++k) {
      const PlannedKernel& planned = step.kernels[k];
      for (std::uint32_t block = 0; block < planned.repeats && !full(tile); ++block) {
        time = compute_sample(step, planned, block, tile, state, time);
      }
      // A 3 % chance per kernel of a short internal barrier, drawn only while the tile still has
      // room.
      if (!full(tile) && noise_.chance(0.03)) {
        ProfileStep sync = base_step(step, step.compute_phase, StepKind::Synchronization,
                                     names_.sync[step.layer]);
        sync.metadata.push_back({"reason", "InternalBarrier"});
        const std::uint64_t end = time + noise_.between(20u, 120u);
        push(tile, std::move(sync), time, end);
        time = end;
      }
    }
    // A rare repeat-remainder marker, a long compute sample carrying the reserved kernel name.
    if (!full(tile) && noise_.chance(0.004)) {
      ProfileStep repeat = base_step(step, step.compute_phase, StepKind::Compute, names_.repeat[step.layer]);
      repeat.kernel = std::string(names::repeat_remainder_kernel);
      const std::uint64_t end = time + noise_.between(2000u, 8000u);
      push(tile, std::move(repeat), time, end);
      time = end;
    }
    if (!full(tile) && noise_.chance(0.05)) {
      ProfileStep idle = base_step(step, step.compute_phase, StepKind::Idle, "idle");
      const std::uint64_t end = time + noise_.between(40u, 400u);
      push(tile, std::move(idle), time, end);
      time = end;
    }
    // Stored even when the tile filled up partway, so the boundary still has an arrival.
    state.arrival = time;
  }

  std::uint64_t compute_sample(const Superstep& step, const PlannedKernel& planned, std::uint32_t block,
                               TileProfile& tile, const TileState& state, std::uint64_t time) {
    const KernelType& type = kKernels[planned.type];
    ProfileStep work = base_step(step, step.compute_phase, StepKind::Compute,
                                 names_.compute[step.layer * kKernels.size() + planned.type]);
    work.kernel = type.kernel;
    const bool inactive = noise_.chance(0.03);
    const std::uint32_t invocations = planned.invocations;
    const bool invoked = invocations > 1;
    const bool annotated = type.annotated && !inactive && noise_.chance(0.7);
    work.metadata.reserve(4 + (type.shaped ? 2 : 0) + (planned.repeats > 1 ? 1 : 0));

    work.metadata.push_back({"reason", "OperatorKernel"});
    // gemm-f16 on a weight-1 tile with noise 1.0, two invocations and shape 128x128 costs 1800 * 2
    // * 1.6 = 5760 cycles, times the slow factor if it is the slow kernel.
    double cost = type.cycles * state.weight * noise_.between(0.9, 1.15) * invocations;
    if (type.shaped) {
      const ShapeCost& shape = kShapes[planned.shape];
      cost *= shape.cost;
      work.metadata.push_back({"kernelSpec", std::string(type.kernel_spec)});
      work.metadata.push_back({"shape", std::string(shape.text)});
    }
    if (planned.repeats > 1) work.metadata.push_back({"block", decimal(block)});
    if (planned.type == slow_type_) cost *= options_.slow_factor;
    const std::uint32_t cycles = at_least_one(cost);
    if (annotated) {
      // Physical work is 80 to 98 % of the sample and useful work 45 to 95 % of that, so useful
      // never exceeds physical.
      const auto physical = static_cast<std::uint64_t>(cycles * noise_.between(0.8, 0.98));
      const auto useful = static_cast<std::uint64_t>(static_cast<double>(physical) * noise_.between(0.45, 0.95));
      work.metadata.push_back({std::string(names::useful_cycles), decimal(useful)});
      work.metadata.push_back({std::string(names::physical_work_cycles), decimal(physical)});
    }
    if (invoked) {
      work.metadata.push_back({std::string(names::invocations), decimal(invocations)});
      if (noise_.chance(0.75)) work.metadata.push_back({std::string(names::uniform_invocations), std::string(names::uniform_true)});
    }
    if (inactive) work.metadata.push_back({std::string(names::active), std::string(names::inactive_value)});
    push(tile, std::move(work), time, time + cycles);
    // The next sample starts after a gap of 0 to 6 cycles.
    return time + cycles + noise_.between(0u, 6u);
  }

  void boundary(const Superstep& step, std::uint64_t release, TileProfile& tile, TileState& state) {
    const std::uint64_t arrival = state.arrival;
    position_ = 31;
    // A waiting tile records an exchange-barrier synchronization from its arrival to just past
    // release, with no exchange activities.
    if (only_waits()) {
      ProfileStep sync = base_step(step, step.boundary_phase, StepKind::Synchronization,
                                   names_.exchange[step.layer]);
      sync.metadata.push_back({std::string(names::reason), std::string(names::exchange_barrier)});
      const std::uint64_t end = release + noise_.between(0u, 6u);
      push(tile, std::move(sync), arrival, end);
      state.ready = end + noise_.between(2u, 10u);
      return;
    }
    ProfileStep exchange = base_step(step, step.boundary_phase, StepKind::Exchange, names_.exchange[step.layer]);
    // Scheduled cycles of 400 to 2400 are scaled by 0.85 to 1.1 and kept at least 1.
    const std::uint32_t window = std::max(
        1u, static_cast<std::uint32_t>(step.scheduled_cycles * noise_.between(0.85, 1.1)));
    // One exchange in ten carries neither an event window nor activities.
    if (noise_.chance(0.9)) {
      exchange.exchange_event_cycles = window;
      activities(window, exchange.exchange_activities);
    }
    // One draw per statement: the order of evaluating operands differs between compilers.
    const auto overrun = static_cast<std::uint64_t>(window * noise_.between(0.95, 1.25));
    // The exchange runs 95 to 125 % of the window past release, plus up to 30 cycles.
    const std::uint64_t end = release + overrun + noise_.between(0u, 30u);
    push(tile, std::move(exchange), arrival, end);
    state.ready = end + noise_.between(2u, 10u);
  }

  // For a window of 1000, sends and receives start in 0..800 and last 101..501 cycles; a
  // partner-busy interval starts in 0..500 and lasts 51..201.
  void activities(std::uint32_t window, std::vector<ProfileExchangeActivity>& out) {
    const std::uint32_t sends = noise_.between(1u, 3u);
    const std::uint32_t receives = noise_.between(1u, 3u);
    const bool busy = noise_.chance(0.25);
    out.reserve(sends + receives + (busy ? 1 : 0));
    auto add = [&](ExchangeActivityKind kind, std::uint32_t start, std::uint32_t length) {
      // Clipped to the window, except on the 3 % of activities that overrun it by 1 to 100 cycles.
      std::uint32_t end = std::min(window, start + length);
      if (noise_.chance(0.03)) end = window + noise_.between(1u, 100u);  // overruns the schedule
      out.push_back({.fanout = static_cast<std::uint16_t>(noise_.between(1u, 8u)),
                     .paired = noise_.chance(0.5),
                     .kind = kind,
                     .start_cycle = start,
                     .end_cycle = end});
    };
    // Draws are taken in statements of their own, since argument order differs between compilers.
    auto draw = [&](ExchangeActivityKind kind, std::uint32_t latest_start, std::uint32_t shortest,
                    std::uint32_t longest) {
      const std::uint32_t start = noise_.between(0u, latest_start);
      const std::uint32_t length = noise_.between(shortest, longest);
      add(kind, start, length);
    };
    for (std::uint32_t i = 0; i < sends; ++i) {
      draw(ExchangeActivityKind::Send, window * 4 / 5, window / 10 + 1, window / 2 + 1);
    }
    for (std::uint32_t i = 0; i < receives; ++i) {
      draw(ExchangeActivityKind::Receive, window * 4 / 5, window / 10 + 1, window / 2 + 1);
    }
    if (busy) draw(ExchangeActivityKind::PartnerBusy, window / 2, window / 20 + 1, window / 5 + 1);
  }

  GenerateOptions options_;
  // Stays kNoKernel unless a slow kernel was named.
  std::uint32_t slow_type_ = kNoKernel;
  Rng rng_;
  std::optional<Rng> own_noise_;
  Rng& noise_;
  Names names_;
  std::vector<TileState> states_;
  std::uint32_t epoch_length_ = 2;
  std::uint32_t counter_base_ = 0;
  // The slot base_step uses for the next sample's local index within the current superstep.
  std::uint32_t position_ = 0;
};

}  // namespace

namespace detail {

// Checks the factor first, so an out-of-range factor is reported even with an unknown kernel;
// returns the kernel's position, or the list size when none is named.
std::uint32_t slow_kernel_index(const GenerateOptions& options, std::span<const std::string_view> kernels) {
  const double factor = options.slow_factor;
  if (!std::isfinite(factor) || factor <= 0.0 || factor > max_slow_factor) {
    throw std::invalid_argument("slow_factor: " + text(factor) + " is out of range (expected a number above 0 and at most " +
                                text(max_slow_factor) + ")");
  }
  const auto none = static_cast<std::uint32_t>(kernels.size());
  if (options.slow_kernel.empty()) {
    if (factor != 1.0) {
      throw std::invalid_argument("slow_factor: " + text(factor) + " needs slow_kernel, the kernel it slows");
    }
    return none;
  }
  const auto found = std::find(kernels.begin(), kernels.end(), options.slow_kernel);
  if (found != kernels.end()) return static_cast<std::uint32_t>(found - kernels.begin());
  std::string expected;
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    // For three kernels "a", "b", "c" this builds "a, b or c".
    expected += i == 0 ? "" : i + 1 == kernels.size() ? " or " : ", ";
    expected += kernels[i];
  }
  throw std::invalid_argument("slow_kernel: unknown kernel \"" + options.slow_kernel + "\" (expected " + expected + ")");
}

// A fresh Generator per call, so equal options always give the same profile.
ProfileReport generate_regular(const GenerateOptions& options) { return Generator(options).run(); }

}  // namespace detail

std::span<const std::string_view> generated_kernel_names(Shape shape) {
  // The irregular list comes from the irregular generator's own names.
  return shape == Shape::Irregular ? detail::irregular_kernel_names() : std::span<const std::string_view>(kKernelNames);
}

std::string_view shape_name(Shape shape) { return shape == Shape::Irregular ? "irregular" : "regular"; }

std::optional<Shape> parse_shape(std::string_view text) {
  if (text == "regular") return Shape::Regular;
  if (text == "irregular") return Shape::Irregular;
  return std::nullopt;
}

ProfileReport generate_profile(const GenerateOptions& options) {
  // Any shape other than Irregular takes the regular generator.
  return options.shape == Shape::Irregular ? detail::generate_irregular(options) : detail::generate_regular(options);
}

}  // namespace norq_profile::generate
