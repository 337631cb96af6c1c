// Every analysis, and loading and saving profile files, on generated profiles of 64 and 1,500 tiles
// by 2,000 samples, with a floor pass over the same samples to compare against. Each benchmark runs
// on two workloads, the generator's regular and irregular shapes, each against its own floor:
// "query/default" is the regular one, "irregular/query/default" the other.
//
//   norq_bench [benchmark flags] [--workload=regular,irregular] [--skip-load-memory]
//              [--measure-load=FILE] [--digest]

#include "digest.hpp"
#include "load_memory.hpp"
#include "ratio_reporter.hpp"

#include <norq_profile/norq_profile.hpp>
#include <norq_profile_generate/generate.hpp>
#include <norq_profile_io/profile_file.hpp>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

namespace {

using namespace norq_profile;
namespace fs = std::filesystem;

constexpr std::uint32_t samples_per_tile = 2000;
const std::vector<std::uint32_t> default_sizes{64, 1500};

// A workload is a shape of generated profile; every benchmark is registered once per workload.
struct Workload {
  generate::Shape shape = generate::Shape::Regular;
  // Put before every benchmark name of the workload; empty for the regular one, whose names are
  // those used before there was a second.
  std::string prefix;
};

const Workload regular_workload{generate::Shape::Regular, ""};
const Workload irregular_workload{generate::Shape::Irregular, "irregular/"};

std::uint64_t sample_count(const ProfileReport& report) {
  std::uint64_t count = 0;
  for (const TileProfile& tile : report.tiles) count += tile.samples.size();
  return count;
}

// Generated once per workload, size and seed and kept for the whole run; the benchmarks only read
// them.
const ProfileReport& generated(const Workload& workload, std::uint32_t tiles, std::uint64_t seed) {
  static std::map<std::tuple<generate::Shape, std::uint32_t, std::uint64_t>, std::unique_ptr<ProfileReport>> profiles;
  auto& slot = profiles[{workload.shape, tiles, seed}];
  if (!slot) {
    slot = std::make_unique<ProfileReport>(generate::generate_profile(
        {.tiles = tiles, .steps = samples_per_tile, .seed = seed, .shape = workload.shape}));
  }
  return *slot;
}

const ProfileReport& profile(const Workload& workload, std::uint32_t tiles) { return generated(workload, tiles, 1); }

// Another seed of the same shape: a second profile for comparisons.
const ProfileReport& second_run(const Workload& workload, std::uint32_t tiles) {
  return generated(workload, tiles, 2);
}

// Files of the run live in one private folder, removed at exit.
class Scratch {
 public:
  Scratch() : folder_(fs::temp_directory_path() / ("norq_bench-" + std::to_string(getpid()))) {
    fs::create_directories(folder_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  static std::string stem(const Workload& workload, std::uint32_t tiles) {
    return std::string(generate::shape_name(workload.shape)) + "-" + std::to_string(tiles);
  }

  // The workload's profile of `tiles` tiles saved under `extension`, written on first use.
  const fs::path& file(const Workload& workload, std::uint32_t tiles, std::string_view extension) {
    const std::string name = stem(workload, tiles) + std::string(extension);
    fs::path& path = files_[name];
    if (path.empty()) {
      path = folder_ / ("profile-" + name);
      io::save_profile(profile(workload, tiles), path);
    }
    return path;
  }

  fs::path output(const Workload& workload, std::uint32_t tiles, std::string_view extension) const {
    return folder_ / ("saved-" + stem(workload, tiles) + std::string(extension));
  }

 private:
  fs::path folder_;
  std::map<std::string, fs::path> files_;
};

Scratch& scratch() {
  static Scratch instance;
  return instance;
}

void count_samples(benchmark::State& state, const ProfileReport& report) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_count(report)));
}

// Folds a text's bytes in; a plain sum vectorises, so the floor reads every byte at full speed.
std::uint64_t fold(std::uint64_t sum, const std::string& text) {
  std::uint64_t bytes = text.size();
  for (const char c : text) bytes += static_cast<unsigned char>(c);
  return sum * 31 + bytes;
}

