// The irregular shape: many kernels in short, uneven supersteps, busy exchanges, barriers on some
// tiles only, and a staggered entry across the counter wrap (see generate.hpp).
#include "generator_support.hpp"

#include <norq_profile/metadata_names.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norq_profile::generate::detail {
namespace {

namespace names = norq_profile::metadata_names;

using norq_package::profile::ExchangeActivityKind;
using norq_package::profile::ProfileExchangeActivity;
using norq_package::profile::ProfileReport;
using norq_package::profile::ProfileStep;
using norq_package::profile::StepKind;
using norq_package::profile::TileProfile;

// One kind of kernel call. `cycles` is its base cost, before compute_sample scales it by tile
// weight, noise, invocations, shape and the slow factor.
struct KernelType {
  std::string_view stem;  // operation name after the layer
  std::string_view kernel;
  std::uint32_t cycles;
};

// A kernel type is its position in this table. plan draws positions in [0, size-1], and slow_type_
// is compared against them, so reordering or resizing the table changes every profile generated
// from a given seed.
constexpr std::array<KernelType, 40> kKernels{{
    {"matmul", "gemm-f16", 1800},     {"matmul", "gemm-f32", 2900},       {"conv", "conv2d", 2300},
    {"add", "add", 260},              {"norm", "norm", 540},              {"softmax", "softmax", 720},
    {"reduce", "reduction", 950},     {"copy", "copy", 180},              {"matmul", "gemm-bf16", 1700},
    {"matmul", "gemm-i8", 1100},      {"conv", "conv1d", 1300},           {"conv", "conv-depthwise", 900},
    {"mul", "mul", 250},              {"sub", "sub", 240},                {"gelu", "gelu", 420},
    {"relu", "relu", 200},            {"norm", "layernorm", 610},         {"norm", "rmsnorm", 480},
    {"softmax", "softmax-masked", 800}, {"argmax", "argmax", 350},        {"reduce", "reduce-max", 700},
    {"transpose", "transpose", 520},  {"gather", "gather", 640},          {"scatter", "scatter", 760},
    {"embedding", "embedding", 1200}, {"attention", "attention-qk", 2100}, {"attention", "attention-av", 1900},
    {"rope", "rope", 380},            {"cast", "cast-f16", 160},          {"cast", "cast-f32", 170},
    {"concat", "concat", 300},        {"slice", "slice", 140},            {"pad", "pad", 150},
    {"pool", "pool-max", 450},        {"pool", "pool-avg", 470},          {"topk", "topk", 1400},
    {"sort", "sort", 2600},           {"cumsum", "cumsum", 560},          {"dropout", "dropout", 230},
    {"bias", "bias-add", 210},
}};

// Built at compile time from kKernels, so index i here always names type i. slow_kernel_index and
// irregular_kernel_names see exactly the table's order.
constexpr auto kKernelNames = [] {
  std::array<std::string_view, kKernels.size()> out{};
  for (std::size_t i = 0; i < kKernels.size(); ++i) out[i] = kKernels[i].kernel;
  return out;
}();

struct ShapeCost {
  std::string_view text;
  double cost;
};
// A shaped call's cost is multiplied by `cost`, and `text` becomes its "shape" metadata. For
// example, 128x64 leaves the cost unchanged, while 256x256 multiplies it by 3.6.
constexpr std::array<ShapeCost, 8> kShapes{{{"32x32", 0.3},
                                           {"64x32", 0.45},
                                           {"64x64", 0.6},
                                           {"128x64", 1.0},
                                           {"128x128", 1.6},
                                           {"256x64", 1.8},
                                           {"256x128", 2.5},
                                           {"256x256", 3.6}}};

constexpr std::uint32_t kLayers = 24;
constexpr std::uint32_t kMostCalls = 4;  // kernel calls per superstep
// One past the last shape index (8), so it cannot be mistaken for a real shape.
constexpr std::uint32_t kNoShape = kShapes.size();
constexpr std::uint32_t kMostActivities = 6;  // of each kind
// Bounds both the window drawn in plan and the stretched exchange window in boundary.
constexpr std::uint32_t kShortestWindow = 100;
constexpr std::uint32_t kLongestWindow = 5000;
// Each tile's entry time is drawn in [0, kEntryStagger], and the counter wrap point is drawn
// inside the same range.
constexpr std::uint32_t kEntryStagger = 20'000;

// Texts are built once; samples copy them.
struct Names {
  std::vector<std::string> compute;  // [layer * kernels + kernel]
  std::vector<std::string> exchange;
  std::vector<std::string> blocks;  // [layer * kMostCalls + call]

