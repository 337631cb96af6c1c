/*
 * Tests for generate_profile, which builds a synthetic ProfileReport from GenerateOptions (tile
 * count, step count, program seed, noise seed, clock, optional slowed kernel and a Regular or
 * Irregular shape). The small helpers search a sample's metadata, hash a whole report into one
 * 64-bit fingerprint, reduce a tile to its program steps and group compute lengths by kernel. The
 * tests check report size, determinism, fingerprints pinned across platforms, and that the noise
 * seed changes lengths but not the program. They also check that a slowed kernel scales only that
 * kernel, that bad slow options are rejected with set messages, and statistical traits of both
 * shapes.
 */
#include <norq_profile/norq_profile.hpp>
#include <norq_profile_generate/generate.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace norq_profile;
using norq_profile::generate::GenerateOptions;
using norq_profile::generate::generate_profile;
using norq_profile::generate::generated_kernel_names;
using norq_profile::generate::Shape;

// Most tests loop over both shapes so each property is checked for each generator.
constexpr Shape kShapes[] = {Shape::Regular, Shape::Irregular};

// True only when one metadata entry matches both name and value; a linear scan, so repeated names
// are allowed.
bool has_entry(const CycleSample& sample, std::string_view name, std::string_view value) {
  return std::any_of(sample.step.metadata.begin(), sample.step.metadata.end(),
                     [&](const ProfileMetadata& m) { return m.name == name && m.value == value; });
}

// Like has_entry but matches the name whatever its value.
bool has_name(const CycleSample& sample, std::string_view name) {
  return std::any_of(sample.step.metadata.begin(), sample.step.metadata.end(),
                     [&](const ProfileMetadata& m) { return m.name == name; });
}

// FNV-1a over every field, so a change in any generated value changes the fingerprint.
class Fingerprint {
 public:
  // Feeds the eight bytes least significant first, so the hash does not depend on the host's byte
  // order.
  void add(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(value >> (8 * i)));
  }
  // Hashing the length first keeps field boundaries apart: "ab" then "c" hashes differently from
  // "a" then "bc".
  void add(std::string_view text) {
    add(text.size());
    for (char c : text) byte(static_cast<unsigned char>(c));
  }
  std::uint64_t value() const { return hash_; }

 private:
  // One FNV-1a step: xor the byte in, then multiply by the 64-bit FNV prime, wrapping modulo 2^64
  // as unsigned arithmetic does.
  void byte(unsigned char b) { hash_ = (hash_ ^ b) * 0x100000001b3ULL; }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Fields are hashed in a fixed order and tiles and samples in report order, so reordering samples
// changes the value as much as changing one.
std::uint64_t fingerprint(const ProfileReport& report) {
  Fingerprint f;
  f.add(report.clock_hz);
  for (const TileProfile& tile : report.tiles) {
    f.add(tile.physical_tile);
    for (const CycleSample& s : tile.samples) {
      f.add(s.start_cycle);
      f.add(s.end_cycle);
      f.add(s.step.local_index);
      f.add(s.step.phase);
      f.add(s.step.epoch);
      f.add(s.step.operation);
      // Enums are hashed by their numeric value, so renumbering StepKind or ExchangeActivityKind
      // changes every pinned fingerprint.
      f.add(static_cast<std::uint64_t>(s.step.kind));
      f.add(s.step.kernel);
      f.add(s.step.exchange_event_cycles);
      for (const ProfileMetadata& m : s.step.metadata) {
        f.add(m.name);
        f.add(m.value);
      }
      for (const ProfileExchangeActivity& a : s.step.exchange_activities) {
        f.add(a.fanout);
        f.add(a.paired);
        f.add(static_cast<std::uint64_t>(a.kind));
        f.add(a.start_cycle);
        f.add(a.end_cycle);
      }
    }
  }
  return f.value();
}

TEST(GenerateProfile, HasTheRequestedShape) {
  for (const Shape shape : kShapes) {
    // Covers empty reports (0 tiles), tiles with no samples (0 steps), a single step, and 3001
    // steps.
    for (auto [tiles, steps] : {std::pair{0u, 10u}, {1u, 1u}, {3u, 0u}, {7u, 2u}, {16u, 200u}, {5u, 3001u}}) {
      SCOPED_TRACE(testing::Message() << generate::shape_name(shape) << ": " << tiles << " tiles x " << steps
                                      << " steps");
      const ProfileReport report =
          generate_profile({.tiles = tiles, .steps = steps, .seed = 3, .clock_hz = 1000, .shape = shape});
      EXPECT_EQ(report.clock_hz, 1000u);
      ASSERT_EQ(report.tiles.size(), tiles);
      for (std::uint32_t t = 0; t < tiles; ++t) {
        // Tiles come back in order, each numbered by its index.
        EXPECT_EQ(report.tiles[t].physical_tile, t);
        EXPECT_EQ(report.tiles[t].samples.size(), steps);
      }
    }
  }
}