// The least any analysis must do: touch each sample's counters, kind, kernel and metadata.
void floor_pass(benchmark::State& state, const Workload& workload, std::uint32_t tiles) {
  const ProfileReport& report = profile(workload, tiles);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const TileProfile& tile : report.tiles) {
      for (const CycleSample& sample : tile.samples) {
        sum += sample.start_cycle ^ (std::uint64_t{sample.end_cycle} << 32);
        sum += static_cast<std::uint64_t>(sample.step.kind);
        sum = fold(sum, sample.step.kernel);
        for (const ProfileMetadata& entry : sample.step.metadata) sum = fold(fold(sum, entry.name), entry.value);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  count_samples(state, report);
}

void run_query(benchmark::State& state, const ProfileReport& report, const Query& q) {
  for (auto _ : state) {
    QueryReport result = query(report, q);
    benchmark::DoNotOptimize(result);
  }
  count_samples(state, report);
}

// A point in the middle of the profile, so the filter keeps one sample or so per tile.
Query at_middle(const ProfileReport& report) {
  const std::uint64_t span = query(report, Query{.limit = 0}).profile_span_cycles;
  return Query{.at_offset = span / 2};
}

// Frees a profile outside the timed part: a load and the copy it is compared with are measured
// without the free that follows each.
void drop_untimed(benchmark::State& state, ProfileReport& report) {
  state.PauseTiming();
  report = ProfileReport{};
  state.ResumeTiming();
}

// `jobs`: threads that load (0: one per core).
void run_file(benchmark::State& state, const Workload& workload, std::uint32_t tiles, std::string_view extension,
              bool load, unsigned jobs = 0) {
  const ProfileReport& report = profile(workload, tiles);
  const fs::path& input = scratch().file(workload, tiles, extension);
  const fs::path output = scratch().output(workload, tiles, extension);
  for (auto _ : state) {
    if (load) {
      ProfileReport loaded = io::load_profile(input, {.jobs = jobs});
      benchmark::DoNotOptimize(loaded);
      drop_untimed(state, loaded);
    } else {
      io::save_profile(report, output);
    }
  }
  count_samples(state, report);
  // JSON bytes read or written; for .zst the compressed file's bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(input)));
}

using Body = std::function<void(benchmark::State&, const Workload&, std::uint32_t)>;

// Tile counts to run at, from --tiles or the defaults; set once before registering.
std::vector<std::uint32_t> sizes = default_sizes;
// Workloads to run, from --workload or both; set once before registering.
std::vector<Workload> workloads{regular_workload, irregular_workload};

// Registers `body` once per workload, under the workload's prefix, at every size.
// `real_time`: for work on several threads, timed by the clock rather than by this thread's CPU.
void add(const std::string& name, Body body, bool real_time = false) {
  for (const Workload& workload : workloads) {
    auto* bench = benchmark::RegisterBenchmark((workload.prefix + name).c_str(), [body, workload](benchmark::State& state) {
      body(state, workload, static_cast<std::uint32_t>(state.range(0)));
    });
    for (const std::uint32_t tiles : sizes) bench->Arg(tiles);
    bench->Unit(benchmark::kMillisecond);
    if (real_time) bench->UseRealTime();
  }
}

// A benchmark of one analysis of the workload's profile.
template <typename Analysis>
void add_analysis(const std::string& name, Analysis analysis) {
  add(name, [analysis](benchmark::State& state, const Workload& workload, std::uint32_t tiles) {
    const ProfileReport& report = profile(workload, tiles);
    for (auto _ : state) benchmark::DoNotOptimize(analysis(report));
    count_samples(state, report);
  });
}

void add_query(const std::string& name, Query q) {
  add(name, [q](benchmark::State& state, const Workload& workload, std::uint32_t tiles) {
    run_query(state, profile(workload, tiles), q);
  });
}

// "regular,irregular": each at most once.
bool parse_workloads(std::string_view text, std::vector<Workload>& out) {
  out.clear();
  while (true) {
    const std::size_t comma = text.find(',');
    const std::optional<generate::Shape> shape = generate::parse_shape(text.substr(0, comma));
    if (!shape || std::any_of(out.begin(), out.end(), [&](const Workload& w) { return w.shape == *shape; })) {
      return false;
    }
    out.push_back(*shape == generate::Shape::Regular ? regular_workload : irregular_workload);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// "64,500,1500": ascending, distinct, each at least 1.
bool parse_sizes(std::string_view text, std::vector<std::uint32_t>& out) {
  out.clear();
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    std::uint32_t tiles = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), tiles);
    if (error != std::errc{} || end != item.data() + item.size() || tiles == 0) return false;
    if (!out.empty() && tiles <= out.back()) return false;
    out.push_back(tiles);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return !out.empty();
}

void register_benchmarks() {
  add("floor", floor_pass);

  add_query("query/default", Query{});
  add_query("query/by_kind", Query{.group_by = GroupBy::Kind});
  add_query("query/by_operation", Query{.group_by = GroupBy::Operation});
  add_query("query/compute_by_operation", Query{.group_by = GroupBy::Operation, .kind = StepKind::Compute});
  add_query("query/by_phase", Query{.group_by = GroupBy::Phase});
  add_query("query/by_tile", Query{.group_by = GroupBy::Tile});
  add_query("query/by_metadata_listed_50",
            Query{.group_by = GroupBy::Metadata, .metadata_key = "shape", .sample_limit = 50});
  add_query("query/kernel_filter", Query{.kernel = "gemm-f16"});
  add("query/at_offset", [](benchmark::State& state, const Workload& workload, std::uint32_t tiles) {
    const ProfileReport& report = profile(workload, tiles);
    run_query(state, report, at_middle(report));
  });

  add_analysis("exchange_boundaries", [](const ProfileReport& report) { return exchange_boundaries(report); });
  add_analysis("exchange_activity_summary",
               [](const ProfileReport& report) { return exchange_activity_summary(report); });
  for (const bool shared_clock : {true, false}) {
    add_analysis(shared_clock ? "phase_work/shared_clock" : "phase_work/cropped",
                 [shared_clock](const ProfileReport& report) { return phases::phase_work(report, shared_clock); });
  }
  add_analysis("profile_summary", [](const ProfileReport& report) { return profile_summary(report); });
  add_analysis("tile_work", [](const ProfileReport& report) { return tile_work(report); });
  // What the first screen cost before it had a function of its own: a kernel query, the exchange
  // summary, the boundaries, the phases and a span pass on the shared clock.
  add("profile_summary/separate_analyses", [](benchmark::State& state, const Workload& workload, std::uint32_t tiles) {
    const ProfileReport& report = profile(workload, tiles);
    for (auto _ : state) {
      benchmark::DoNotOptimize(query(report, Query{.limit = 8}));
      benchmark::DoNotOptimize(exchange_activity_summary(report));
      benchmark::DoNotOptimize(
          query(report, Query{.at_offset = ~std::uint64_t{0}, .shared_clock = true, .limit = 0}).profile_span_cycles);
      benchmark::DoNotOptimize(exchange_boundaries(report));
      benchmark::DoNotOptimize(phases::phase_work(report, false));
    }
    count_samples(state, report);
  });
  // A comparison against what it builds on: the same query over both profiles.
  add("diff_profiles", [](benchmark::State& state, const Workload& workload, std::uint32_t tiles) {
    const ProfileReport& before = profile(workload, tiles);
    const ProfileReport& after = second_run(workload, tiles);
    for (auto _ : state) benchmark::DoNotOptimize(diff_profiles(before, after));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_count(before) + sample_count(after)));
  });
  add("diff_profiles/two_queries", [](benchmark::State& state, const Workload& workload, std::uint32_t tiles) {
    const ProfileReport& before = profile(workload, tiles);
    const ProfileReport& after = second_run(workload, tiles);
    for (auto _ : state) {
      benchmark::DoNotOptimize(query(before, Query{}));
      benchmark::DoNotOptimize(query(after, Query{}));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_count(before) + sample_count(after)));
  });
  add_analysis("calibrate_profiles", [](const ProfileReport& report) {
    return calibrate_profiles(std::span(&report, 1), "bench", "generated");
  });

  // What loading is measured against: the same records copied in memory, so every allocation a
  // loader must make, on a heap that keeps what it frees (see main).
  add(
      "copy",
      [](benchmark::State& state, const Workload& workload, std::uint32_t tiles) {
        const ProfileReport& report = profile(workload, tiles);
        for (auto _ : state) {
          ProfileReport copy = report;
          benchmark::DoNotOptimize(copy);
          drop_untimed(state, copy);
        }
        count_samples(state, report);
      },
      true);
  add(
      "load_json/one_thread",
      [](benchmark::State& state, const Workload& workload, std::uint32_t tiles) {
        run_file(state, workload, tiles, ".json", true, 1);
      },
      true);
  for (const std::string_view extension : {".json", ".json.zst", ".norq"}) {
    const std::string suffix = extension == ".json" ? "json" : extension == ".norq" ? "binary" : "zst";
    add(
        "load_" + suffix,
        [extension](benchmark::State& state, const Workload& workload, std::uint32_t tiles) {
          run_file(state, workload, tiles, extension, true);
        },
        true);
    add("save_" + suffix, [extension](benchmark::State& state, const Workload& workload, std::uint32_t tiles) {
      run_file(state, workload, tiles, extension, false);
    });
  }
}

