/*
 * End-to-end tests of the norq-profile binary. Each check starts NORQ_CLI with posix_spawn in the
 * source folder and checks its exit status, standard output and standard error against golden
 * files, expected error lines, or other runs of the same command. Scratch gives each test its own
 * temporary folder, named after the suite, the test and the process id, and removes it afterwards.
 * Helpers decode gzip and zstd output, read JSON with simdjson, pick CSV fields, and attach the
 * child's standard output to /dev/full, a closed pipe or a pseudo-terminal. Input profiles are the
 * committed example, the generator library's output, or files written by io::save_profile.
 */
#include <norq_profile_generate/generate.hpp>
#include <norq_profile_io/profile_file.hpp>

#include <gtest/gtest.h>
#include <simdjson.h>
#define ZLIB_CONST
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn, so the child gets the environment of the test process, including any
// NO_COLOR change made by a test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The working folder of every child, so relative names such as kExample resolve against the source
// tree.
const fs::path kSource = NORQ_SOURCE_DIR;
const std::string kExample = "examples/example-profile.json";
// A calibration database of the example: the calibrate golden output.
const std::string kDatabase = "tests/cli/golden/calibrate.json";

// Status -1 means the spawn failed. Otherwise it is the exit code, or 128 plus the signal number,
// as a shell would report it.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, because an unopened stream buffer yields
// no characters.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class Scratch : public testing::Test {
 protected:
  // Removing any folder left by an earlier run with the same name makes each test start empty.
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The suite, test and pid in the name keep test processes that run in parallel out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           (std::string("norq-cli-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs the binary from the source folder, so that outputs name files as the docs show them.
  static Outcome run(const std::vector<std::string>& args) {
    // Gives each call its own pair of capture files. out and err share one counter value because
    // the increment happens when err is named.
    static int counter = 0;
    const fs::path out = fs::temp_directory_path() / ("norq-cli-out-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(counter));
    const fs::path err = fs::temp_directory_path() / ("norq-cli-err-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(counter++));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a command that reads it sees end of file and does not wait.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Output goes to files rather than pipes, so a large output cannot fill a pipe and block the
    // child while the parent waits in waitpid.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child moves to the source folder before exec, and the parent's own working folder is
    // left alone.
    posix_spawn_file_actions_addchdir_np(&actions, kSource.c_str());
    // argv[0] is the binary's path.
    std::vector<std::string> argv_text{NORQ_CLI};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // data() gives the non-const char* that argv needs; argv_text must outlive the spawn.
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome result;
    // If the spawn fails, status stays -1 and the capture files read as empty or whatever was
    // opened.
    if (posix_spawn(&pid, NORQ_CLI, &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      // Encodes the result the way a shell does, so a SIGTERM kill reads as 143.
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The captures are read only after waitpid, once the child has closed them, and then deleted.
    result.out = read_file(out);
    result.err = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  fs::path dir_;
};

// Counts newline characters, so a single message ending in a newline counts as 1 and one without a
// newline counts as 0.
std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// --- golden outputs ----------------------------------------------------------------------------

struct GoldenCase {
  std::string name;
  std::vector<std::string> args;
};

// Each golden case runs once per output format, and each format is compared with its own file.
class Golden : public Scratch, public testing::WithParamInterface<GoldenCase> {};

TEST_P(Golden, MatchesTheCommittedOutput) {
  const GoldenCase& c = GetParam();
  for (const std::string format : {"table", "json", "csv"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> args = c.args;
    // The format option goes last, after the case's own arguments.
    args.insert(args.end(), {"--format", format});
    const Outcome result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const fs::path golden = kSource / "tests/cli/golden" / (c.name + "." + format);
    // With NORQ_UPDATE_GOLDEN set, the output rewrites the golden file and is not compared with
    // it.
    if (std::getenv("NORQ_UPDATE_GOLDEN") != nullptr) {
      write_file(golden, result.out);
      continue;
    }
    // A missing golden file fails here, not as a mismatch with an empty string.
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; see tests/cli/README.md";
    EXPECT_EQ(result.out, read_file(golden)) << "output differs from " << golden;
  }
}

// The golden file names are the case names plus the format suffix.
INSTANTIATE_TEST_SUITE_P(
    Subcommands, Golden,
    testing::Values(
        GoldenCase{"summary", {"summary", kExample}},
        GoldenCase{"summary-shared-clock", {"summary", kExample, "--shared-clock", "--top", "3"}},
        GoldenCase{"query", {"query", kExample}},
        GoldenCase{"query-filtered",
                   {"query", kExample, "--kind", "compute", "--group-by", "operation", "--sort-by", "work-cycles",
                    "--tile", "1,3", "--tile", "5", "--limit", "4", "--samples", "3"}},
        GoldenCase{"query-metadata",
                   {"query", kExample, "--metadata-key", "shape", "--meta", "kernelSpec=Gemm", "--shared-clock"}},
        GoldenCase{"boundaries", {"boundaries", kExample}},
        GoldenCase{"exchange", {"exchange", kExample}},
        GoldenCase{"phases", {"phases", kExample}},
        GoldenCase{"phases-window", {"phases", kExample, "--phases", "1-3,7", "--from", "20000", "--to", "0.05ms"}},
        GoldenCase{"summary-epoch", {"summary", kExample, "--epoch", "1", "--top", "3", "--shared-clock"}},
        GoldenCase{"query-window", {"query", kExample, "--from", "5us", "--to", "60000", "--group-by", "kind"}},
        GoldenCase{"boundaries-window", {"boundaries", kExample, "--phases", "2-4", "--to", "40000"}},
        GoldenCase{"tiles", {"tiles", kExample}},
        GoldenCase{"tiles-phases",
                   {"tiles", kExample, "--by", "phase", "--sort-by", "Imbalance", "--limit", "5", "--shared-clock"}},
        GoldenCase{"calibrate", {"calibrate", kExample, "--target", "norq21", "--build-id", "example"}},
        GoldenCase{"diff", {"diff", kExample, kExample}},
        GoldenCase{"diff-filtered",
                   {"diff", kExample, kExample, "--kind", "compute", "--group-by", "operation", "--sort-by",
                    "maximum-cycles", "--limit", "3", "--alpha", "0.01", "--shared-clock"}},
        GoldenCase{"diff-summary", {"diff", kExample, kExample, "--summary"}},
        GoldenCase{"diff-calibration", {"diff", kDatabase, kDatabase}}),
    [](const testing::TestParamInfo<GoldenCase>& info) {
      // Test names may not contain '-', so "summary-shared-clock" becomes "summary_shared_clock".
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// --- exit statuses and error lines ---------------------------------------------------------------

struct ErrorCase {
  std::vector<std::string> args;
  // Per these cases, 1 is a usage error and 2 is a failure to read or write a file.
  int status;
  // Only a prefix of standard error is compared, so system-dependent endings such as errno text do
  // not matter.
  std::string stderr_start;
};

class Errors : public Scratch {};

TEST_F(Errors, ExitWithTheRightStatusAndOneLineNamingWhatAndWhere) {
  write_file(path("broken.json"), "{\"format\": \"norq-profile\", \"version\": 1, \"clock_hz\": 5, \"tiles\": [}\n");
  write_file(path("empty.json"), "");
  const std::string broken = path("broken.json").string();
  // The generate cases write into the scratch folder, so a wrongly accepted argument leaves
  // nothing in the source tree.
  const std::vector<ErrorCase> cases{
      {{}, 1, "norq-profile: A subcommand is required"},
      {{"frobnicate"}, 1, "norq-profile: "},
      {{"summary"}, 1, "norq-profile summary: FILE is required"},
      {{"query", kExample, "--group-by", "colour"}, 1,
       "norq-profile query: --group-by: unknown grouping \"colour\" (expected kind, kernel, operation, phase, tile "
       "or metadata)"},
      {{"query", kExample, "--tile", "3,x"}, 1,
       "norq-profile query: --tile: \"3,x\": item 2, \"x\": expected a physical tile number or a range A-B"},
      {{"query", kExample, "--phase", "20-10"}, 1,
       "norq-profile query: --phase: \"20-10\": the range ends before it starts"},
      {{"query", kExample, "--group-by", "metadata"}, 1,
       "norq-profile query: --group-by metadata needs --metadata-key NAME"},
      {{"query", kExample, "--meta", "=1"}, 1, "norq-profile query: --meta: expected NAME or NAME=VALUE"},
      {{"phases", kExample, "--format", "yaml"}, 1,
       "norq-profile phases: --format: unknown format \"yaml\" (expected table, json or csv)"},
      {{"calibrate", kExample, "--target", "t"}, 1, "norq-profile calibrate: --target and --build-id are required"},
      {{"calibrate", kExample, kExample, "--target", "t", "--build-id", "b"}, 1,
       "norq-profile calibrate: " + kExample + " is given twice"},
      {{"calibrate", kExample, "--emit-part", "--format", "csv"}, 1, "norq-profile calibrate: --emit-part writes"},
      {{"generate", "--tiles", "0", "-o", path("g.json").string()}, 1, "norq-profile generate: --tiles: "},
      {{"generate", "--tiles", "100000", "--steps", "1000", "-o", path("g.json").string()}, 1,
       "norq-profile generate: --tiles x --steps: 100,000,000 samples is more than"},
      {{"generate", "--slow-kernel", "gemm", "-o", path("g.json").string()}, 1,
       "norq-profile generate: --slow-kernel: unknown kernel \"gemm\" (expected gemm-f16, gemm-f32, conv2d, add, "
       "norm, softmax, reduction or copy, or with --shape irregular gemm-bf16, "},
      {{"generate", "--slow-kernel", "add", "--slow-factor", "0", "-o", path("g.json").string()}, 1,
       "norq-profile generate: --slow-factor: expected a number above 0 and at most 100, got \"0\""},
      {{"generate", "--slow-factor", "2", "-o", path("g.json").string()}, 1,
       "norq-profile generate: --slow-factor needs --slow-kernel"},
      {{"summary", "no-such-file.json"}, 2, "norq-profile summary: no-such-file.json: "},
      {{"exchange", broken}, 2, "norq-profile exchange: " + broken + ":1:"},
      {{"boundaries", path("empty.json").string()}, 2, "norq-profile boundaries: " + path("empty.json").string()},
      {{"summary", kExample, "-o", path("no/such/folder/out.txt").string()}, 2,
       "norq-profile summary: " + path("no/such/folder/out.txt").string() + ": cannot create"},
      {{"phases", kExample, "--phases", "5-2"}, 1,
       "norq-profile phases: --phases: \"5-2\": the range ends before it starts (expected A-B with A at most B)"},
      {{"query", kExample, "--from", "1.5s"}, 1,
       "norq-profile query: --from: expected an offset in cycles, or a time such as 12.5us or 0.8ms, got \"1.5s\""},
      {{"summary", kExample, "--from", "2ms", "--to", "1ms"}, 1,
       "norq-profile summary: --to: 1850000 cycles is not after --from (3700000 cycles): the window would be empty"},
      {{"tiles", kExample, "--epoch", "x"}, 1, "norq-profile tiles: --epoch: expected an epoch number"},
      {{"tiles", kExample, "--sort-by", "colour"}, 1,
       "norq-profile tiles: --sort-by: unknown column \"colour\" of the tile rows (expected physical_tile, "
       "sample_count, "},
      {{"tiles", kExample, "--by", "phase", "--sort-by", "late_count"}, 1,
       "norq-profile tiles: --sort-by: unknown column \"late_count\" of the phase rows (expected epoch, "},
      {{"tiles", kExample, "--by", "kernel"}, 1,
       "norq-profile tiles: --by: unknown row kind \"kernel\" (expected tile or phase)"},
      {{"tiles", kExample, "--grid", "--format", "csv"}, 1, "norq-profile tiles: --grid applies only to --format json"},
      {{"tiles", kExample, "--limit", "-1"}, 1, "norq-profile tiles: --limit: expected a count"},
      {{"tiles", "no-such-file.json", "--sort-by", "idle_cycles"}, 2, "norq-profile tiles: no-such-file.json: "},
      {{"diff", kExample}, 1, "norq-profile diff: NEW is required"},
      {{"diff", kExample, kDatabase}, 1,
       "norq-profile diff: " + kDatabase + " is a calibration database and " + kExample + " a profile;"},
      {{"diff", kDatabase, kExample, "--kind", "compute"}, 1,
       "norq-profile diff: " + kDatabase + " is a calibration database and " + kExample + " a profile;"},
      {{"diff", kDatabase, kDatabase, "--kind", "compute"}, 1,
       "norq-profile diff: --kind does not apply to calibration databases"},
      {{"diff", kDatabase, kDatabase, "--alpha", "0.1"}, 1,
       "norq-profile diff: --alpha does not apply to calibration databases"},
      {{"diff", kExample, kExample, "--alpha", "0"}, 1,
       "norq-profile diff: --alpha: expected a significance level between 0 and 1, both excluded, got \"0\""},
      {{"diff", kExample, kExample, "--alpha", "1"}, 1, "norq-profile diff: --alpha: expected a significance level"},
      {{"diff", kExample, kExample, "--alpha", "nan"}, 1, "norq-profile diff: --alpha: expected a significance level"},
      {{"diff", kExample, kExample, "--fail-above", "-1"}, 1,
       "norq-profile diff: --fail-above: expected a percentage of 0 or more, got \"-1\""},
      {{"diff", kExample, kExample, "--summary", "--fail-above", "5"}, 1,
       "norq-profile diff: --fail-above does not apply to --summary"},
      {{"diff", kExample, kExample, "--summary", "--group-by", "tile"}, 1,
       "norq-profile diff: --group-by does not apply to --summary"},
      {{"diff", kExample, kExample, "--samples", "3"}, 1,
       "norq-profile diff: The following arguments were not expected"},
      {{"diff", kExample, kExample, "--group-by", "metadata"}, 1,
       "norq-profile diff: --group-by metadata needs --metadata-key NAME"},
      {{"diff", kExample, "no-such-file.json"}, 2, "norq-profile diff: no-such-file.json: "},
      {{"diff", kDatabase, "no-such-file.json"}, 2, "norq-profile diff: no-such-file.json: "},
      {{"diff", kExample, broken}, 2, "norq-profile diff: " + broken + ":1:"},
  };
  for (const ErrorCase& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    const Outcome result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    // rfind with position 0 can only match at the start, so this checks that standard error starts
    // with the expected text.
    EXPECT_EQ(result.err.rfind(c.stderr_start, 0), 0u) << result.err;
    // Each error is exactly one line.
    EXPECT_EQ(lines(result.err), 1u) << result.err;
    // A failed command prints nothing to standard output.
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(Errors, CalibrationFailuresPrintTheirMessage) {
  // Two generated profiles that differ only in clock frequency, which calibration must refuse to
  // combine.
  ASSERT_EQ(run({"generate", "--tiles", "2", "--steps", "20", "--clock-hz", "1000000000", "-o", path("a.json").string()})
                .status,
            0);
  ASSERT_EQ(run({"generate", "--tiles", "2", "--steps", "20", "--clock-hz", "1500000000", "-o", path("b.json").string()})
                .status,
            0);
  const Outcome result = run({"calibrate", path("a.json").string(), path("b.json").string(), "--target", "t",
                          "--build-id", "b", "-o", path("db.json").string()});
  EXPECT_EQ(result.status, 2);
  // The message names each file with its clock.
  EXPECT_EQ(result.err, "norq-profile calibrate: profile clock frequencies differ (" + path("a.json").string() +
                            ": 1000000000 Hz, " + path("b.json").string() + ": 1500000000 Hz)\n");
  // A failed calibration writes no database.
  EXPECT_FALSE(fs::exists(path("db.json")));
}

class Calibration : public Scratch {};

// Profiles and parts, in any order, any number of jobs, any split: one database.
TEST_F(Calibration, ProfilesAndPartsStreamToOneDatabase) {
  std::vector<std::string> files;
  // Seed 2 is written as .zst, so compressed and plain inputs are mixed in every calibration
  // below.
  for (const std::string seed : {"1", "2", "3", "4"}) {
    files.push_back(path("p" + seed + ".json" + (seed == "2" ? ".zst" : "")).string());
    ASSERT_EQ(run({"generate", "--tiles", "3", "--steps", "80", "--seed", seed, "-o", files.back()}).status, 0);
  }
  const std::vector<std::string> database{"--target", "t", "--build-id", "b"};
  // Adds the subcommand in front and the target and build id at the end; the parts made with
  // --emit-part below need neither.
  auto calibrate = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "calibrate");
    args.insert(args.end(), database.begin(), database.end());
    const Outcome result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  };
  // The reference: all four profiles in order on one job.
  const std::string whole = calibrate({files[0], files[1], files[2], files[3], "--jobs", "1"});
  // A different order on two jobs must give the same bytes.
  EXPECT_EQ(calibrate({files[3], files[1], files[0], files[2], "--jobs", "2"}), whole);
  // Two parts that split the four profiles unevenly, with the remaining profile given directly.
  ASSERT_EQ(run({"calibrate", files[0], files[3], "--emit-part", "-o", path("a.part").string()}).status, 0);
  ASSERT_EQ(run({"calibrate", files[1], "--emit-part", "-o", path("b.part").string()}).status, 0);
  // Parts and a profile mixed in any order give the bytes of the whole calibration.
  EXPECT_EQ(calibrate({path("b.part").string(), files[2], path("a.part").string()}), whole);

  // A corrupt file among good ones: named, and nothing written over the old result.
  write_file(path("db.json"), "old");
  // The same broken text as in the error cases, placed between two good profiles.
  write_file(path("bad.json"), "{\"format\": \"norq-profile\", \"version\": 1, \"clock_hz\": 5, \"tiles\": [}\n");
  const Outcome bad = run({"calibrate", files[0], path("bad.json").string(), files[1], "--target", "t", "--build-id",
                           "b", "-o", path("db.json").string()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("norq-profile calibrate: " + path("bad.json").string() + ":1:", 0), 0u) << bad.err;
  // The existing output is left as it was.
  EXPECT_EQ(read_file(path("db.json")), "old");
}

TEST_F(Errors, HelpIsThereForEveryCommand) {
  // The empty name stands for the top-level --help.
  for (const std::string command : {"", "summary", "query", "diff", "boundaries", "exchange", "phases", "tiles",
                                    "calibrate", "report", "trace", "generate"}) {
    SCOPED_TRACE(command);
    const Outcome result = command.empty() ? run({"--help"}) : run({command, "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("Usage:"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
  }
  // The query help lists its options, not just a usage line.
  EXPECT_NE(run({"query", "--help"}).out.find("--operation-contains"), std::string::npos);
}

// --- output files and the generator ------------------------------------------------------------

class Output : public Scratch {};

TEST_F(Output, FileGetsExactlyWhatStandardOutputWouldShow) {
  const Outcome printed = run({"phases", kExample, "--format", "csv"});
  ASSERT_EQ(printed.status, 0);
  // The same command writes to a file and not to standard output.
  const Outcome written = run({"phases", kExample, "--format", "csv", "-o", path("phases.csv").string()});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(read_file(path("phases.csv")), printed.out);
  // Nothing left behind beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Output, AFailedRunLeavesAnExistingOutputAlone) {
  // An existing output that a failed run must leave as it was.
  write_file(path("result.json"), "previous");
  const Outcome result = run({"summary", "no-such-file.json", "-o", path("result.json").string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(read_file(path("result.json")), "previous");
}

TEST_F(Output, GenerateWritesTheGeneratorsProfile) {
  // The plain and the .zst name must both read back as the generator's profile.
  for (const std::string name : {"g.json", "g.json.zst"}) {
    SCOPED_TRACE(name);
    const Outcome result = run({"generate", "--tiles", "3", "--steps", "40", "--seed", "9", "--clock-hz", "1000",
                            "-o", path(name).string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The loaded file must equal the library generator's result for the same options, so the CLI
    // passes its options through unchanged.
    EXPECT_EQ(norq_profile::io::load_profile(path(name)),
              norq_profile::generate::generate_profile({.tiles = 3, .steps = 40, .seed = 9, .clock_hz = 1000}));
  }
  // Running again with the same options gives the same bytes, so generation is deterministic.
  ASSERT_EQ(run({"generate", "--tiles", "3", "--steps", "40", "--seed", "9", "--clock-hz", "1000", "-o",
                 path("again.json").string()})
                .status,
            0);
  EXPECT_EQ(read_file(path("again.json")), read_file(path("g.json")));

  // Noise seed, slow kernel and slow factor must reach the generator as the fields they name.
  ASSERT_EQ(run({"generate", "--tiles", "3", "--steps", "40", "--seed", "9", "--noise-seed", "4", "--slow-kernel",
                 "add", "--slow-factor", "1.5", "-o", path("run.json").string()})
                .status,
            0);
  EXPECT_EQ(norq_profile::io::load_profile(path("run.json")),
            norq_profile::generate::generate_profile(
                {.tiles = 3, .steps = 40, .seed = 9, .noise_seed = 4, .slow_kernel = "add", .slow_factor = 1.5}));
}

TEST_F(Output, ReportAndTraceWriteWholeFilesOnly) {
  // The HTML report goes only to the named file.
  const Outcome report = run({"report", kExample, "--shared-clock", "-o", path("report.html").string()});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out, "");
  const std::string page = read_file(path("report.html"));
  // The page starts with the doctype and has the closing tag, so it is whole.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page.substr(0, 40);
  EXPECT_NE(page.find("</html>"), std::string::npos);

  const Outcome trace = run({"trace", kExample, "-o", path("trace.json").string()});
  ASSERT_EQ(trace.status, 0) << trace.err;
  const std::string json = read_file(path("trace.json"));
  EXPECT_NE(json.find("\"traceEvents\""), std::string::npos);
  // One complete slice per sample of the example (8 tiles of 90 samples).
  std::size_t slices = 0;
  // Counts complete-slice events by their compact "ph":"X" text.
  for (std::size_t at = json.find("\"ph\":\"X\""); at != std::string::npos; at = json.find("\"ph\":\"X\"", at + 1)) {
    ++slices;
  }
  // 8 tiles of 90 samples give 720.
  EXPECT_EQ(slices, 720u);

  // There is no standard-output form of either, and a bad file leaves nothing behind.
  EXPECT_EQ(run({"trace", kExample}).status, 1);
  // A run that fails to read its input creates no output file.
  EXPECT_EQ(run({"report", "no-such-file.json", "-o", path("other.html").string()}).status, 2);
  EXPECT_FALSE(fs::exists(path("other.html")));

  // A baseline is read like the profile, errors and all, and opens the page with the comparison.
  const Outcome compared =
      run({"report", kExample, "--baseline", kExample, "-o", path("compared.html").string()});
  ASSERT_EQ(compared.status, 0) << compared.err;
  const std::string with_baseline = read_file(path("compared.html"));
  // The comparison section is the first section of the page.
  EXPECT_EQ(with_baseline.find("<section"), with_baseline.find("<section id=\"changes\">"));
  EXPECT_NE(with_baseline.find("This run compared with " + kExample), std::string::npos);
  // A page without a baseline has no changes section.
  EXPECT_EQ(page.find("id=\"changes\""), std::string::npos);
  // A baseline that cannot be read fails like a missing profile and leaves no page.
  const Outcome missing = run({"report", kExample, "--baseline", "no-such-file.json", "-o", path("other.html").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind("norq-profile report: no-such-file.json: ", 0), 0u) << missing.err;
  EXPECT_FALSE(fs::exists(path("other.html")));
}

// --- trace ---------------------------------------------------------------------------------------

class Trace : public Scratch {};

// A whole gzip member, read back by zlib, which checks its CRC.
std::string gunzip(const std::string& bytes) {
  z_stream stream{};
  // Window bits 15 with 16 added select gzip decoding with header and CRC checks.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<const Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  std::vector<char> buffer(1 << 16);
  int status = Z_OK;
  // Inflates while progress is made. Z_STREAM_END ends the loop on success, and any error also
  // ends it and fails the check below.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    // Appends only the bytes written in this pass.
    out.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);  // one member and nothing after it
  inflateEnd(&stream);
  return out;
}

// A whole zstd frame, read back by libzstd, which checks its content checksum.
std::string unzstd(const std::string& bytes) {
  // The decompression context is freed when the function returns.
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  std::string out;
  // ZSTD_DStreamOutSize is libzstd's recommended output chunk size.
  std::vector<char> buffer(ZSTD_DStreamOutSize());
  std::size_t left = 0;
  for (;;) {
    ZSTD_outBuffer chunk{buffer.data(), buffer.size(), 0};
    left = ZSTD_decompressStream(context.get(), &chunk, &in);
    if (ZSTD_isError(left)) {
      ADD_FAILURE() << ZSTD_getErrorName(left);
      break;
    }
    out.append(buffer.data(), chunk.pos);
    // Done when all the input is consumed and the last chunk was not full. A full chunk may mean
    // libzstd still holds output to flush.
    if (in.pos == in.size && chunk.pos < chunk.size) break;
  }
  EXPECT_EQ(left, 0u);  // the frame is complete
  return out;
}

// .gz and .zst hold exactly the plain text, streamed through the compressor; the files are still
// whole or nothing.
TEST_F(Trace, CompressedSuffixesHoldThePlainText) {
  // The default trace, kept to compare with the .txt output below.
  std::string default_text;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--tiles", "1-3,6", "--details", "--shared-clock"}}) {
    // Writes the trace under the given name with this round's options and returns the file's
    // bytes.
    const auto written = [&](const std::string& name) {
      std::vector<std::string> args{"trace", kExample, "-o", path(name).string()};
      args.insert(args.end(), options.begin(), options.end());
      const Outcome result = run(args);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out + result.err, "");
      return read_file(path(name));
    };
    const std::string plain = written("trace.json");
    ASSERT_NE(plain.find("\"traceEvents\""), std::string::npos);
    if (options.empty()) default_text = plain;
    const std::string gzip = written("trace.json.gz");
    // 1f 8b is the gzip magic number.
    EXPECT_EQ(gzip.substr(0, 2), "\x1f\x8b");
    // Less than a quarter of the plain size shows the output is really compressed.
    EXPECT_LT(gzip.size(), plain.size() / 4);
    EXPECT_EQ(gunzip(gzip), plain);
    const std::string zstd = written("trace.json.zst");
    // The zstd frame magic number in file byte order.
    EXPECT_EQ(zstd.substr(0, 4), "\x28\xb5\x2f\xfd");
    EXPECT_LT(zstd.size(), plain.size() / 4);
    EXPECT_EQ(unzstd(zstd), plain);
  }
  // Any other suffix is plain text; a run that fails leaves no file, compressed or not.
  EXPECT_EQ(run({"trace", kExample, "-o", path("trace.txt").string()}).status, 0);
  EXPECT_EQ(read_file(path("trace.txt")), default_text);
  // Removes the file from the first round, so the check below sees only what the failing runs
  // leave.
  fs::remove(path("trace.json.gz"));
  // A missing input gives status 2 and no .gz.
  EXPECT_EQ(run({"trace", "no-such-file.json", "-o", path("trace.json.gz").string()}).status, 2);
  // Tile 9 is well formed but not in the example, whose tiles run 0 to 7, so it fails at run time
  // with status 2.
  EXPECT_EQ(run({"trace", kExample, "--tiles", "9", "-o", path("trace.json.gz").string()}).status, 2);
  EXPECT_FALSE(fs::exists(path("trace.json.gz")));
}

TEST_F(Trace, TileListsChooseTheTracksAndTheTraceNamesWhatItLeftOut) {
  // The two lists combine to tiles 0, 1, 2, 5, 6 and 7; the range 6-1000 may go beyond the tiles
  // that exist.
  const Outcome result =
      run({"trace", kExample, "--tiles", "5,0-2", "--tiles", "6-1000", "-o", path("trace.json").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");  // the note is in the trace alone
  simdjson::dom::parser parser;
  const simdjson::padded_string text(read_file(path("trace.json")));
  const simdjson::dom::element trace = parser.parse(text);
  const simdjson::dom::element other = trace["otherData"];
  // Tiles 0 to 7 in the example: only 3 and 4 are left out, and the filter is the tiles kept.
  EXPECT_EQ(std::string_view(other["tile_filter"]), "0-2,5-7");
  EXPECT_EQ(std::uint64_t(other["tiles_left_out"]), 2u);
  // 2 tiles left out of 90 samples each give 180.
  EXPECT_EQ(std::uint64_t(other["samples_left_out"]), 180u);
  std::vector<std::int64_t> tracks;
  for (const simdjson::dom::element event : trace["traceEvents"].get_array()) {
    // Each tile's track gets a thread_name metadata event whose tid is its physical tile.
    if (std::string_view(event["name"]) == "thread_name") tracks.push_back(event["tid"]);
  }
  EXPECT_EQ(tracks, (std::vector<std::int64_t>{0, 1, 2, 5, 6, 7}));
}

// Each list is read whole; the message names the item that is wrong and what was expected.
TEST_F(Trace, BadTileListsAreRefusedWithTheItemAndTheReason) {
  // Each list with the message expected after "--tiles: ".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "expected physical tile numbers and ranges A-B such as 0-15,32, got nothing"},
      {"0-15,,32", "\"0-15,,32\": item 2 is empty (expected a physical tile number or a range A-B)"},
      {"3,", "\"3,\": item 2 is empty (expected a physical tile number or a range A-B)"},
      {"40-32", "\"40-32\": the range ends before it starts (expected A-B with A at most B)"},
      {"1,7-3", "\"1,7-3\": item 2, \"7-3\": the range ends before it starts (expected A-B with A at most B)"},
      {"0-4294967296", "\"0-4294967296\": 4294967296 is above the largest physical tile number, 4294967295"},
      {"99999999999999999999999", "\"99999999999999999999999\": 99999999999999999999999 is above the largest "
                                  "physical tile number, 4294967295"},
      {"2,x", "\"2,x\": item 2, \"x\": expected a physical tile number or a range A-B"},
      {"-3", "\"-3\": expected a physical tile number or a range A-B"},
      {"1-2-3", "\"1-2-3\": expected a physical tile number or a range A-B"},
      {"1, 2", "\"1, 2\": item 2, \" 2\": expected a physical tile number or a range A-B"},
  };
  for (const auto& [list, message] : cases) {
    SCOPED_TRACE(list);
    const Outcome result = run({"trace", kExample, "--tiles", list, "-o", path("trace.json").string()});
    EXPECT_EQ(result.status, 1);
    // The whole of standard error is compared, including the pointer to the help.
    EXPECT_EQ(result.err, "norq-profile trace: --tiles: " + message + " (see 'norq-profile trace --help')\n");
  }
  // Well formed, but naming no tile of the profile: refused rather than taken for every tile.
  const Outcome none = run({"trace", kExample, "--tiles", "8-20", "--tiles", "4000", "-o", path("trace.json").string()});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "norq-profile trace: --tiles 8-20,4000: no tile of " + kExample +
                          " is listed (its physical tiles run from 0 to 7)\n");
  // The refusal happens before any output is created.
  EXPECT_FALSE(fs::exists(path("trace.json")));
}

// --- tiles ---------------------------------------------------------------------------------------

class Tiles : public Scratch {};

// The first column of each CSV row: the order of the rows.
std::vector<std::string> first_cells(const std::string& csv) {
  std::vector<std::string> cells;
  std::istringstream lines(csv);
  std::string line;
  // Skips the header so only data rows count.
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) cells.push_back(line.substr(0, line.find(',')));
  return cells;
}

TEST_F(Tiles, AnyColumnSortsAmountsLargestFirstNumbersAscendingAbsentLast) {
  // Tiles 5 and 2 work 100 and 60 cycles before exchange 1, tile 5 arriving last, 40 after tile 2;
  // tile 7 only idles, so it has no work ratios and no worst phase.
  using namespace norq_package::profile;
  // Only compute steps get a kernel, so idle and exchange steps fall under no kernel.
  const auto step = [](StepKind kind, std::uint32_t phase, std::uint32_t start, std::uint32_t end) {
    return CycleSample{.step = {.phase = phase, .kind = kind, .kernel = kind == StepKind::Compute ? "gemm" : ""},
                       .start_cycle = start,
                       .end_cycle = end};
  };
  // The tile computes from 0 to work in phase 0, then exchanges until cycle 200. Tile 5 computes
  // 100 cycles and tile 2 computes 60, so tile 5 reaches the exchange 40 cycles later.
  const auto worker = [&](std::uint32_t tile, std::uint32_t work) {
    return TileProfile{.physical_tile = tile,
                       .samples = {step(StepKind::Compute, 0, 0, work), step(StepKind::Exchange, 1, work, 200)}};
  };
  // Tiles are saved in the order 5, 7, 2, so no expected order below is just the file order.
  norq_profile::io::save_profile(ProfileReport{.clock_hz = 1'000'000,
                                 .tiles = {worker(5, 100), TileProfile{.physical_tile = 7,
                                                                       .samples = {step(StepKind::Idle, 0, 0, 200)}},
                                           worker(2, 60)}},
                   path("three.json"));
  // Each case gives the extra options and the tiles in the order the CSV rows must list them.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> tiles;
  } cases[] = {
      {{}, {"5", "2", "7"}},                                               // late_spread_cycles, ties by tile
      {{"--sort-by", "late_count"}, {"5", "2", "7"}},
      {{"--sort-by", "Mean-Work-Ratio"}, {"5", "2", "7"}},                 // 1.25, 0.75, absent
      {{"--sort-by", "idle_cycles"}, {"7", "2", "5"}},
      {{"--sort-by", "physical_tile"}, {"2", "5", "7"}},                   // a tile number: ascending
      {{"--sort-by", "worst_phase_next_exchange_phase"}, {"2", "5", "7"}}, // ties by tile, absent last
      {{"--sort-by", "compute_cycles", "--limit", "2"}, {"5", "2"}},
      {{"--limit", "0"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"tiles", path("three.json").string(), "--format", "csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The last argument names the case in a failure.
    SCOPED_TRACE(args.back());
    const Outcome result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(first_cells(result.out), c.tiles);
  }
  // The table shows the column that orders the rows, also one it leaves out otherwise.
  const Outcome table = run({"tiles", path("three.json").string(), "--sort-by", "sample_count"});
  EXPECT_NE(table.out.find("samples"), std::string::npos) << table.out;
  // The caption names the sort column, its heading, the direction and how many rows are shown.
  EXPECT_NE(table.out.find("tiles by sample_count (\"samples\"), largest first, ties by tile; 3 of 3 shown"),
            std::string::npos)
      << table.out;
}

// Sorted and cut, the grid still has the work of the document's tiles[t] in its phases[p] at row p,
// column t: its rows add up to the phases' work and its columns to the tiles' compute.
TEST_F(Tiles, TheGridFollowsTheListedRows) {
  // Options: everything shown; tiles cut to 3; phases sorted by imbalance and cut to 4.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--limit", "3"}, {"--by", "phase", "--sort-by", "imbalance", "--limit", "4"}}) {
    std::vector<std::string> args{"tiles", kExample, "--format", "json", "--grid"};
    args.insert(args.end(), options.begin(), options.end());
    SCOPED_TRACE(args.back());
    const Outcome result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    simdjson::dom::parser parser;
    const simdjson::padded_string text(result.out);
    const simdjson::dom::element report = parser.parse(text)["tile_work"];
    const simdjson::dom::array tiles = report["tiles"];
    const simdjson::dom::array phases = report["phases"];
    const simdjson::dom::array grid = report["phase_tile_work"];
    // The grid is row-major, one row per listed phase with one cell per listed tile, so cell (p,
    // t) is at p * tiles + t.
    ASSERT_EQ(grid.size(), tiles.size() * phases.size());
    std::vector<std::uint64_t> cells;
    for (const simdjson::dom::element cell : grid) cells.push_back(cell.get_uint64());
    // True when no tile was cut by --limit.
    const bool every_tile = tiles.size() == std::uint64_t(report["tile_count"]);
    // Phases are cut only when they are the rows, that is with --by phase.
    const bool every_phase = options.empty() || options.front() != "--by";
    // --limit 3 must cut the example's tiles, while --by phase keeps every tile.
    EXPECT_EQ(every_tile, options.empty() || options.front() == "--by");
    std::size_t t = 0;
    for (const simdjson::dom::element tile : tiles) {
      std::uint64_t column = 0;
      for (std::size_t p = 0; p < phases.size(); ++p) column += cells[p * tiles.size() + t];
      // A column adds up to the tile's compute only when every phase is listed.
      if (every_phase) {
        EXPECT_EQ(column, std::uint64_t(tile["compute_cycles"])) << "tile " << t;
      }
      ++t;
    }
    std::size_t p = 0;
    // Starts above any imbalance, so the first phase passes.
    double previous = 1e300;
    for (const simdjson::dom::element phase : phases) {
      std::uint64_t row = 0;
      for (std::size_t c = 0; c < tiles.size(); ++c) row += cells[p * tiles.size() + c];
      if (every_tile) {
        EXPECT_EQ(row, std::uint64_t(phase["work_cycles"])) << "phase " << p;
      }
      // With phases as the sorted rows, imbalance must not increase down the list.
      if (!every_phase) {
        const double imbalance = phase["imbalance"];
        EXPECT_LE(imbalance, previous);
        previous = imbalance;
      }
      ++p;
    }
  }
}

// --- where -o writes, failed writes, readers that go away, signals -------------------------------

// Starts the binary from the source folder with `stdout_fd` as its standard output and standard
// error into `err`; returns its process id.
pid_t spawn_cli(const std::vector<std::string>& args, int stdout_fd, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy on descriptor 1 does not keep close-on-exec, so the caller may open stdout_fd with
  // O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, kSource.c_str());
  std::vector<std::string> argv_text{NORQ_CLI};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // -1 on failure, which callers check with ASSERT_GT.
  if (posix_spawn(&pid, NORQ_CLI, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  // -1 if the wait fails. Otherwise the status is encoded as in Scratch::run.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Destinations : public Scratch {};

TEST_F(Destinations, DashLinksDevicesAndFifosAreWrittenNotReplaced) {
  const std::vector<std::string> command{"phases", kExample, "--format", "csv"};
  // The standard-output form, which every destination below must receive unchanged.
  const std::string expected = run(command).out;
  ASSERT_FALSE(expected.empty());
  // Runs the command with "-o" and the given destination.
  const auto with_output = [&](const std::string& output) {
    std::vector<std::string> args = command;
    args.insert(args.end(), {"-o", output});
    return run(args);
  };

  // "-" is standard output, not a file named "-" in the working folder.
  Outcome result = with_output("-");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, expected);
  // No file named "-" is created in the child's working folder.
  EXPECT_FALSE(fs::exists(kSource / "-"));

  // /dev/stdout is the standard output the caller gave, and stays what it is.
  result = with_output("/dev/stdout");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, expected);
  // The device entry must still be a link or a character device, not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink("/dev/stdout") || fs::is_character_file("/dev/stdout"));
  // Writing to /dev/null succeeds and the device stays a device.
  EXPECT_EQ(with_output("/dev/null").status, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A link is followed; its target is replaced and the link stays a link.
  write_file(path("target.csv"), "old");
  // A relative link, resolved against the scratch folder.
  fs::create_symlink("target.csv", path("link.csv"));
  result = with_output(path("link.csv").string());
  EXPECT_EQ(result.status, 0) << result.err;
  // The file the link points to is rewritten and the link itself stays a link.
  EXPECT_TRUE(fs::is_symlink(path("link.csv")));
  EXPECT_EQ(read_file(path("target.csv")), expected);

  // A FIFO gets the bytes and stays a FIFO.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO blocks until both ends are open, so a reader thread must open it while the
  // command writes.
  std::thread reader([&] { received = read_file(path("fifo")); });
  result = with_output(path("fifo").string());
  reader.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
  // Only target.csv, link.csv and the FIFO remain; no temporary is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(Destinations, AFullDeviceIsAnErrorNamingTheFile) {
  // Writes to /dev/full fail with ENOSPC, which must become status 2 and a message naming the
  // file.
  const Outcome to_file = run({"summary", kExample, "-o", "/dev/full"});
  EXPECT_EQ(to_file.status, 2);
  EXPECT_EQ(to_file.err, "norq-profile summary: /dev/full: cannot write: No space left on device\n");

  // Standard output on /dev/full: the analysis and the help text both fail.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"summary", kExample}, std::vector<std::string>{"query", "--help"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    // Both the analysis output and the help text must report the failed write, with one line and
    // status 2.
    const pid_t pid = spawn_cli(args, full, path("err"));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_status(pid), 2);
    const std::string err = read_file(path("err"));
    EXPECT_NE(err.find("standard output: cannot write: No space left on device"), std::string::npos) << err;
    EXPECT_EQ(lines(err), 1u) << err;
  }
  ::close(full);
}

TEST_F(Destinations, AReaderThatGoesAwayEndsTheCommandQuietly) {
  // The shape of `norq-profile query ... | head -1` once head has exited.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", kExample, "--group-by", "tile", "--samples", "50"},
        std::vector<std::string>{"query", kExample, "--format", "json", "-o", "-"},
        std::vector<std::string>{"summary", "--help"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    int pipe_fds[2];
    // A pipe whose read end is closed before the spawn, so every write to it fails with EPIPE or
    // raises SIGPIPE.
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ::close(pipe_fds[0]);
    const pid_t pid = spawn_cli(args, pipe_fds[1], path("err"));
    ::close(pipe_fds[1]);
    ASSERT_GT(pid, 0);
    // Status 0 and empty standard error: a reader that has gone away is not reported as an error.
    EXPECT_EQ(wait_status(pid), 0);
    EXPECT_EQ(read_file(path("err")), "");
  }
}

// Kills the command with SIGTERM once it has a file open in `folder` (or lets it finish), then
// checks that the folder holds no temporary: nothing, or the whole `result`.
void expect_no_leftover_when_killed(const std::vector<std::string>& args, const fs::path& folder,
                                    const std::string& result, const fs::path& err) {
  // Standard output goes to /dev/null; only the file written with -o matters.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = spawn_cli(args, null, err);
  ::close(null);
  ASSERT_GT(pid, 0);
  // On Linux each entry in /proc/PID/fd is a link to a file the process has open.
  const fs::path descriptors = fs::path("/proc") / std::to_string(pid) / "fd";
  const std::string prefix = folder.string() + "/";
  bool writing = false;
  while (!writing) {
    int status = 0;
    // Polls without blocking, so a command that finishes early is noticed.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Done before it was seen writing (a very fast machine): the result must be whole.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);
      // The only entry left must be the finished result.
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
      return;
    }
    std::error_code error;
    // The error_code forms are used because the process may exit and its /proc entries vanish
    // during the loop.
    for (fs::directory_iterator it(descriptors, error), end; !error && it != end; it.increment(error)) {
      std::error_code link_error;
      const std::string target = fs::read_symlink(it->path(), link_error).string();
      // Any open file under the folder counts as writing, whether it is a temporary or the output
      // itself.
      if (!link_error && target.rfind(prefix, 0) == 0) writing = true;
    }
    // Polls every millisecond until a file is open.
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGTERM);
  const int status = wait_status(pid);
  // 143 if SIGTERM killed it, or 0 if it finished before the signal arrived.
  EXPECT_TRUE(status == 128 + SIGTERM || status == 0) << status;
  // Anything in the folder must be the complete result; any other name is a temporary left behind.
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string(), result) << "left behind: " << entry.path();
  }
}

TEST_F(Destinations, SigtermWhileWritingLeavesNoTemporary) {
  // A trace of this profile takes long enough to write that the kill usually lands mid-write.
  norq_profile::io::save_profile(norq_profile::generate::generate_profile({.tiles = 200, .steps = 2000}),
                                 path("big.json"));
  // A folder of its own, so the profile and the error file do not count as leftovers.
  fs::create_directory(path("out"));
  expect_no_leftover_when_killed({"trace", path("big.json").string(), "-o", path("out/trace.json").string()},
                                 path("out"), "trace.json", path("err"));
}

// Enable once io::save_profile writes through the support library's OutputFile.
TEST_F(Destinations, SigtermWhileGeneratingLeavesNoTemporary) {
  // The generator writes its profile into an empty folder of its own.
  fs::create_directory(path("out"));
  expect_no_leftover_when_killed(
      {"generate", "--tiles", "200", "--steps", "2000", "-o", path("out/big.json").string()}, path("out"), "big.json",
      path("err"));
}

// --- diff ----------------------------------------------------------------------------------------

// One field of the CSV row that starts with `row` (a group or kernel without commas).
std::string csv_field(const std::string& csv, const std::string& row, const std::string& column) {
  // Splits on commas. getline drops an empty last field, so one is added back: "a,b," gives a, b
  // and "".
  const auto fields = [](const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) out.push_back(field);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
  };
  std::stringstream lines(csv);
  std::string header;
  std::getline(lines, header);
  const std::vector<std::string> names = fields(header);
  // The column is found by its header name, so the order of the columns does not matter.
  const auto at = std::find(names.begin(), names.end(), column);
  if (at == names.end()) return "(no column " + column + ")";
  for (std::string line; std::getline(lines, line);) {
    // A row is found by its first field followed by a comma, so gemm-f32 does not match gemm-f32x.
    if (line.rfind(row + ",", 0) == 0) return fields(line).at(static_cast<std::size_t>(at - names.begin()));
  }
  return "(no row " + row + ")";
}

class Diff : public Scratch {
 protected:
  // Two runs of one program (other noise); in the new one every gemm-f32 sample takes twice as long.
  void SetUp() override {
    Scratch::SetUp();
    // Same program seed with a different noise seed. Only the new run doubles every gemm-f32
    // sample.
    norq_profile::generate::GenerateOptions options{.tiles = 4, .steps = 200, .seed = 7, .noise_seed = 1};
    norq_profile::io::save_profile(norq_profile::generate::generate_profile(options), path("base.json"));
    options.noise_seed = 2;
    options.slow_kernel = "gemm-f32";
    options.slow_factor = 2.0;
    norq_profile::io::save_profile(norq_profile::generate::generate_profile(options), path("slow.json"));
    base_ = path("base.json").string();
    slow_ = path("slow.json").string();
  }

  std::string base_;
  std::string slow_;
};

// The table line of a group.
std::string table_row(const std::string& table, const std::string& group) {
  // Finds the line that starts with the group followed by a space; the first line of the table can
  // never match.
  const std::size_t at = table.find("\n" + group + " ");
  if (at == std::string::npos) return "(no row " + group + ")";
  return table.substr(at + 1, table.find('\n', at + 1) - at - 1);
}

TEST_F(Diff, TheExampleAgainstItselfChangesNothingAndPassesAnyGate) {
  // Even a zero threshold passes, because comparing a profile with itself changes nothing.
  const Outcome csv = run({"diff", kExample, kExample, "--fail-above", "0", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.err, "");
  for (const std::string kernel : {"add", "gemm-f16", "(no kernel)"}) {
    SCOPED_TRACE(kernel);
    // Samples without a kernel are grouped under "(no kernel)".
    EXPECT_EQ(csv_field(csv.out, kernel, "presence"), "both");
    EXPECT_EQ(csv_field(csv.out, kernel, "work_cycles_change"), "0");
    EXPECT_EQ(csv_field(csv.out, kernel, "p_value"), "1");
    EXPECT_EQ(csv_field(csv.out, kernel, "significant"), "0");
  }
}

TEST_F(Diff, ASlowerKernelIsSignificantAndFailsTheGateAfterTheOutput) {
  const Outcome table = run({"diff", base_, slow_, "--fail-above", "5"});
  // Status 3 means the gate failed, after the output was written.
  EXPECT_EQ(table.status, 3);
  EXPECT_EQ(table.out.rfind("base: " + base_ + ": 4 tiles", 0), 0u) << table.out;
  // Standard output is a capture file, not a terminal, so no colour codes may appear.
  EXPECT_EQ(table.out.find("\x1b["), std::string::npos) << "coloured although not a terminal";
  EXPECT_EQ(lines(table.err), 1u) << table.err;
  EXPECT_EQ(table.err.rfind("norq-profile diff: ", 0), 0u) << table.err;
  // The gate message names the group with the worst change.
  EXPECT_NE(table.err.find("the worst is gemm-f32: work cycles "), std::string::npos) << table.err;
  // The group's row: a signed change and "yes".
  const std::string row = table_row(table.out, "gemm-f32");
  EXPECT_NE(row.find(" +"), std::string::npos) << row;
  EXPECT_TRUE(row.ends_with(" yes")) << row;

  const Outcome csv = run({"diff", base_, slow_, "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv_field(csv.out, "gemm-f32", "significant"), "1");
  // Doubling gemm-f32 must show as more than a 50% relative increase despite the different noise.
  EXPECT_GT(std::stod(csv_field(csv.out, "gemm-f32", "work_cycles_relative_change")), 0.5);

  // Written to a file, the output is whole before the status says what was found.
  const Outcome to_file = run({"diff", base_, slow_, "--fail-above", "5", "-o", path("diff.txt").string()});
  EXPECT_EQ(to_file.status, 3);
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(read_file(path("diff.txt")), table.out);
  EXPECT_EQ(to_file.err, table.err);

  // A threshold above the change passes; so does the same change the other way (faster), whose
  // changes are negative in every format.
  const Outcome high = run({"diff", base_, slow_, "--fail-above", "1000"});
  EXPECT_EQ(high.status, 0);
  EXPECT_EQ(high.err, "");
  EXPECT_EQ(high.out, table.out);
  const Outcome faster = run({"diff", slow_, base_, "--fail-above", "0", "--format", "csv"});
  EXPECT_EQ(faster.status, 0) << faster.err;
  // Swapping base and new exactly negates the change.
  EXPECT_EQ(csv_field(faster.out, "gemm-f32", "work_cycles_change"),
            "-" + csv_field(csv.out, "gemm-f32", "work_cycles_change"));
  const Outcome json = run({"diff", slow_, base_, "--format", "json"});
  EXPECT_NE(json.out.find("\"change\": -" + csv_field(csv.out, "gemm-f32", "work_cycles_change") + ",\n"),
            std::string::npos);
  const std::string faster_row = table_row(run({"diff", slow_, base_}).out, "gemm-f32");
  EXPECT_NE(faster_row.find(" -"), std::string::npos) << faster_row;
  EXPECT_EQ(faster_row.find('+'), std::string::npos) << faster_row;

  // The gate reads every group, not only those a limit leaves on screen.
  const Outcome limited = run({"diff", base_, slow_, "--sort-by", "name", "--limit", "1", "--fail-above", "5"});
  EXPECT_EQ(limited.status, 3);
  EXPECT_EQ(limited.out.find("gemm-f32"), std::string::npos) << limited.out;
  EXPECT_NE(limited.err.find("gemm-f32"), std::string::npos) << limited.err;
}

TEST_F(Diff, CalibrationDatabasesCompareKeyByKey) {
  const std::string a = path("a.json").string();
  const std::string b = path("b.json").string();
  // Two databases from the base and the slowed run, with different build ids so the headers
  // differ.
  ASSERT_EQ(run({"calibrate", base_, "--target", "t", "--build-id", "one", "-o", a}).status, 0);
  ASSERT_EQ(run({"calibrate", slow_, "--target", "t", "--build-id", "two", "-o", b}).status, 0);

  const Outcome table = run({"diff", a, b});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("base: " + a + ": calibration database of target \"t\", build \"one\""),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("new:  " + b + ": calibration database of target \"t\", build \"two\""),
            std::string::npos);
  // Largest change of the median first: a slowed gemm-f32 key, in both.
  const Outcome csv = run({"diff", a, b, "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The first data row after the header.
  const std::string first = csv.out.substr(csv.out.find('\n') + 1);
  EXPECT_EQ(first.rfind("gemm-f32,", 0), 0u) << first;

  // At 50 percent the slowed key fails the gate, and the output stays the same as without a gate.
  const Outcome gate = run({"diff", a, b, "--fail-above", "50"});
  EXPECT_EQ(gate.status, 3);
  EXPECT_EQ(gate.out, table.out);
  EXPECT_NE(gate.err.find("the worst is gemm-f32 ("), std::string::npos) << gate.err;
  EXPECT_EQ(lines(gate.err), 1u);
  EXPECT_EQ(run({"diff", a, b, "--fail-above", "1000"}).status, 0);
  // In the other direction gemm-f32 got faster, which does not trip the gate.
  EXPECT_EQ(run({"diff", b, a, "--fail-above", "50"}).status, 0) << "gemm-f32 got faster";

  // A database that does not parse is named with the place.
  write_file(path("bad.json"), "{\"format\": \"norq-calibration-database\", \"schema_version\": 1, \"target\": 5}\n");
  const Outcome bad = run({"diff", a, path("bad.json").string()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("norq-profile diff: " + path("bad.json").string() + ":1:", 0), 0u) << bad.err;
}

// What the command showed on a terminal as its standard output.
std::string shown_on_terminal(const std::vector<std::string>& args, const fs::path& err) {
  // A pseudo-terminal pair: the child's standard output is the terminal side, so it sees a
  // terminal.
  const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0 || ::grantpt(controller) != 0 || ::unlockpt(controller) != 0) return "(no terminal)";
  const int terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const pid_t pid = spawn_cli(args, terminal, err);
  ::close(terminal);
  std::string shown;
  char buffer[4096];
  // Read while it writes, so a full terminal buffer cannot stall it; EIO once it has closed it.
  for (ssize_t n = 0; (n = ::read(controller, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  // Reaps the child; its status is not checked here.
  wait_status(pid);
  ::close(controller);
  return shown;
}

TEST_F(Diff, SignificantRowsAreColouredOnlyOnATerminal) {
  // Skips the test where no pseudo-terminal can be opened.
  if (const int probe = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC); probe >= 0) {
    ::close(probe);
  } else {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  // Saves NO_COLOR so it can be restored at the end.
  const char* inherited = std::getenv("NO_COLOR");
  const std::string saved = inherited != nullptr ? inherited : "";
  ::unsetenv("NO_COLOR");
  const std::string slower = shown_on_terminal({"diff", base_, slow_}, path("err"));
  // Red (31) marks gemm-f32 as slower, and no row is green (32).
  EXPECT_NE(slower.find("\x1b[31mgemm-f32 "), std::string::npos) << slower;
  EXPECT_EQ(slower.find("\x1b[32m"), std::string::npos) << slower;
  // Swapped, gemm-f32 is faster and shown in green.
  EXPECT_NE(shown_on_terminal({"diff", slow_, base_}, path("err")).find("\x1b[32mgemm-f32 "), std::string::npos);

  // Not into a file, even from a terminal, and not when NO_COLOR asks.
  shown_on_terminal({"diff", base_, slow_, "-o", path("diff.txt").string()}, path("err"));
  EXPECT_EQ(read_file(path("diff.txt")).find("\x1b["), std::string::npos);
  ::setenv("NO_COLOR", "1", 1);
  const std::string plain = shown_on_terminal({"diff", base_, slow_}, path("err"));
  EXPECT_NE(plain.find("gemm-f32 "), std::string::npos) << plain;
  EXPECT_EQ(plain.find("\x1b["), std::string::npos) << plain;
  if (inherited != nullptr) {
    ::setenv("NO_COLOR", saved.c_str(), 1);
  } else {
    ::unsetenv("NO_COLOR");
  }
}

// The committed example is what the documented command generates.
TEST_F(Output, ExampleProfileIsReproducible) {
  // The arguments the example is documented to come from.
  ASSERT_EQ(run({"generate", "--tiles", "8", "--steps", "90", "--seed", "1", "-o", path("example.json").string()})
                .status,
            0);
  // The output must match the committed example byte for byte.
  EXPECT_EQ(read_file(path("example.json")), read_file(kSource / kExample));
}

// --- convert -------------------------------------------------------------------------------------

class Convert : public Scratch {};

// The binary file reads as the JSON one everywhere, converts back to the same bytes, and a failed
// conversion leaves nothing behind.
TEST_F(Convert, BinaryFilesRoundTripAndWorkWithEveryCommand) {
  const std::string binary = path("example.norq").string();
  // Converts the JSON example into the binary form, printing nothing.
  Outcome result = run({"convert", kExample, binary});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"query", "--group-by", "kernel", "--format", "csv"},
        std::vector<std::string>{"phases", "--format", "csv"}, std::vector<std::string>{"tiles", "--format", "csv"}}) {
    // Each command runs on the JSON file and on the binary file with the same options.
    std::vector<std::string> on_json{command.front(), kExample}, on_binary{command.front(), binary};
    on_json.insert(on_json.end(), command.begin() + 1, command.end());
    on_binary.insert(on_binary.end(), command.begin() + 1, command.end());
    const Outcome expected = run(on_json), got = run(on_binary);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, expected.out) << command.front();
  }
  // Summary names the binary file as its input.
  EXPECT_NE(run({"summary", binary}).out.find("example.norq: "), std::string::npos);

  // "-" writes the JSON to standard output, and the bytes must be the committed example even with
  // 3 jobs.
  result = run({"convert", binary, "-", "--jobs", "3"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, read_file(kSource / kExample));
  // Compressed output is compared as a loaded profile, not byte for byte.
  ASSERT_EQ(run({"convert", binary, path("example.json.zst").string()}).status, 0);
  EXPECT_EQ(norq_profile::io::load_profile(path("example.json.zst")), norq_profile::io::load_profile(kSource / kExample));

  std::string cut = read_file(binary);
  // Half the binary file, so reading must hit its end too early.
  cut.resize(cut.size() / 2);
  write_file(path("cut.norq"), cut);
  result = run({"convert", path("cut.norq").string(), path("out.json").string()});
  EXPECT_EQ(result.status, 2);
  // The message names the file and the byte offset where reading failed.
  EXPECT_TRUE(result.err.starts_with("norq-profile convert: " + path("cut.norq").string() + ": byte ")) << result.err;
  EXPECT_NE(result.err.find("truncated file"), std::string::npos) << result.err;
  // A failed conversion creates no output file.
  EXPECT_FALSE(fs::exists(path("out.json")));
  // With no output argument, convert fails as a usage error.
  EXPECT_EQ(run({"convert", kExample}).status, 1);
}

}  // namespace