// Equal options must give equal reports, and one seed step must already change the report.
TEST(GenerateProfile, IsDeterministicForASeed) {
  for (const Shape shape : kShapes) {
    const GenerateOptions options{.tiles = 6, .steps = 300, .seed = 42, .shape = shape};
    EXPECT_EQ(generate_profile(options), generate_profile(options));
    GenerateOptions other = options;
    other.seed = 43;
    EXPECT_NE(generate_profile(options), generate_profile(other));
  }
  // The shape is a program of its own, not the regular one relabelled.
  EXPECT_NE(generate_profile({.tiles = 6, .steps = 300}),
            generate_profile({.tiles = 6, .steps = 300, .shape = Shape::Irregular}));
}

// The same options give the same profile with every compiler and standard library; demos,
// golden outputs and benchmarks rely on it, and a profile without a noise seed is the one
// generated before noise seeds existed. Change these values only on purpose.
TEST(GenerateProfile, IsStableAcrossPlatforms) {
  // Each case pins the fingerprint of one option set; the largest seed checks the top of the seed
  // range and the last case combines a noise seed, a slowed kernel and the irregular shape.
  const struct {
    GenerateOptions options;
    std::uint64_t fingerprint;
  } cases[] = {
      {{.tiles = 8, .steps = 120, .seed = 1}, 3173904350245897025u},
      {{.tiles = 1, .steps = 1, .seed = 1}, 13045875336524492179u},
      {{.tiles = 3, .steps = 17, .seed = 2}, 7772288644499240987u},
      {{.tiles = 40, .steps = 700, .seed = 9}, 2710833464191210238u},
      {{.tiles = 5, .steps = 3001, .seed = 3}, 16237564475654274561u},
      {{.tiles = 12, .steps = 400, .seed = std::numeric_limits<std::uint64_t>::max()}, 16499747105621961058u},
      {{.tiles = 8, .steps = 120, .seed = 1, .shape = Shape::Irregular}, 2365265759495805679u},
      {{.tiles = 5, .steps = 3001, .seed = 3, .shape = Shape::Irregular}, 13337017519487144690u},
      {{.tiles = 12,
        .steps = 400,
        .seed = 7,
        .noise_seed = 2,
        .slow_kernel = "attention-qk",
        .slow_factor = 1.5,
        .shape = Shape::Irregular},
       2673331986328063555u},
  };
  // A mismatch means some generated value changed for those options, not only the one a test
  // happens to look at.
  for (const auto& [options, expected] : cases) {
    SCOPED_TRACE(testing::Message() << options.tiles << " tiles x " << options.steps << " steps, seed " << options.seed);
    EXPECT_EQ(fingerprint(generate_profile(options)), expected);
  }
}

// Returns the first entry with that name, or nullptr; the pointer points into the sample's
// metadata and is valid only while the sample lives.
const ProfileMetadata* find_metadata(const CycleSample& sample, std::string_view name) {
  const auto found = std::find_if(sample.step.metadata.begin(), sample.step.metadata.end(),
                                  [&](const ProfileMetadata& m) { return m.name == name; });
  return found == sample.step.metadata.end() ? nullptr : &*found;
}

// A tile's program: its kernel calls (with their shapes) and its boundaries, in order. Idle steps,
// internal barriers and repeat markers are run-to-run noise and left out.
using ProgramStep = std::tuple<std::uint32_t, std::uint32_t, StepKind, std::string, std::string, std::string>;