  // Builds every layer's names up front. Layer 1 gets 40 compute names such as "layer1/matmul",
  // one "layer1/exchange" and blocks "4" to "7", so call 2 of layer 1 is block "6".
  Names() {
    for (std::uint32_t layer = 0; layer < kLayers; ++layer) {
      const std::string prefix = "layer" + decimal(layer) + "/";
      for (const KernelType& type : kKernels) compute.push_back(prefix + std::string(type.stem));
      exchange.push_back(prefix + "exchange");
      for (std::uint32_t call = 0; call < kMostCalls; ++call) blocks.push_back(decimal(layer * kMostCalls + call));
    }
  }
};

// Drawn once per superstep from rng_ in plan. Every tile that runs call k therefore sees the same
// type, shape and invocations.
struct PlannedKernel {
  std::uint32_t type;
  std::uint32_t shape;        // kNoShape for a call without one
  std::uint32_t invocations;  // calls merged into one sample, the same on every tile
};

using Superstep = detail::Superstep<PlannedKernel>;

// Carried across supersteps: `ready` is when the tile starts computing, `arrival` when its last
// call ends, and `weight` scales every call's cost on this tile.
struct TileState {
  std::uint64_t ready = 0;
  double weight = 1.0;
  std::uint64_t arrival = 0;
  bool barrier = false;        // waits in an exchange-barrier synchronization before exchanging
  bool entry_barrier = false;  // starts at the entry barrier
};

// Streams as in the regular shape: `rng_` the program, `noise_` the run, one stream without a
// noise seed; with one, per-tile program draws are made for tiles no longer sampled too.
class Irregular {
 public:
  // Members initialise in declaration order, so own_noise_ exists before noise_ binds to it. With
  // a noise seed, noise_ is own_noise_'s stream; without one, it is rng_ itself, and both draw
  // from one sequence.
  explicit Irregular(const GenerateOptions& options)
      : options_(options),
        slow_type_(slow_kernel_index(options, kKernelNames)),
        rng_(options.seed ^ program_salt),
        own_noise_(options.noise_seed ? std::optional<Rng>(*options.noise_seed ^ noise_salt) : std::nullopt),
        noise_(own_noise_ ? *own_noise_ : rng_) {
    // Sets the epoch length from the step count. With steps = 270 this is 270*10/27+1 = 101
    // supersteps, giving epoch_length_ = max(2, 33) = 33.
    const std::uint64_t estimated_supersteps = options.steps * 10 / 27 + 1;
    epoch_length_ = static_cast<std::uint32_t>(std::max<std::uint64_t>(2, estimated_supersteps / 3));
    // The counters wrap while the tiles are still entering.
    const std::uint32_t wrap_at = noise_.between(kEntryStagger / 10, kEntryStagger * 9 / 10);
    // Unsigned wraparound gives 2^32 - wrap_at, so counter(time) reads 0 exactly at time wrap_at.
    // That point lies in [2000, 18000], inside the entry range.
    counter_base_ = 0u - wrap_at;
  }
  // noise_ may refer to this object's own own_noise_, so a copy would keep drawing from the
  // source's stream.
  Irregular(const Irregular&) = delete;
  Irregular& operator=(const Irregular&) = delete;

  // Per-tile draws happen in tile order: entry time from noise_, then weight and barrier flags
  // from rng_. This order fixes every later value for a given seed.
  ProfileReport run() {
    ProfileReport report{.clock_hz = options_.clock_hz, .tiles = {}};
    report.tiles.resize(options_.tiles);
    states_.resize(options_.tiles);
    std::uint64_t last_entry = 0;
    for (std::uint32_t t = 0; t < options_.tiles; ++t) {
      report.tiles[t].physical_tile = t;
      // At most `steps` samples are ever kept, because push stops once a tile is full.
      report.tiles[t].samples.reserve(options_.steps);
      TileState& state = states_[t];
      state.ready = noise_.between(0u, kEntryStagger);
      // One tile in ten is heavy, with weight 1.25 to 1.5; the rest get 0.85 to 1.15.
      const bool heavy = rng_.chance(0.1);
      state.weight = heavy ? rng_.between(1.25, 1.5) : rng_.between(0.85, 1.15);
      state.barrier = rng_.chance(0.25);
      state.entry_barrier = rng_.chance(0.05);
      last_entry = std::max(last_entry, state.ready);
    }
    // Every per-tile draw has already been made, so the streams stay aligned even when no
    // superstep is planned.
    if (options_.steps == 0) return report;
    for (std::uint32_t t = 0; t < options_.tiles; ++t) {
      // last_entry is the latest entry time over all tiles, so flagged tiles wait until every tile
      // has entered.
      if (states_[t].entry_barrier) enter(last_entry, report.tiles[t], states_[t]);
    }

    // A single Superstep is reused for the whole run; plan clears its kernels each time.
    Superstep step;
    detail::run_supersteps(*this, step, report);
    return report;
  }

