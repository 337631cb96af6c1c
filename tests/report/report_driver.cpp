// Writes the HTML report and the trace of a generated or given profile, for the browser checks.
//
//   report_driver [--profile FILE | --tiles N --steps N --seed N [--noise-seed N]
//                  [--slow-kernel K --slow-factor F]] [--shared-clock] [--title TEXT]
//                 [--baseline-noise-seed N [--baseline-slow-kernel K --baseline-slow-factor F]]
//                 --html OUT --trace OUT
//
// A baseline noise seed compares the page with a run of the same generated program under that
// noise (and its own slow kernel, if any).
#include <norq_profile_generate/generate.hpp>
#include <norq_profile_io/profile_file.hpp>
#include <norq_profile_report/report.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Binary mode writes the text's bytes, newlines included, unchanged, replacing any existing file.
void write(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  // The stream is checked only after close, so one test catches a file that would not open, a
  // failed write or a failed final flush.
  if (!file) throw std::runtime_error(path + ": cannot write");
}

std::uint64_t number(std::string_view flag, const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // Empty text and any unparsed trailing character both throw: "40" gives 40, while "40k" and ""
  // fail with a message naming the flag.
  if (*text == '\0' || *end != '\0') throw std::runtime_error(std::string(flag) + ": expected a number, got \"" + text + "\"");
  return value;
}

// Same rule as number, for decimals such as "2.5".
double decimal(std::string_view flag, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0') throw std::runtime_error(std::string(flag) + ": expected a number, got \"" + text + "\"");
  return value;
}

}  // namespace

// A function try block: an exception from parsing, generating, loading or writing is printed on
// stderr and the run ends with status 2.
int main(int argc, char** argv) try {
  norq_profile::generate::GenerateOptions generate{.tiles = 48, .steps = 400, .seed = 7};
  // Holds only the baseline's noise seed from the flags; the other generation options are copied
  // from generate after parsing.
  std::optional<norq_profile::generate::GenerateOptions> baseline;
  std::string baseline_slow_kernel;
  double baseline_slow_factor = 1.0;
  std::optional<std::string> profile;
  std::string html;
  std::string trace;
  norq_profile::report::ReportOptions options{.title = "norq profile report"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // The one flag without a value; every other flag takes the next argument, hence the check
    // below.
    if (flag == "--shared-clock") {
      options.shared_clock = true;
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error(std::string(flag) + ": missing value");
    const char* value = argv[++i];
    // A repeated flag overwrites the earlier value, and each --baseline-noise-seed re-creates the
    // baseline options.
    if (flag == "--profile") profile = value;
    else if (flag == "--tiles") generate.tiles = static_cast<std::uint32_t>(number(flag, value));
    else if (flag == "--steps") generate.steps = static_cast<std::uint32_t>(number(flag, value));
    else if (flag == "--seed") generate.seed = number(flag, value);
    else if (flag == "--noise-seed") generate.noise_seed = number(flag, value);
    else if (flag == "--slow-kernel") generate.slow_kernel = value;
    else if (flag == "--slow-factor") generate.slow_factor = decimal(flag, value);
    else if (flag == "--baseline-noise-seed") baseline.emplace().noise_seed = number(flag, value);
    else if (flag == "--baseline-slow-kernel") baseline_slow_kernel = value;
    else if (flag == "--baseline-slow-factor") baseline_slow_factor = decimal(flag, value);
    else if (flag == "--title") options.title = value;
    else if (flag == "--html") html = value;
    else if (flag == "--trace") trace = value;
    else throw std::runtime_error("unknown option " + std::string(flag));
  }
  const auto started = std::chrono::steady_clock::now();
  // A given --profile wins, and the generation flags then shape only the baseline.
  const auto report = profile ? norq_profile::io::load_profile(*profile)
                              : norq_profile::generate::generate_profile(generate);
  std::optional<norq_package::profile::ProfileReport> base;
  // The baseline is generated even beside a loaded profile, with the same tiles, steps and seed;
  // without the --baseline slow flags it has no slow kernel and a factor of 1.0.
  if (baseline) {
    norq_profile::generate::GenerateOptions base_options = generate;
    base_options.noise_seed = baseline->noise_seed;
    base_options.slow_kernel = baseline_slow_kernel;
    base_options.slow_factor = baseline_slow_factor;
    base = norq_profile::generate::generate_profile(base_options);
    // The pointer stays valid because base lives until main returns.
    options.baseline = &*base;
  }
  const auto loaded = std::chrono::steady_clock::now();
  if (!html.empty()) write(html, norq_profile::report::render_html_report(report, options));
  const auto rendered = std::chrono::steady_clock::now();
  // The trace takes only the clock choice; title and baseline affect the page alone. An empty path
  // skips either output.
  if (!trace.empty()) write(trace, norq_profile::report::chrome_trace_json(report, {.shared_clock = options.shared_clock}));
  const auto traced = std::chrono::steady_clock::now();
  // Converts a steady_clock duration to milliseconds as a double for the timings printed on
  // stderr.
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::cerr << "profile " << ms(loaded - started) << " ms, report " << ms(rendered - loaded) << " ms, trace "
            << ms(traced - rendered) << " ms\n";
  return 0;
} catch (const std::exception& error) {
  std::cerr << "report_driver: " << error.what() << '\n';
  return 2;
}