// Two runs of the same program should give equal vectors here even when their noise differs, so
// only what the noise leaves alone is kept, with an absent shape entry recorded as an empty
// string.
std::vector<ProgramStep> program(const TileProfile& tile) {
  std::vector<ProgramStep> steps;
  for (const CycleSample& s : tile.samples) {
    const ProfileStep& step = s.step;
    // Idle steps, repeat markers and internal barriers are skipped because their count and
    // placement change with the noise.
    if (step.kind == StepKind::Idle || step.kernel == "repeat-remainder" || has_entry(s, "reason", "InternalBarrier")) {
      continue;
    }
    const ProfileMetadata* shape = find_metadata(s, "shape");
    steps.emplace_back(step.phase, step.epoch, step.kind, step.kernel, step.operation, shape ? shape->value : "");
  }
  return steps;
}

// Repeat markers are compute samples too, so they are excluded by kernel name; each kernel's
// lengths are listed tile by tile in sample order.
std::map<std::string, std::vector<std::uint32_t>> compute_lengths(const ProfileReport& report) {
  std::map<std::string, std::vector<std::uint32_t>> lengths;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& s : tile.samples) {
      if (s.step.kind == StepKind::Compute && s.step.kernel != "repeat-remainder") {
        lengths[s.step.kernel].push_back(duration(s));
      }
    }
  }
  return lengths;
}

// Takes the vector by value because nth_element reorders it; for an even size this gives the upper
// middle, e.g. {5, 1, 9, 3} yields index 2 of the sorted {1, 3, 5, 9}, which is 5.
double median(std::vector<std::uint32_t> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Runs of one program: every tile runs the same kernels and boundaries in the same order, until
// its buffer is full (which the noise moves by a few samples), with different lengths.
void expect_runs_of_one_program(Shape shape) {
  // Enough supersteps that tiles fill at different ones, where a program stream that followed the
  // noise would drift apart.
  GenerateOptions options{.tiles = 12, .steps = 900, .seed = 5, .noise_seed = 1, .shape = shape};
  const ProfileReport first = generate_profile(options);
  // Same program and noise seeds must reproduce the run exactly before differences between noise
  // seeds mean anything.
  EXPECT_EQ(generate_profile(options), first);
  options.noise_seed = 2;
  const ProfileReport second = generate_profile(options);
  ASSERT_EQ(second.tiles.size(), first.tiles.size());

  std::size_t compared = 0, longer = 0, shorter = 0;
  for (std::size_t t = 0; t < first.tiles.size(); ++t) {
    SCOPED_TRACE(testing::Message() << "tile " << t);
    // Noise never changes the sample count; each tile still has exactly steps samples.
    ASSERT_EQ(second.tiles[t].samples.size(), options.steps);
    const std::vector<ProgramStep> a = program(first.tiles[t]);
    const std::vector<ProgramStep> b = program(second.tiles[t]);
    // Noise moves where each tile's buffer fills, so only the shared prefix is compared, and it
    // must exceed 80% of the steps (more than 720 of 900).
    const std::size_t common = std::min(a.size(), b.size());
    EXPECT_GT(common, options.steps * 8 / 10);
    // Within that prefix the two programs must match step for step.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin()));

    // The same kernel calls, matched in order, take different lengths.
    std::vector<std::uint32_t> lengths_a, lengths_b;
    for (const CycleSample& s : first.tiles[t].samples) {
      if (s.step.kind == StepKind::Compute && s.step.kernel != "repeat-remainder") lengths_a.push_back(duration(s));
    }
    for (const CycleSample& s : second.tiles[t].samples) {
      if (s.step.kind == StepKind::Compute && s.step.kernel != "repeat-remainder") lengths_b.push_back(duration(s));
    }
    // Lengths are paired by the order of their compute calls, which the equal prefix makes the
    // same calls.
    for (std::size_t i = 0; i < std::min(lengths_a.size(), lengths_b.size()); ++i) {
      ++compared;
      longer += lengths_b[i] > lengths_a[i];
      shorter += lengths_b[i] < lengths_a[i];
    }
  }
  // More than a third longer and more than a third shorter shows the noise moves lengths both
  // ways, not only one.
  EXPECT_GT(longer, compared / 3);
  EXPECT_GT(shorter, compared / 3);

  // Another program seed is another program.
  options.seed = 6;
  // Changing the program seed must change even the first tile's program.
  EXPECT_NE(program(generate_profile(options).tiles[0]), program(second.tiles[0]));
}

TEST(GenerateProfile, NoiseSeedVariesTheRunNotTheProgram) {
  for (const Shape shape : kShapes) {
    SCOPED_TRACE(generate::shape_name(shape));
    expect_runs_of_one_program(shape);
  }
}

// Medians are compared across different noise seeds, so the slowdown must show through the noise.
TEST(GenerateProfile, SlowKernelScalesOnlyThatKernel) {
  const struct {
    Shape shape;
    std::string_view kernel;
    double factor;
  } cases[] = {{Shape::Regular, "gemm-f32", 2.0},    {Shape::Regular, "add", 0.5},
               {Shape::Regular, "reduction", 1.3},   {Shape::Irregular, "attention-qk", 2.0},
               {Shape::Irregular, "gemm-f16", 0.5}};
  for (const auto& [shape, kernel, factor] : cases) {
    SCOPED_TRACE(testing::Message() << generate::shape_name(shape) << ": " << kernel << " x " << factor);
    // The irregular shape spreads its calls over five times as many kernels.
    const GenerateOptions base_options{.tiles = shape == Shape::Regular ? 16u : 48u,
                                       .steps = 800,
                                       .seed = 3,
                                       .noise_seed = 1,
                                       .shape = shape};
    // The baseline keeps noise seed 1 while the slowed run uses 2, so the ratio of medians
    // measures the factor rather than reusing the same noise.
    const auto base = compute_lengths(generate_profile(base_options));
    GenerateOptions options = base_options;
    options.noise_seed = 2;
    options.slow_kernel = std::string(kernel);
    options.slow_factor = factor;
    const auto slowed = compute_lengths(generate_profile(options));
    // Every kernel of the shape appears, so a slowdown that leaked onto another kernel would be
    // visible.
    ASSERT_EQ(slowed.size(), generated_kernel_names(shape).size());
    for (const auto& [name, lengths] : slowed) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(base.contains(name));
      const double ratio = median(lengths) / median(base.at(name));
      // Tolerance is 6% of the expected ratio; for factor 0.5 a median ratio between 0.47 and 0.53
      // passes.
      const double expected = name == kernel ? factor : 1.0;
      EXPECT_NEAR(ratio, expected, 0.06 * expected);
    }

    // With the noise kept too, only that kernel's samples change length, each by the factor.
    options.noise_seed = base_options.noise_seed;
    const ProfileReport before = generate_profile(base_options);
    const ProfileReport after = generate_profile(options);
    for (std::size_t t = 0; t < before.tiles.size(); ++t) {
      ASSERT_EQ(program(after.tiles[t]), program(before.tiles[t]));
      for (std::size_t i = 0; i < before.tiles[t].samples.size(); ++i) {
        const CycleSample& b = before.tiles[t].samples[i];
        const CycleSample& a = after.tiles[t].samples[i];
        // Only compute samples are checked; other kinds may differ.
        if (b.step.kind != StepKind::Compute) continue;
        if (b.step.kernel == kernel) {
          // The slowed length may miss the exact product by up to factor + 1 cycles: a 100-cycle
          // call at factor 2 must land between 197 and 203.
          EXPECT_NEAR(duration(a), factor * duration(b), factor + 1.0);
        } else {
          EXPECT_EQ(duration(a), duration(b));
        }
      }
    }
  }
}