 private:
  // Lets run_supersteps call the private plan, full, compute, boundary, kernels_run and
  // only_waits, and read states_, noise_ and own_noise_.
  template <class Shape, class Step>
  friend void detail::run_supersteps(Shape& shape, Step& step, ProfileReport& report);

  // Once a tile holds options_.steps samples, run_supersteps stops computing for it and push
  // discards anything more.
  bool full(const TileProfile& tile) const { return tile.samples.size() >= options_.steps; }

  // The sum is 64-bit and is then truncated. With wrap_at 5000, time 4999 reads 4294967295 and
  // time 5000 reads 0.
  std::uint32_t counter(std::uint64_t time) const { return static_cast<std::uint32_t>(counter_base_ + time); }

  // Drops the sample but not the draws that built it, so the noise sequence does not depend on
  // where a tile filled up.
  void push(TileProfile& tile, ProfileStep&& step, std::uint64_t start, std::uint64_t end) {
    if (full(tile)) return;
    tile.samples.push_back({.step = std::move(step), .start_cycle = counter(start), .end_cycle = counter(end)});
  }

  ProfileStep base_step(std::uint32_t index, std::uint32_t position, std::uint32_t phase, std::uint32_t epoch,
                        StepKind kind, const std::string& operation) {
    // Positions are 0 and 1 for entry steps, 2 to 5 for calls, 30 for the sync and 31 for the
    // exchange. Indices from different supersteps therefore never collide.
    return {.local_index = index * 32 + position,
            .phase = phase,
            .epoch = epoch,
            .operation = operation,
            .kind = kind,
            .kernel = {},
            .metadata = {},
            .exchange_activities = {},
            .exchange_event_cycles = 0};
  }

  // Waits at the entry barrier until every tile has entered, then idles briefly.
  void enter(std::uint64_t last_entry, TileProfile& tile, TileState& state) {
    // The barrier lasts from the tile's own entry time until 10 to 40 cycles after the last tile
    // enters. An idle of 30 to 200 cycles follows, then a 2 to 10 cycle gap.
    ProfileStep barrier = base_step(0, 0, 0, 0, StepKind::Synchronization, entry_);
    barrier.metadata.push_back({std::string(names::reason), "EntryBarrier"});
    const std::uint64_t released = last_entry + noise_.between(10u, 40u);
    push(tile, std::move(barrier), state.ready, released);
    const std::uint64_t idle_end = released + noise_.between(30u, 200u);
    push(tile, base_step(0, 1, 0, 0, StepKind::Idle, idle_), released, idle_end);
    state.ready = idle_end + noise_.between(2u, 10u);
  }

  // Every draw here comes from rng_, once per superstep, so layers, windows and calls depend only
  // on the program seed. Compute phases are even and boundary phases odd within an epoch. For
  // example, with epoch length 33, index 40 is epoch 1 with phases 14 and 15.
  void plan(std::uint32_t index, Superstep& step) {
    step.index = index;
    step.layer = index % kLayers;
    step.epoch = index / epoch_length_;
    const std::uint32_t within = index % epoch_length_;
    step.compute_phase = 2 * within;
    step.boundary_phase = 2 * within + 1;
    step.scheduled_cycles = rng_.between(kShortestWindow, kLongestWindow);
    // Mostly one or two calls, now and then up to four.
    const double draw = rng_.unit();
    // Cumulative thresholds give one call 50% of the time, two 30%, three 12% and four 8%.
    const std::uint32_t count = draw < 0.5 ? 1 : draw < 0.8 ? 2 : draw < 0.92 ? 3 : kMostCalls;
    step.kernels.clear();
    for (std::uint32_t k = 0; k < count; ++k) {
      PlannedKernel planned{};
      planned.type = rng_.between(0u, static_cast<std::uint32_t>(kKernels.size() - 1));
      const bool shaped = rng_.chance(0.9);
      planned.shape = shaped ? rng_.between(0u, kNoShape - 1) : kNoShape;
      const bool invoked = rng_.chance(0.08);
      // 8% of calls merge 2 to 8 invocations into one sample, and tiles scale their cost by that
      // number.
      planned.invocations = invoked ? rng_.between(2u, 8u) : 1u;
      step.kernels.push_back(planned);
    }
  }