std::vector<norq_bench::Target> targets() {
  return {
      {.family = "query/default", .max_ratio = 2.0},
      {.family = "query/by_metadata_listed_50", .max_ratio = 2.5},
      {.family = "query/compute_by_operation", .max_ratio = 2.0},
      {.family = "exchange_boundaries", .max_ratio = 0.3},
      {.family = "exchange_activity_summary", .max_ratio = 0.6},
      {.family = "phase_work/shared_clock", .max_ratio = 2.5},
      {.family = "phase_work/cropped", .max_ratio = 2.5},
      {.family = "tile_work", .max_ratio = 2.0},
      {.family = "calibrate_profiles", .max_ratio = 1.5},
      {.family = "diff_profiles", .max_ratio = 1.25, .relative_to = "diff_profiles/two_queries"},
      {.family = "load_json", .max_ratio = 4.0, .relative_to = "copy"},
      {.family = "load_binary", .max_ratio = 1.5, .relative_to = "copy"},
  };
}

void print_usage() {
  std::printf(
      "norq_bench: benchmarks of every analysis and of profile files at 64 and 1500 tiles x %u samples.\n"
      "Every benchmark runs on two workloads, the generator's regular and irregular shapes; the\n"
      "irregular one's names start with \"irregular/\" (\"irregular/query/default\").\n"
      "After the run it prints each benchmark as a ratio to the floor pass of its workload in the\n"
      "same run, then measures the peak memory of loading the largest profile's JSON and binary\n"
      "files, each in a fresh process.\n\n"
      "  --tiles=64,1500        tile counts to run at, ascending (default 64,1500); the\n"
      "                         targets and the load measurement use the largest\n"
      "  --workload=regular,irregular\n"
      "                         workloads to run (default both); the load measurement uses\n"
      "                         the first\n"
      "  --skip-load-memory     leave out the peak-memory measurement\n"
      "  --measure-load=FILE    only load FILE and print its memory figures\n"
      "  --digest               only print fingerprints of every analysis's results on small\n"
      "                         generated profiles of both shapes (compare before and after a\n"
      "                         change)\n"
      "  --benchmark_filter=RE  and the other Google Benchmark flags (--help lists them)\n",
      samples_per_tile);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Loading is compared with copying on a heap that already holds the memory: glibc keeps what is
  // freed (as GLIBC_TUNABLES=glibc.malloc.trim_threshold=...:glibc.malloc.mmap_threshold=33554432
  // would), so neither pays the kernel for fresh pages each round.
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
  bool load_memory = true;
  // Colour only on a terminal, and never when asked not to.
  bool color = isatty(STDOUT_FILENO) != 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--digest") return norq_bench::print_digests();
    if (arg.starts_with("--measure-load=")) return norq_bench::measure_load(std::string(arg.substr(15)));
    if (arg.starts_with("--tiles=")) {
      if (!parse_sizes(arg.substr(8), sizes)) {
        std::fprintf(stderr, "norq_bench: --tiles expects ascending tile counts such as 64,1500, got \"%s\"\n",
                     argv[i] + 8);
        return 1;
      }
      continue;
    }
    if (arg.starts_with("--workload=")) {
      if (!parse_workloads(arg.substr(11), workloads)) {
        std::fprintf(stderr,
                     "norq_bench: --workload expects regular, irregular or both separated by a comma, got \"%s\"\n",
                     argv[i] + 11);
        return 1;
      }
      continue;
    }
    if (arg == "--skip-load-memory") {
      load_memory = false;
      continue;
    }
    if (arg == "--help" || arg == "-h") print_usage();
    if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no") color = false;
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  register_benchmarks();
  std::vector<std::string> prefixes;
  for (const Workload& workload : workloads) prefixes.push_back(workload.prefix);
  norq_bench::RatioReporter reporter{targets(), prefixes,
                                     color ? benchmark::ConsoleReporter::OO_ColorTabular
                                           : benchmark::ConsoleReporter::OO_Tabular};
  benchmark::RunSpecifiedBenchmarks(&reporter);

  if (load_memory) {
    const Workload& workload = workloads.front();
    std::printf("\nPeak memory of loading the %u-tile %s profile (fresh process):\n", sizes.back(),
                std::string(generate::shape_name(workload.shape)).c_str());
    for (const std::string_view extension : {".json", ".norq"}) {
      const fs::path file = scratch().file(workload, sizes.back(), extension);
      if (!norq_bench::spawn_load_measurement(argv[0], file)) {
        std::fprintf(stderr, "norq_bench: the load measurement of %s failed\n", file.c_str());
        return 1;
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