// The kernels seen in a long run must match the advertised list exactly, with none missing or
// extra.
TEST(GenerateProfile, KernelNamesAreThoseGenerated) {
  for (const Shape shape : kShapes) {
    SCOPED_TRACE(generate::shape_name(shape));
    std::set<std::string> seen;
    for (const auto& [name, lengths] :
         compute_lengths(generate_profile({.tiles = 8, .steps = 1000, .seed = 2, .shape = shape}))) {
      seen.insert(name);
    }
    const auto names = generated_kernel_names(shape);
    EXPECT_EQ(seen, std::set<std::string>(names.begin(), names.end()));
  }
  // The irregular shape's list extends the regular one's.
  const auto regular = generated_kernel_names();
  const auto irregular = generated_kernel_names(Shape::Irregular);
  // The regular list must be the irregular list's leading part, in the same order.
  EXPECT_TRUE(std::equal(regular.begin(), regular.end(), irregular.begin()));
}

// Errors are compared by prefix, so some cases pin only the start of the message.
TEST(GenerateProfile, RejectsABadSlowKernel) {
  const struct {
    std::string kernel;
    double factor;
    std::string message;
  } cases[] = {
      {"gemm", 2.0,
       "slow_kernel: unknown kernel \"gemm\" (expected gemm-f16, gemm-f32, conv2d, add, norm, softmax, reduction or copy)"},
      {"repeat-remainder", 2.0, "slow_kernel: unknown kernel \"repeat-remainder\""},
      // A kernel of the irregular shape only.
      {"attention-qk", 2.0, "slow_kernel: unknown kernel \"attention-qk\" (expected gemm-f16,"},
      {"add", 0.0, "slow_factor: 0 is out of range (expected a number above 0 and at most 100)"},
      {"add", -1.0, "slow_factor: -1 is out of range"},
      {"add", 100.5, "slow_factor: 100.5 is out of range"},
      {"add", std::numeric_limits<double>::infinity(), "slow_factor: inf is out of range"},
      {"add", std::numeric_limits<double>::quiet_NaN(), "slow_factor: nan is out of range"},
      {"", 2.0, "slow_factor: 2 needs slow_kernel"},
  };
  for (const auto& [kernel, factor, message] : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << kernel << "\" x " << factor);
    try {
      // Reaching the next line means the bad option was accepted.
      generate_profile({.tiles = 2, .steps = 10, .slow_kernel = kernel, .slow_factor = factor});
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      // A message shorter than the expected prefix stays unequal, since substr then returns it
      // whole.
      EXPECT_EQ(std::string_view(error.what()).substr(0, message.size()), message);
    }
  }
  // The bounds themselves are accepted.
  EXPECT_EQ(generate_profile({.tiles = 2, .steps = 10, .slow_kernel = "add", .slow_factor = 100.0}).tiles.size(), 2u);
  // Factor 1 with no kernel is accepted and gives the default report, while factor 2 with no
  // kernel is rejected.
  EXPECT_EQ(generate_profile({.tiles = 2, .steps = 10, .slow_kernel = "", .slow_factor = 1.0}),
            generate_profile({.tiles = 2, .steps = 10}));
}