  // Most tiles run every planned call; one in ten runs only the first 1 to count calls. This draws
  // from rng_, which is why run_supersteps also calls it for full tiles when noise has its own
  // stream.
  std::size_t kernels_run(const Superstep& step) {
    return rng_.chance(0.9) ? step.kernels.size() : rng_.between(1u, static_cast<std::uint32_t>(step.kernels.size()));
  }

  // Drawn from rng_ at every boundary, even for tiles already flagged as barrier tiles.
  bool only_waits() { return rng_.chance(0.1); }

  // Calls run back to back from `ready`, stopping early once the tile fills. `arrival` includes
  // the gap after the last call.
  void compute(const Superstep& step, TileProfile& tile, TileState& state) {
    std::uint64_t time = state.ready;
    const std::size_t runs = kernels_run(step);
    for (std::uint32_t k = 0; k < runs && !full(tile); ++k) time = compute_sample(step, k, tile, state, time);
    state.arrival = time;
  }

  std::uint64_t compute_sample(const Superstep& step, std::uint32_t call, TileProfile& tile, const TileState& state,
                               std::uint64_t time) {
    const PlannedKernel& planned = step.kernels[call];
    const KernelType& type = kKernels[planned.type];
    // Entry steps take the first two places of the first superstep.
    ProfileStep work = base_step(step.index, call + 2, step.compute_phase, step.epoch, StepKind::Compute,
                                 names_.compute[step.layer * kKernels.size() + planned.type]);
    work.kernel = type.kernel;
    work.metadata.reserve(6);
    work.metadata.push_back({"block", names_.blocks[step.layer * kMostCalls + call]});
    // Cost is base × weight × noise in [0.9, 1.15] × invocations, then × shape and × slow factor.
    // For example, gemm-f16 at weight 1, noise 1, one call and 128x128 gives 1800 × 1.6 = 2880
    // cycles.
    double cost = type.cycles * state.weight * noise_.between(0.9, 1.15) * planned.invocations;
    if (planned.shape != kNoShape) {
      const ShapeCost& shape = kShapes[planned.shape];
      cost *= shape.cost;
      work.metadata.push_back({"shape", std::string(shape.text)});
    }
    if (planned.type == slow_type_) cost *= options_.slow_factor;
    // Clamps the cost into [1, 4e9] so it fits a uint32.
    const std::uint32_t cycles = at_least_one(cost);
    // Half of all calls carry annotations: physical work is 80-98% of the call's cycles, and
    // useful work is 45-95% of physical.
    if (noise_.chance(0.5)) {
      const auto physical = static_cast<std::uint64_t>(cycles * noise_.between(0.8, 0.98));
      auto useful = static_cast<std::uint64_t>(static_cast<double>(physical) * noise_.between(0.45, 0.95));
      // A few annotations claim more useful than physical work, which the statistics ignore.
      if (noise_.chance(0.04)) useful = physical + noise_.between(1u, 200u);
      work.metadata.push_back({std::string(names::useful_cycles), decimal(useful)});
      work.metadata.push_back({std::string(names::physical_work_cycles), decimal(physical)});
    }
    // Only merged calls get the invocations entry; 80% of those are also marked uniform.
    if (planned.invocations > 1) {
      work.metadata.push_back({std::string(names::invocations), decimal(planned.invocations)});
      if (noise_.chance(0.8)) {
        work.metadata.push_back({std::string(names::uniform_invocations), std::string(names::uniform_true)});
      }
    }
    push(tile, std::move(work), time, time + cycles);
    // The next call starts 0 to 6 cycles after this one ends.
    return time + cycles + noise_.between(0u, 6u);
  }

  // Barrier tiles, and those that draw only_waits, synchronise until just after release. Waiting
  // tiles stop there; barrier tiles then exchange from the sync's end. Other tiles start
  // exchanging at their own arrival, but the exchange end is counted from max(start, release), so
  // it always ends after release.
  void boundary(const Superstep& step, std::uint64_t release, TileProfile& tile, TileState& state) {
    const bool waits = only_waits();
    std::uint64_t start = state.arrival;
    if (state.barrier || waits) {
      ProfileStep sync = base_step(step.index, 30, step.boundary_phase, step.epoch, StepKind::Synchronization,
                                   names_.exchange[step.layer]);
      sync.metadata.push_back({std::string(names::reason), std::string(names::exchange_barrier)});
      const std::uint64_t end = release + noise_.between(0u, 6u);
      push(tile, std::move(sync), start, end);
      if (waits) {
        state.ready = end + noise_.between(2u, 10u);
        return;
      }
      start = end;
    }
    ProfileStep exchange =
        base_step(step.index, 31, step.boundary_phase, step.epoch, StepKind::Exchange, names_.exchange[step.layer]);
    const double stretch = noise_.between(0.85, 1.1);
    // The stretched window is clamped back into [100, 5000]. For example, 4800 × 1.1 = 5280
    // becomes 5000.
    const std::uint32_t window =
        std::clamp(static_cast<std::uint32_t>(step.scheduled_cycles * stretch), kShortestWindow, kLongestWindow);
    // One exchange in ten records no event cycles or activities, yet its length still derives from
    // the window.
    if (noise_.chance(0.9)) {
      exchange.exchange_event_cycles = window;
      activities(window, exchange.exchange_activities);
    }
    const auto overrun = static_cast<std::uint64_t>(window * noise_.between(0.95, 1.25));
    // The exchange ends 95-125% of a window, plus up to 30 cycles, after the later of its start
    // and the release.
    const std::uint64_t end = std::max(start, release) + overrun + noise_.between(0u, 30u);
    push(tile, std::move(exchange), start, end);
    state.ready = end + noise_.between(2u, 10u);
  }

  // Draws 0 to 6 activities of each kind. With window 1000, sends and receives start in 0..800 and
  // last 101..501 cycles, while partner-busy starts in 0..750 and lasts 51..251. Ends are clipped
  // to the window, except 5% that overrun it by 1 to 400 cycles.
  void activities(std::uint32_t window, std::vector<ProfileExchangeActivity>& out) {
    const std::uint32_t sends = noise_.between(0u, kMostActivities);
    const std::uint32_t receives = noise_.between(0u, kMostActivities);
    const std::uint32_t busy = noise_.between(0u, kMostActivities);
    out.reserve(sends + receives + busy);
    // One draw per statement: the order of evaluating operands differs between compilers.
    auto draw = [&](ExchangeActivityKind kind, std::uint32_t latest_start, std::uint32_t shortest,
                    std::uint32_t longest) {
      const std::uint32_t start = noise_.between(0u, latest_start);
      const std::uint32_t length = noise_.between(shortest, longest);
      std::uint32_t end = std::min(window, start + length);
      if (noise_.chance(0.05)) end = window + noise_.between(1u, 400u);  // runs past the window
      const auto fanout = static_cast<std::uint16_t>(noise_.between(1u, 8u));
      const bool paired = noise_.chance(0.5);
      out.push_back({.fanout = fanout, .paired = paired, .kind = kind, .start_cycle = start, .end_cycle = end});
    };
    for (std::uint32_t i = 0; i < sends; ++i) {
      draw(ExchangeActivityKind::Send, window * 4 / 5, window / 10 + 1, window / 2 + 1);
    }
    for (std::uint32_t i = 0; i < receives; ++i) {
      draw(ExchangeActivityKind::Receive, window * 4 / 5, window / 10 + 1, window / 2 + 1);
    }
    for (std::uint32_t i = 0; i < busy; ++i) {
      draw(ExchangeActivityKind::PartnerBusy, window * 3 / 4, window / 20 + 1, window / 4 + 1);
    }
  }

  GenerateOptions options_;
  std::uint32_t slow_type_;
  // The program stream: plan, per-tile flags, kernels_run and only_waits.
  Rng rng_;
  std::optional<Rng> own_noise_;
  // Binds to *own_noise_ or to rng_, so it must stay declared after both.
  Rng& noise_;
  Names names_;
  // Kept as members so base_step can take the entry and idle names by const reference.
  const std::string entry_ = "entry";
  const std::string idle_ = "idle";
  std::vector<TileState> states_;
  // Overwritten in the constructor with at least 2.
  std::uint32_t epoch_length_ = 2;
  std::uint32_t counter_base_ = 0;
};

}  // namespace

// kKernelNames has static storage, so the span stays valid for the program's lifetime.
std::span<const std::string_view> irregular_kernel_names() { return kKernelNames; }

// The generator lives only for this call; every profile comes from a fresh set of streams seeded
// from the options.
ProfileReport generate_irregular(const GenerateOptions& options) { return Irregular(options).run(); }

}  // namespace norq_profile::generate::detail