// One larger regular run checked for traits a real profile has, counted over all tiles.
TEST(GenerateProfile, LooksLikeARealProgram) {
  const ProfileReport report = generate_profile({.tiles = 24, .steps = 1500, .seed = 7});

  std::set<StepKind> kinds;
  std::set<std::string> kernels;
  std::set<std::string> operations;
  std::set<std::uint32_t> epochs;
  std::set<ExchangeActivityKind> activity_kinds;
  std::size_t compute = 0, compute_metadata = 0, barriers = 0, described = 0, repeat_markers = 0,
              inactive = 0, useful = 0, invoked = 0, wrapped_tiles = 0, zero_length = 0;
  for (const TileProfile& tile : report.tiles) {
    bool wrapped = false;
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const CycleSample& s = tile.samples[i];
      kinds.insert(s.step.kind);
      epochs.insert(s.step.epoch);
      operations.insert(s.step.operation);
      if (duration(s) == 0) ++zero_length;
      // A tile counts as wrapped once a sample ends before it starts or starts before its
      // predecessor, that is, once its cycle counter went backwards.
      if (s.end_cycle < s.start_cycle || (i > 0 && s.start_cycle < tile.samples[i - 1].start_cycle)) wrapped = true;
      if (s.step.kernel == "repeat-remainder") ++repeat_markers;
      if (s.step.kind == StepKind::Compute && s.step.kernel != "repeat-remainder") {
        ++compute;
        compute_metadata += s.step.metadata.size();
        kernels.insert(s.step.kernel);
        if (has_entry(s, "active", "false")) ++inactive;
        if (has_name(s, "usefulCycles") && has_name(s, "physicalWorkCycles")) ++useful;
        if (has_name(s, "invocations")) ++invoked;
      }
      if (s.step.kind == StepKind::Synchronization && has_entry(s, "reason", "ExchangeBarrier")) ++barriers;
      if (s.step.kind == StepKind::Exchange && s.step.exchange_event_cycles != 0) {
        ++described;
        for (const ProfileExchangeActivity& a : s.step.exchange_activities) activity_kinds.insert(a.kind);
      }
    }
    if (wrapped) ++wrapped_tiles;
  }

  // All four step kinds and all three exchange activity kinds occur.
  EXPECT_EQ(kinds.size(), 4u);
  EXPECT_GE(kernels.size(), 6u);
  EXPECT_GE(operations.size(), 20u);
  EXPECT_GE(epochs.size(), 3u);
  EXPECT_EQ(activity_kinds.size(), 3u);
  EXPECT_GT(barriers, 0u);
  EXPECT_GT(described, 0u);
  EXPECT_GT(repeat_markers, 0u);
  EXPECT_GT(inactive, 0u);
  // More than a tenth of compute calls carry both useful and physical cycle counts.
  EXPECT_GT(useful, compute / 10);
  EXPECT_GT(invoked, 0u);
  EXPECT_GT(wrapped_tiles, 0u);
  EXPECT_EQ(zero_length, 0u);
  // Compute samples average between two and four metadata entries each.
  const double per_sample = static_cast<double>(compute_metadata) / static_cast<double>(compute);
  EXPECT_GT(per_sample, 2.0);
  EXPECT_LT(per_sample, 4.0);

  // Barriers see skewed arrivals and run past their schedule, and phase numbers recur per epoch.
  const auto boundaries = exchange_boundaries(report);
  ASSERT_GT(boundaries.size(), 10u);
  std::size_t skewed = 0, scheduled = 0;
  std::set<std::uint32_t> phases_of_first_epoch, repeated;
  for (const ExchangeBoundary& b : boundaries) {
    if (b.arrival_spread_cycles > 0) ++skewed;
    if (b.scheduled_event_cycles) ++scheduled;
    // Phases seen at epoch 0 are recorded, so a later epoch reusing one of them shows that phase
    // numbers restart per epoch.
    if (b.epoch == 0) phases_of_first_epoch.insert(b.phase);
    if (b.epoch > 0 && phases_of_first_epoch.contains(b.phase)) repeated.insert(b.phase);
  }
  // More than 90% of boundaries must show skewed arrivals and a schedule.
  EXPECT_GT(skewed, boundaries.size() * 9 / 10);
  EXPECT_GT(scheduled, boundaries.size() * 9 / 10);
  EXPECT_FALSE(repeated.empty());
}

// The irregular shape as generate.hpp describes it, at the size the benchmarks use per tile.
TEST(GenerateProfile, IrregularShapeIsAsDescribed) {
  // The irregular shape at 128 tiles and 2000 steps, a size where its proportions settle.
  const ProfileReport report = generate_profile({.tiles = 128, .steps = 2000, .seed = 1, .shape = Shape::Irregular});

  std::set<std::string> kernels;
  // Counts compute calls per tile, epoch and phase, i.e. per superstep of each tile.
  std::map<std::tuple<std::size_t, std::uint32_t, std::uint32_t>, std::uint32_t> calls;  // tile, epoch, phase
  std::size_t compute = 0, blocks = 0, shaped = 0, annotated = 0, useful_above_physical = 0, invoked = 0,
              uniform = 0, exchanges = 0, overruns = 0, entry_barriers = 0, barrier_tiles = 0, wrapped_entries = 0;
  std::uint32_t most_activities = 0;
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const std::vector<CycleSample>& samples = report.tiles[t].samples;
    std::size_t syncs = 0, boundaries = 0;
    // A first sample above 2^31 counts as entering before the counter wrapped.
    if (samples[0].start_cycle > 0x8000'0000u) ++wrapped_entries;
    // A tile with an entry barrier starts with that synchronization followed by an idle step.
    if (has_entry(samples[0], "reason", "EntryBarrier")) {
      ++entry_barriers;
      EXPECT_EQ(samples[0].step.kind, StepKind::Synchronization);
      EXPECT_EQ(samples[1].step.kind, StepKind::Idle);
    }
    for (const CycleSample& s : samples) {
      const ProfileStep& step = s.step;
      if (step.kind == StepKind::Synchronization && has_entry(s, "reason", "ExchangeBarrier")) ++syncs;
      if (step.kind == StepKind::Exchange) {
        ++boundaries;
        // An exchange with no event cycles counts as a boundary but carries no activities to
        // check.
        if (step.exchange_event_cycles == 0) continue;
        ++exchanges;
        EXPECT_GE(step.exchange_event_cycles, 100u);
        EXPECT_LE(step.exchange_event_cycles, 5000u);
        std::map<ExchangeActivityKind, std::uint32_t> of_kind;
        for (const ProfileExchangeActivity& a : step.exchange_activities) {
          // Tracks the largest number of activities of one kind within a single exchange; expected
          // to reach 6.
          most_activities = std::max(most_activities, ++of_kind[a.kind]);
          // An activity ending past the exchange's own event cycles counts as an overrun.
          if (a.end_cycle > step.exchange_event_cycles) ++overruns;
        }
      }
      if (step.kind != StepKind::Compute) continue;
      ++compute;
      kernels.insert(step.kernel);
      ++calls[{t, step.epoch, step.phase}];
      blocks += has_name(s, "block");
      shaped += has_name(s, "shape");
      if (const ProfileMetadata* useful = find_metadata(s, "usefulCycles")) {
        ++annotated;
        const ProfileMetadata* physical = find_metadata(s, "physicalWorkCycles");
        ASSERT_NE(physical, nullptr);
        // Counts calls whose useful cycles exceed their physical work cycles, parsed from the
        // metadata strings.
        useful_above_physical += std::stoull(useful->value) > std::stoull(physical->value);
      }
      if (const ProfileMetadata* count = find_metadata(s, "invocations")) {
        ++invoked;
        // Repeated invocations come in counts of 2 to 8.
        EXPECT_GE(std::stoi(count->value), 2);
        EXPECT_LE(std::stoi(count->value), 8);
        uniform += has_entry(s, "uniformInvocations", "true");
      }
    }
    // A tile is a barrier tile when more than half its exchanges have an exchange barrier: 40
    // boundaries need at least 21 syncs.
    if (syncs * 2 > boundaries) ++barrier_tiles;
  }

  EXPECT_EQ(kernels.size(), generated_kernel_names(Shape::Irregular).size());
  std::set<std::uint32_t> per_superstep;
  for (const auto& [where, count] : calls) per_superstep.insert(count);
  // Each superstep has 1 to 4 compute calls, and all four counts occur.
  EXPECT_EQ(per_superstep, (std::set<std::uint32_t>{1, 2, 3, 4}));
  const auto share = [&](std::size_t part) { return static_cast<double>(part) / static_cast<double>(compute); };
  // Every call has a block and about 90% a shape, about half carry cycle annotations and about 8%
  // repeat invocations.
  EXPECT_EQ(blocks, compute);
  EXPECT_NEAR(share(shaped), 0.9, 0.05);
  EXPECT_NEAR(share(annotated), 0.5, 0.05);
  EXPECT_GT(useful_above_physical, 0u);
  EXPECT_LT(useful_above_physical, annotated / 10);
  EXPECT_NEAR(share(invoked), 0.08, 0.04);
  // Most but not all repeated calls are marked uniform.
  EXPECT_GT(uniform, invoked / 2);
  EXPECT_LT(uniform, invoked);
  EXPECT_EQ(most_activities, 6u);
  EXPECT_GT(overruns, 0u);
  // Barriers at every boundary on some tiles only; an entry barrier on about one in twenty.
  EXPECT_GT(barrier_tiles, report.tiles.size() / 10);
  EXPECT_LT(barrier_tiles, report.tiles.size() / 2);
  EXPECT_GT(entry_barriers, 0u);
  EXPECT_LT(entry_barriers, report.tiles.size() / 8);
  // The counters wrap while the tiles enter: entries on both sides of it, close together.
  EXPECT_GT(wrapped_entries, 0u);
  EXPECT_LT(wrapped_entries, report.tiles.size());
  // Despite the wrap, entries measured from the common origin stay within 25,000 cycles of each
  // other.
  EXPECT_LT(initial_sample_entry_span(report, cycle_origin(report)), 25'000u);
  const std::size_t boundaries = exchange_boundaries(report).size();
  // The boundary count must stay between 650 and 850.
  EXPECT_GT(boundaries, 650u);
  EXPECT_LT(boundaries, 850u);
}

// The common time line must hold the whole run: samples keep their order on each tile.
TEST(GenerateProfile, FitsOnTheCommonTimeLine) {
  // Checks that a whole regular run maps onto one time line measured from the common origin.
  const ProfileReport report = generate_profile({.tiles = 12, .steps = 800, .seed = 11});
  const std::uint32_t origin = cycle_origin(report);
  for (const TileProfile& tile : report.tiles) {
    std::uint64_t previous_end = 0;
    for (const CycleSample& s : tile.samples) {
      // Subtracting in 32 bits maps starts past a wrap to small offsets: origin 0xFFFF0000 and
      // start 0x100 give 0x10100; widening afterwards keeps previous_end from wrapping.
      const std::uint64_t start = static_cast<std::uint32_t>(s.start_cycle - origin);
      EXPECT_GE(start, previous_end);
      // The next sample must not start before this one ends on the common time line.
      previous_end = start + duration(s);
    }
  }
}

}  // namespace
