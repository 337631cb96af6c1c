/*
 * Defines the norq-profile command line with CLI11. Each add_* function registers one subcommand
 * and its options in an options object held by shared_ptr. The subcommand's callback runs during
 * parsing, but it only stores in `action` a closure that does the work. run parses the arguments,
 * runs that closure, and maps the exceptions it throws to exit statuses 0 to 3. Shared helpers
 * build validators with precise messages, turn options into a Query or Window, load profiles, and
 * write each result as a table, JSON or CSV through emit.
 */
#include "commands.hpp"

#include "calibrate_files.hpp"
#include "output.hpp"
#include "results.hpp"
#include "sheet.hpp"
#include "sort_rows.hpp"

#include <norq_profile/norq_profile.hpp>
#include <norq_profile_generate/generate.hpp>
#include <norq_profile_io/calibration_database_file.hpp>
#include <norq_profile_io/calibration_part_file.hpp>
#include <norq_profile_io/compressed_output.hpp>
#include <norq_profile_io/profile_file.hpp>
#include <norq_profile_report/report.hpp>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <utility>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace norq_cli {
namespace {

using namespace norq_profile;

// Statuses returned by run; 0 is success, and failed output also returns kExitInput.
constexpr int kExitUsage = 1;
constexpr int kExitInput = 2;
constexpr int kExitRegression = 3;  // diff --fail-above

// A command line that parses but asks for something that makes no sense.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be read or analysed as asked.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parsed through choice, which turns a typed name into its enumerator's integer.
enum class Format { Table, Json, Csv };

// Names typed by people: ASCII case is ignored and '_' stands for '-', as in Python.
bool loosely_equal(std::string_view typed, std::string_view name) {
  // Characters are compared position by position, so texts of different lengths never match.
  if (typed.size() != name.size()) return false;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    // Only the typed side is mapped: a typed '_' or '-' matches a '-' in the name, so
    // "phase_cycles" matches "phase-cycles".
    const char t = typed[i] == '_' ? '-' : typed[i];
    // Case is compared one character at a time through one-character views.
    if (!equals_ignoring_case(std::string_view(&t, 1), name.substr(i, 1))) return false;
  }
  return true;
}

// Marks an option required in the help text too: option_text replaces CLI11's own mark.
CLI::Option* required(CLI::Option* option, const std::string& text) {
  // Text "FILE" is shown as "FILE (required)", and empty text as "(required)" alone.
  return option->required()->option_text(text.empty() ? std::string("(required)") : text + " (required)");
}

// The (name, value) pairs of an enumeration whose names are listed in enumerator order.
template <typename Enum, std::size_t N>
std::vector<std::pair<std::string, Enum>> named(const std::array<std::string_view, N>& names) {
  std::vector<std::pair<std::string, Enum>> out;
  // The i-th name gets enumerator i, so the array must list the enumerators in order starting from
  // 0.
  for (std::size_t i = 0; i < N; ++i) out.emplace_back(std::string(names[i]), static_cast<Enum>(i));
  return out;
}

// Accepts the names of `choices` (see loosely_equal), in the order listed, and hands the option its value.
template <typename Enum>
CLI::Validator choice(const std::vector<std::pair<std::string, Enum>>& choices, std::string what) {
  std::string expected;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The separator is nothing before the first name, " or " before the last and ", " otherwise:
    // "table, json or csv".
    expected += i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
    expected += choices[i].first;
  }
  // The empty string returned means accepted; the rewritten text is what CLI11 then converts into
  // the option's enumeration.
  return CLI::Validator(
      [choices, what, expected](std::string& text) -> std::string {
        for (const auto& [name, value] : choices) {
          if (loosely_equal(text, name)) {
            // The enumerator's integer replaces the typed name, so "JSON" or "json" both reach the
            // option as Format::Json.
            text = std::to_string(static_cast<long long>(value));
            return {};
          }
        }
        return fmt::format("unknown {} \"{}\" (expected {})", what, text, expected);
      },
      "", "");
}

// Plain decimal numbers up to `max`; CLI11's own message does not say what was wrong.
CLI::Validator number(std::uint64_t max, std::string what) {
  return CLI::Validator(
      [max, what](std::string& text) -> std::string {
        std::uint64_t value = 0;
        // Empty text is refused, and so is text longer than 20 characters, the number of digits in
        // the largest 64-bit value.
        bool ok = !text.empty() && text.size() <= 20;
        for (char c : text) {
          // value * 10 + digit fits under max exactly when value ≤ (max − digit) / 10. With max
          // 255, value 25 and digit 6 give 24 < 25, refused (256); digit 5 gives 25, accepted
          // (255). Signs, spaces and decimal points fail the digit test.
          if (c < '0' || c > '9' || value > (max - static_cast<std::uint64_t>(c - '0')) / 10) {
            ok = false;
            break;
          }
          value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // The message names what was expected, the bound and the text as typed.
        return ok ? std::string() : fmt::format("expected {} from 0 to {}, got \"{}\"", what, max, text);
      },
      "", "");
}

// An option's check by norq_profile::parse_number_list ("0-15,32,40-47"); CLI11 puts the option's
// name before the message, which names the item that is wrong.
CLI::Validator number_list(std::string what) {
  return CLI::Validator(
      [what](std::string& text) -> std::string {
        std::string error;
        // Only the syntax is checked here; the text reaches the option unchanged and is parsed
        // again when the numbers are needed.
        return norq_profile::parse_number_list(text, what, error) ? std::string() : error;
      },
      "", "");
}

// Every number of the lists given to a repeatable option; UsageError when they are too many to list.
std::set<std::uint32_t> numbers_of(const std::vector<std::string>& texts, std::string_view option,
                                   std::string_view what) {
  // A set, so numbers given twice or in overlapping lists count once, and they come out in
  // ascending order.
  std::set<std::uint32_t> out;
  for (const std::string& text : texts) {
    std::string error;
    const auto ranges = norq_profile::parse_number_list(text, what, error);
    // A list can be valid and still cover more numbers than most_listed_numbers allows, so
    // expanding it can fail after the validator has passed it.
    const auto numbers = ranges ? expand(*ranges, most_listed_numbers, error) : std::nullopt;
    // The message starts with the option's name, for example "--tile: …".
    if (!numbers) throw UsageError(fmt::format("{}: {}", option, error));
    out.insert(numbers->begin(), numbers->end());
  }
  return out;
}

struct OutputOptions {
  Format format = Format::Table;
  std::string output;
};

void add_output_options(CLI::App& command, OutputOptions& options, std::string_view default_format) {
  command.add_option("--format", options.format, fmt::format("table, json or csv (default: {})", default_format))
      ->transform(choice<Format>({{"table", Format::Table}, {"json", Format::Json}, {"csv", Format::Csv}}, "format"))
      ->option_text("FORMAT");
  command.add_option("-o,--output", options.output,
                     "write to FILE instead of standard output ('-': standard output); a file is replaced only "
                     "once complete, a device or FIFO written in place")
      ->option_text("FILE");
}

// The one template serves every result type that has sheets, preamble and to_json overloads.
template <typename Result>
void emit(const Result& result, const OutputOptions& options) {
  std::string text;
  switch (options.format) {
    case Format::Table:
      // Only the table gets the preamble and a colour choice, which depends on where the text is
      // going; CSV gets the same sheets built with false.
      text = render_table(sheets(result, true), preamble(result), colour_wanted(options.output));
      break;
    case Format::Csv: text = render_csv(sheets(result, false)); break;
    case Format::Json: text = to_json(result); break;
  }
  // The whole text is built before anything is written.
  write_output(text, options.output);
}

// Freeing millions of records just before the process ends would only delay its answer: the end
// of the process gives the memory back at once. A profile loaded for a command is kept until then,
// reachable, so leak checkers do not count it.
void keep_until_exit(ProfileReport&& report) {
  // Created once and never deleted, so the vector and the reports moved into it live until the
  // process ends.
  static auto* const kept = new std::vector<ProfileReport>();
  // A report without tiles is not kept.
  if (!report.tiles.empty()) kept->push_back(std::move(report));
}

struct Loaded {
  ProfileReport report;
  ProfileInfo info;

  Loaded() = default;
  Loaded(Loaded&&) = default;
  Loaded& operator=(Loaded&&) = default;
  // Hands the report to keep_until_exit rather than freeing it.
  ~Loaded() { keep_until_exit(std::move(report)); }
};

// `jobs`: threads that read the file's tiles, 0 for one per core.
Loaded load(const std::string& file, unsigned jobs) {
  // Built here and moved into the caller, so its destructor runs only when the caller is done with
  // it.
  Loaded loaded;
  {
    // The block ends the LoadProgress's lifetime as soon as the file is read, before the rest of
    // the command runs.
    LoadProgress progress(file);
    io::LoadOptions options;
    options.progress = progress.callback();
    options.jobs = jobs;
    // jobs 0 is passed through: one thread per core, as the comment above says.
    loaded.report = io::load_profile(file, options);
  }
  loaded.info.file = file;
  loaded.info.clock_hz = loaded.report.clock_hz;
  loaded.info.tile_count = loaded.report.tiles.size();
  // Summed over tiles: 16 tiles of 200 samples give 3,200.
  for (const TileProfile& tile : loaded.report.tiles) loaded.info.sample_count += tile.samples.size();
  return loaded;
}

// The query reports the span of the window whatever its filters say; an offset that no sample
// can contain spares it the grouping work.
std::uint64_t profile_span(const ProfileReport& report, bool shared_clock, const Window& window) {
  Query span_only;
  // No sample runs at the largest offset, so the query matches nothing and does no grouping, yet
  // still reports the span.
  span_only.at_offset = std::numeric_limits<std::uint64_t>::max();
  span_only.shared_clock = shared_clock;
  // No groups are listed either.
  span_only.limit = 0;
  span_only.window = window;
  return query(report, span_only).profile_span_cycles;
}

TimelineInfo timeline_info(const ProfileReport& report, bool shared_clock, std::uint64_t span,
                           const Window& window) {
  // The crop comes from make_timeline and depends only on shared_clock, not on the window.
  return {.shared_clock = shared_clock,
          .crop_cycles = make_timeline(report, shared_clock).crop,
          .profile_span_cycles = span,
          .window = {.covers = describe(window),
                     .epoch = window.epoch,
                     .phases = number_list_text(window.phases),
                     .from = window.from,
                     .to = window.to}};
}

// For callers that do not get a span from their own analysis; query, tiles and summary pass the
// one they already have.
TimelineInfo timeline_info(const ProfileReport& report, bool shared_clock, const Window& window) {
  return timeline_info(report, shared_clock, profile_span(report, shared_clock, window), window);
}

// --epoch, --phases, --from and --to, as typed: offsets with a unit need the profile's clock.
struct WindowOptions {
  // Unset when --epoch is absent; every epoch is then kept.
  std::optional<std::uint32_t> epoch;
  std::string phases;
  std::string from;
  std::string to;
};

// An offset option's check before the file is read: the syntax, with any clock.
CLI::Validator offset_text() {
  // The clock given is 1 Hz, used only to check the syntax; build_window parses the text again
  // with the profile's clock once it is read.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string error;
        return parse_offset(text, 1, error) ? std::string() : error;
      },
      "", "");
}

void add_window_options(CLI::App& command, WindowOptions& o) {
  const std::string group = "Window (samples outside are left out, those across its edges cut)";
  // Bounded by the largest 32-bit number, the type of the epoch field.
  command.add_option("--epoch", o.epoch, "only steps of this epoch")
      ->check(number(std::numeric_limits<std::uint32_t>::max(), "an epoch number"))
      ->option_text("N")
      ->group(group);
  command.add_option("--phases", o.phases, "only steps of these phase numbers: 10-20, or 3,5,9-12")
      ->check(number_list("phase number"))
      ->option_text("LIST")
      ->group(group);
  command.add_option("--from", o.from, "only the time line from this offset on: cycles, or a time such as 12.5us or 0.8ms")
      ->check(offset_text())
      ->option_text("OFFSET")
      ->group(group);
  command.add_option("--to", o.to, "only the time line before this offset (cycles, us or ms)")
      ->check(offset_text())
      ->option_text("OFFSET")
      ->group(group);
}

// The window of the options on the time line of `shared_clock`; UsageError for an offset with a
// unit when the profile's clock is unknown, or --to not after --from.
Window build_window(const WindowOptions& o, const ProfileReport& report, bool shared_clock) {
  // Phases and edges start empty and are filled below only from the options given.
  Window window{.epoch = o.epoch, .phases = {}, .from = std::nullopt, .to = std::nullopt, .shared_clock = shared_clock};
  std::string error;
  if (!o.phases.empty()) {
    // A single list, parsed into a set of phase numbers; numbers_of throws a usage error naming
    // --phases.
    window.phases = numbers_of({o.phases}, "--phases", "phase number");
  }
  // Both edges go through one loop: the option's name, its text and the window field it fills.
  for (const auto& [name, text, edge] : {std::tuple{"--from", &o.from, &window.from}, std::tuple{"--to", &o.to, &window.to}}) {
    if (text->empty()) continue;
    // The profile's clock converts offsets given in us or ms into cycles.
    const auto offset = parse_offset(*text, report.clock_hz, error);
    // The parser's message is prefixed with the option, e.g. "--to: …".
    if (!offset) throw UsageError(std::string(name) + ": " + error);
    *edge = *offset;
  }
  // Checked only when both edges are given; equal edges are refused too: --from 100 --to 100 would
  // leave no time.
  if (window.from && window.to && *window.to <= *window.from) {
    throw UsageError(fmt::format("--to: {} cycles is not after --from ({} cycles): the window would be empty",
                                 *window.to, *window.from));
  }
  return window;
}

// Help text shared by every command that takes a profile.
constexpr const char* profile_file_help = "profile file (.json, .json.zst or .norq)";

// Loading reads a file's tiles on several threads; the result is the same for any number.
void add_jobs_option(CLI::App& command, unsigned& jobs) {
  // Accepts 1 to 1024; left out, jobs keeps the caller's default of 0, which the loaders read as
  // one thread per core.
  command.add_option("--jobs", jobs, "threads that load the profile and, for a summary, compute it (default: all cores)")
      ->check(CLI::Range(1u, 1024u))
      ->option_text("N");
}

constexpr const char* shared_clock_help =
    "keep the entry period, in which tiles are still arriving: offsets count from the first tile's entry "
    "(default: cut away, offsets count from the last tile's entry)";

// --- query -------------------------------------------------------------------------------------

// Grouping, filters, time line and limit: what `query` and `diff` ask of each profile.
struct SelectionOptions {
  // Used when --group-by is absent, unless a lone --metadata-key switches the grouping to
  // metadata.
  GroupBy group_by = GroupBy::Kernel;
  // Exchange is only the value before parsing: build_query copies it into the query only when
  // --kind was given, so by default no kind is filtered out.
  StepKind kind = StepKind::Exchange;
  std::string kernel;
  std::string operation_contains;
  // Lists as typed, one per --tile, merged into one set by numbers_of.
  std::vector<std::string> tiles;   // number lists as typed, each checked by number_list
  std::vector<std::string> phases;
  std::vector<std::string> meta;
  std::string metadata_key;
  bool shared_clock = false;
  // Read only when --limit was given.
  std::size_t limit = 0;
  // These pointers let build_query and reject_options tell an option that was given from one left
  // at its default.
  CLI::Option* group_by_option = nullptr;
  CLI::Option* kind_option = nullptr;
  CLI::Option* kernel_option = nullptr;
  CLI::Option* operation_option = nullptr;
  CLI::Option* metadata_key_option = nullptr;
  CLI::Option* shared_clock_option = nullptr;
  CLI::Option* limit_option = nullptr;
  // reject_options walks this list to refuse the selection in commands where it has no meaning.
  std::vector<CLI::Option*> all;  // every option above, in the order of the help text
};

MetadataFilter metadata_filter(const std::string& text) {
  // The text is split at the first '=': "shape=128x64" gives name "shape" and value "128x64",
  // "a=b=c" gives name "a" and value "b=c", and "shape" alone gives a name with no value.
  const std::size_t equals = text.find('=');
  MetadataFilter filter;
  filter.name = text.substr(0, equals);
  if (equals != std::string::npos) filter.value = text.substr(equals + 1);
  // "=x" and an empty text leave the name empty and are refused.
  if (filter.name.empty()) {
    throw UsageError(fmt::format("--meta: expected NAME or NAME=VALUE with a non-empty NAME, got \"{}\"", text));
  }
  return filter;
}

// The query of the selection, with the default order and no listing of samples.
Query build_query(const SelectionOptions& o) {
  Query q;
  q.group_by = o.group_by;
  // Filters are copied only when their option was given, so absent options leave the query's own
  // defaults.
  if (o.kind_option->count() > 0) q.kind = o.kind;
  if (o.kernel_option->count() > 0) q.kernel = o.kernel;
  if (o.operation_option->count() > 0) q.operation_contains = o.operation_contains;
  // An empty list gives an empty set, which filters no tile.
  q.tiles = numbers_of(o.tiles, "--tile", "physical tile number");
  q.phases = numbers_of(o.phases, "--phase", "phase number");
  // Every --meta adds one filter to the query.
  for (const std::string& text : o.meta) q.metadata.push_back(metadata_filter(text));
  // Four cases: a key with no grouping chooses metadata grouping; a key with metadata grouping is
  // used; a key with another grouping is refused; metadata grouping with no key is refused.
  if (o.metadata_key_option->count() > 0) {
    // A key alone asks for grouping by it; with another grouping it would silently do nothing.
    if (o.group_by_option->count() == 0) {
      q.group_by = GroupBy::Metadata;
    } else if (o.group_by != GroupBy::Metadata) {
      throw UsageError("--metadata-key applies only to --group-by metadata");
    }
    q.metadata_key = o.metadata_key;
  } else if (q.group_by == GroupBy::Metadata) {
    throw UsageError("--group-by metadata needs --metadata-key NAME");
  }
  q.shared_clock = o.shared_clock;
  // Without --limit the query keeps its own default limit.
  if (o.limit_option->count() > 0) q.limit = o.limit;
  return q;
}

void add_selection_options(CLI::App& command, SelectionOptions& o) {
  // Group names come from group_by_names in enumerator order, as named requires.
  o.group_by_option = command.add_option("--group-by", o.group_by,
                                         "kind, kernel, operation, phase, tile or metadata (default: kernel)")
                          ->transform(choice(named<GroupBy>(group_by_names), "grouping"))
                          ->option_text("GROUP");
  o.metadata_key_option =
      command.add_option("--metadata-key", o.metadata_key, "group by the value of this metadata name")
          ->option_text("NAME");
  // Step kinds come from step_kind_names in enumerator order.
  o.kind_option = command.add_option("--kind", o.kind, "only steps of this kind: exchange, compute, "
                                                       "synchronization or idle")
                      ->transform(choice(named<StepKind>(step_kind_names), "step kind"))
                      ->option_text("KIND");
  o.kernel_option =
      command.add_option("--kernel", o.kernel, "only steps whose kernel is exactly TEXT ('' for none)")
          ->option_text("TEXT");
  o.operation_option =
      command.add_option("--operation-contains", o.operation_contains, "only steps whose operation contains TEXT")
          ->option_text("TEXT");
  // Each value is checked alone as it is read; numbers_of parses them again together.
  CLI::Option* tile =
      command.add_option("--tile", o.tiles, "only these physical tiles: 0-15,32 (repeatable)")
          ->check(number_list("physical tile number"))
          ->option_text("LIST");
  CLI::Option* phase =
      command.add_option("--phase", o.phases, "only steps of these phase numbers: 10-20,25 (repeatable)")
          ->check(number_list("phase number"))
          ->option_text("LIST");
  CLI::Option* meta =
      command.add_option("--meta", o.meta, "only steps with this metadata name, and value if given (repeatable)")
          ->option_text("NAME[=VALUE]");
  // Shared with the other commands through shared_clock_help.
  o.shared_clock_option = command.add_flag("--shared-clock", o.shared_clock, shared_clock_help);
  // At most the largest 32-bit number, although the field is a size_t.
  o.limit_option = command.add_option("--limit", o.limit, "show at most N groups")
                       ->check(number(std::numeric_limits<std::uint32_t>::max(), "a count"))
                       ->option_text("N");
  // Tile, phase and meta are held only here, so reject_options can still find them.
  o.all = {o.group_by_option, o.metadata_key_option, o.kind_option,         o.kernel_option, o.operation_option,
           tile,              phase,                 meta,                  o.shared_clock_option, o.limit_option};
}

// Returned so that diff can tell whether --sort-by was given.
CLI::Option* add_sort_option(CLI::App& command, const std::string& name, SortBy& sort_by, std::string_view help) {
  // Sort keys come from sort_by_names in enumerator order.
  return command.add_option(name, sort_by, std::string(help))
      ->transform(choice(named<SortBy>(sort_by_names), "sort key"))
      ->option_text("KEY");
}

struct QueryOptions {
  std::string file;
  OutputOptions output;
  SelectionOptions selection;
  SortBy sort_by = SortBy::PhaseCycles;
  std::uint64_t at = 0;
  std::size_t samples = 0;
  CLI::Option* at_option = nullptr;
  WindowOptions window;
  unsigned jobs = 0;
};

void add_query(CLI::App& app, std::function<void()>& action) {
  // Held by shared_ptr so that both the callback and the action it stores keep the options alive
  // after this function returns; CLI11 writes the parsed values into them.
  auto o = std::make_shared<QueryOptions>();
  CLI::App* command = app.add_subcommand("query", "Group, filter and measure samples");
  command->footer(
      "Examples:\n"
      "  norq-profile query run.json --kind compute --group-by operation --limit 10\n"
      "  norq-profile query run.json --meta shape=128x64 --kernel gemm-f16 --samples 5\n"
      "  norq-profile query run.json --metadata-key shape --format csv");
  // Positional; the empty text shows only "(required)".
  required(command->add_option("FILE", o->file, profile_file_help), "");
  add_jobs_option(*command, o->jobs);
  add_selection_options(*command, o->selection);
  add_sort_option(*command, "--sort-by", o->sort_by,
                  "phase-cycles, work-cycles, maximum-cycles, samples or name (default: phase-cycles)");
  o->at_option = command->add_option("--at", o->at, "only samples running at this offset on the time line")
                     ->check(number(std::numeric_limits<std::uint64_t>::max(), "a cycle offset"))
                     ->option_text("CYCLE");
  command->add_option("--samples", o->samples, "also list the N longest matched samples")
      ->check(number(std::numeric_limits<std::uint32_t>::max(), "a count"))
      ->option_text("N");
  add_window_options(*command, o->window);
  add_output_options(*command, o->output, "table");
  // CLI11 runs this callback during parsing, and only for the subcommand chosen; it stores the
  // work in action, and run calls that after parsing, inside its exception handling.
  command->callback([o, &action] {
    action = [o] {
      // The selection is checked before the file is read, so a usage error costs no loading.
      Query q = build_query(o->selection);
      q.sort_by = o->sort_by;
      // Without --at the query's own default for at_offset stays.
      if (o->at_option->count() > 0) q.at_offset = o->at;
      q.sample_limit = o->samples;
      Loaded loaded = load(o->file, o->jobs);
      // Offsets with a unit need the profile's clock, so the window is built only after loading.
      q.window = build_window(o->window, loaded.report, q.shared_clock);
      QueryReport report = query(loaded.report, q);
      // The query's own span is reused, so timeline_info runs no second query.
      TimelineInfo timeline = timeline_info(loaded.report, q.shared_clock, report.profile_span_cycles, q.window);
      const QueryResult result{
          .profile = loaded.info, .timeline = std::move(timeline), .query = q, .report = std::move(report)};
      emit(result, o->output);
    };
  });
}

// --- boundaries, exchange, phases, summary --------------------------------------------------------

struct FileOptions {
  std::string file;
  OutputOptions output;
  bool shared_clock = false;
  WindowOptions window;
  // Rows per section of summary; the other commands never read it.
  std::size_t top = 8;
  unsigned jobs = 0;
};

// The options every single-profile command shares; each caller adds its own options and the output
// options afterwards.
CLI::App* add_file_command(CLI::App& app, const char* name, const char* description, FileOptions& o) {
  CLI::App* command = app.add_subcommand(name, description);
  required(command->add_option("FILE", o.file, profile_file_help), "");
  add_jobs_option(*command, o.jobs);
  command->add_flag("--shared-clock", o.shared_clock, shared_clock_help);
  add_window_options(*command, o.window);
  return command;
}

// Uses the command's --shared-clock, so the window lies on the same time line as the output.
Window window_of(const FileOptions& o, const ProfileReport& report) {
  return build_window(o.window, report, o.shared_clock);
}

void add_boundaries(CLI::App& app, std::function<void()>& action) {
  auto o = std::make_shared<FileOptions>();
  CLI::App* command = add_file_command(
      app, "boundaries", "Exchange boundaries: arrival spread, last tile, time after the last arrival", *o);
  command->footer(
      "Offsets are on the time line every command shows: the entry period cut away unless --shared-clock.\n"
      "An exchange that began inside the entry period starts at 0 there, and its spread counts from 0.");
  add_output_options(*command, o->output, "table");
  command->callback([o, &action] {
    action = [o] {
      Loaded loaded = load(o->file, o->jobs);
      // Built once, outside the loop, and used to place every boundary.
      const Timeline timeline = make_timeline(loaded.report, o->shared_clock);
      const Window window = window_of(*o, loaded.report);
      BoundariesResult result{.profile = loaded.info,
                              .timeline = timeline_info(loaded.report, o->shared_clock, window),
                              .boundaries = exchange_boundaries_in(loaded.report, window)};
      // Shifts each boundary onto the time line the other commands show, which is the cropped one
      // unless --shared-clock.
      for (ExchangeBoundary& boundary : result.boundaries) boundary = on_timeline(boundary, timeline);
      emit(result, o->output);
    };
  });
}

void add_exchange(CLI::App& app, std::function<void()>& action) {
  auto o = std::make_shared<FileOptions>();
  CLI::App* command = add_file_command(
      app, "exchange", "Exchange activity: send, receive, partner-busy and idle cycles; scheduled boundaries", *o);
  add_output_options(*command, o->output, "table");
  command->callback([o, &action] {
    action = [o] {
      Loaded loaded = load(o->file, o->jobs);
      const Window window = window_of(*o, loaded.report);
      ExchangeResult result{.profile = loaded.info,
                            .timeline = timeline_info(loaded.report, o->shared_clock, window),
                            .summary = exchange_activity_summary_in(loaded.report, window)};
      emit(result, o->output);
    };
  });
}

void add_phases(CLI::App& app, std::function<void()>& action) {
  auto o = std::make_shared<FileOptions>();
  CLI::App* command =
      add_file_command(app, "phases", "Compute work between exchange boundaries, occupancy and the late tile", *o);
  add_output_options(*command, o->output, "table");
  command->callback([o, &action] {
    action = [o] {
      Loaded loaded = load(o->file, o->jobs);
      const Window window = window_of(*o, loaded.report);
      PhasesResult result{.profile = loaded.info,
                          .timeline = timeline_info(loaded.report, o->shared_clock, window),
                          .phases = phases::phase_work_in(loaded.report, o->shared_clock, window)};
      emit(result, o->output);
    };
  });
}

// `jobs` as --jobs gives it: 0 for one thread per core.
unsigned threads_of(unsigned jobs) { return jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency()); }

SummaryResult summarise(const Loaded& loaded, bool shared_clock, std::size_t top, const Window& window,
                        unsigned jobs) {
  // The summary computes its own span, so timeline_info needs no extra query.
  ProfileSummary summary = profile_summary(
      loaded.report, {.shared_clock = shared_clock, .top = top, .window = window, .threads = threads_of(jobs)});
  TimelineInfo timeline = timeline_info(loaded.report, shared_clock, summary.profile_span_cycles, window);
  return {.profile = loaded.info, .timeline = std::move(timeline), .summary = std::move(summary)};
}

void add_summary(CLI::App& app, std::function<void()>& action) {
  auto o = std::make_shared<FileOptions>();
  CLI::App* command = add_file_command(
      app, "summary", "One screen to read first: where the tile time went, kernels by work, late tiles, phases", *o);
  // Between 1 and 1,000,000 rows.
  command->add_option("--top", o->top, "rows per section (default: 8)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}))
      ->option_text("N");
  add_output_options(*command, o->output, "table");
  command->callback([o, &action] {
    action = [o] {
      // Loaded before the window is built, because the window's offsets need the clock.
      const Loaded loaded = load(o->file, o->jobs);
      emit(summarise(loaded, o->shared_clock, o->top, window_of(*o, loaded.report), o->jobs), o->output);
    };
  });
}

// --- tiles -------------------------------------------------------------------------------------

struct TilesCommandOptions {
  FileOptions file;
  // Which kind of row the table lists: one per tile or one per phase.
  TileRows by = TileRows::Tiles;
  std::string sort_by;
  std::size_t limit = 0;
  bool grid = false;
  // Tell whether --sort-by and --limit were given, since both have meaningful zero or empty
  // values.
  CLI::Option* sort_option = nullptr;
  CLI::Option* limit_option = nullptr;
};

// The column --sort-by names among the rows --by lists, or its default for them.
template <class Record>
std::string sort_column(const TilesCommandOptions& o, std::string_view fallback) {
  // Without --sort-by the rows' default column is used.
  if (o.sort_option->count() == 0) return std::string(fallback);
  // The column found is returned under its canonical name, so a spelling the footer allows, such
  // as max-work-ratio, reaches order_by as the CSV name.
  if (const std::optional<ColumnInfo> column = column_named<Record>(o.sort_by)) return column->name;
  const std::vector<std::string> names = column_names<Record>();
  // An unknown column gets every column of that row type in the message, in the "a, b or c" form.
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected += i == 0 ? "" : i + 1 == names.size() ? " or " : ", ";
    expected += names[i];
  }
  throw UsageError(fmt::format("--sort-by: unknown column \"{}\" of the {} rows (expected {})", o.sort_by,
                               o.by == TileRows::Tiles ? "tile" : "phase", expected));
}

// The listed rows in the order asked for and cut to the limit; the grid, when kept, rearranged to
// follow both lists, so that its row p and column t are still phases[p] and tiles[t].
void arrange(TilesResult& result) {
  TileWorkReport& r = result.report;
  // The number of tiles before any reordering, which is the row length of the stored grid.
  const std::size_t width = r.tiles.size();
  std::vector<std::size_t> tiles(width);
  std::iota(tiles.begin(), tiles.end(), std::size_t{0});
  std::vector<std::size_t> phases(r.phases.size());
  std::iota(phases.begin(), phases.end(), std::size_t{0});
  // Tiles and phases start as identity index lists; only the list --by names is reordered and cut,
  // while the other keeps every row in its original order.
  std::vector<std::size_t>& listed = result.by == TileRows::Tiles ? tiles : phases;
  // For tiles, order_by also receives their order by physical_tile; phases get no such second
  // order.
  listed = result.by == TileRows::Tiles ? order_by(r.tiles, result.sort_by, order_by(r.tiles, "physical_tile"))
                                        : order_by(r.phases, result.sort_by);
  // row_count keeps the number of rows before --limit cuts them.
  result.row_count = listed.size();
  // With 1472 tiles and --limit 10, row_count stays 1472 and 10 tiles are listed.
  if (result.limit && *result.limit < listed.size()) listed.resize(*result.limit);
  std::vector<std::uint64_t> grid;
  if (result.grid) {
    // The stored grid is phases by tiles in original order, row-major: with width 4, phase 2 and
    // tile 1 are at 2 * 4 + 1 = 9. The new grid follows the kept and reordered indexes.
    grid.reserve(phases.size() * tiles.size());
    for (const std::size_t p : phases) {
      for (const std::size_t t : tiles) grid.push_back(r.phase_tile_work[p * width + t]);
    }
  }
  // Without --grid the grid becomes empty and is not written.
  r.phase_tile_work = std::move(grid);
  // Rows are picked by index only after the grid is rebuilt, because the grid uses the original
  // indexes.
  r.tiles = taken(std::move(r.tiles), tiles);
  r.phases = taken(std::move(r.phases), phases);
}

void add_tiles(CLI::App& app, std::function<void()>& action) {
  auto o = std::make_shared<TilesCommandOptions>();
  CLI::App* command = add_file_command(
      app, "tiles", "Per tile: its time by kind, how often the others waited for it, its share of each phase's work",
      o->file);
  command->footer(
      "One row per tile: sampled cycles by kind; late, the exchange boundaries at which it arrived last,\n"
      "and late by, its arrival minus the latest other tile's, summed over them; and its work ratio in\n"
      "each phase it worked in (its work over the phase's mean per active tile; 1 is an even share).\n"
      "--by phase lists the phases instead: how evenly their work was spread, and balanced saving, how\n"
      "much sooner the phase would end with its work spread evenly over its active tiles.\n"
      "--sort-by takes any column of the rows as CSV names it; amounts sort largest first, tile and\n"
      "phase numbers smallest first, absent values last.\n"
      "Examples:\n"
      "  norq-profile tiles run.json --limit 10\n"
      "  norq-profile tiles run.json --sort-by max-work-ratio --format csv\n"
      "  norq-profile tiles run.json --by phase --sort-by imbalance --limit 20\n"
      "  norq-profile tiles run.json --format json --grid -o tiles.json");
  command->add_option("--by", o->by, "tile (one row per tile) or phase (one row per phase) (default: tile)")
      ->transform(choice<TileRows>({{"tile", TileRows::Tiles}, {"phase", TileRows::Phases}}, "row kind"))
      ->option_text("ROWS");
  o->sort_option = command
                       ->add_option("--sort-by", o->sort_by,
                                    "order the rows by this column (default: late_spread_cycles for tiles, "
                                    "balanced_saving_cycles for phases)")
                       ->option_text("COLUMN");
  o->limit_option = command->add_option("--limit", o->limit, "show at most N rows")
                        ->check(number(std::numeric_limits<std::uint32_t>::max(), "a count"))
                        ->option_text("N");
  command->add_flag("--grid", o->grid,
                    "JSON only: also write phase_tile_work, every tile's work in every phase (phases x tiles numbers)");
  add_output_options(*command, o->file.output, "table");
  command->callback([o, &action] {
    action = [o] {
      // Checked before the file is read.
      if (o->grid && o->file.output.format != Format::Json) {
        throw UsageError("--grid applies only to --format json");
      }
      // A column the rows lack is a usage error before the file is read.
      std::string sort_by = o->by == TileRows::Tiles ? sort_column<TileWork>(*o, "late_spread_cycles")
                                                     : sort_column<PhaseBalance>(*o, "balanced_saving_cycles");
      const Loaded loaded = load(o->file.file, o->file.jobs);
      TilesResult result;
      result.profile = loaded.info;
      result.by = o->by;
      result.sort_by = std::move(sort_by);
      if (o->limit_option->count() > 0) result.limit = o->limit;
      result.grid = o->grid;
      const Window window = window_of(o->file, loaded.report);
      // The tiles report computes its span and also covers the window.
      result.report = tile_work(loaded.report, {.shared_clock = o->file.shared_clock, .window = window});
      result.timeline =
          timeline_info(loaded.report, o->file.shared_clock, result.report.profile_span_cycles, window);
      // arrange reads by, sort_by, limit and grid from the result, so all four are set first.
      arrange(result);
      emit(result, o->file.output);
    };
  });
}

// --- diff --------------------------------------------------------------------------------------

// What `--fail-above` found, said once the output is written; the command then exits with status 3.
class Regression : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A decimal number that `accept` allows; CLI11's own message does not say what was wrong.
CLI::Validator decimal(std::string expected, std::function<bool(double)> accept) {
  return CLI::Validator(
      [expected, accept](std::string& text) -> std::string {
        // from_chars must take the whole text: "5%" stops at '%' and is refused; "inf" and "nan"
        // parse but fail isfinite; a leading '+' or a space is refused.
        double value = 0.0;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        const bool ok = error == std::errc() && stop == end && std::isfinite(value) && accept(value);
        return ok ? std::string() : fmt::format("expected {}, got \"{}\"", expected, text);
      },
      "", "");
}

struct DiffCommandOptions {
  std::string base_file;
  std::string new_file;
  OutputOptions output;
  SelectionOptions selection;
  // The quantity whose change orders the rows and which --fail-above tests.
  SortBy order_by = SortBy::WorkCycles;
  // Rows with a p-value below this are significant.
  double alpha = 0.05;
  // In percent: 5 means a change of more than 0.05.
  double fail_above = 0.0;  // percent
  bool summary = false;
  // Kept so that a database or --summary comparison can refuse these options when given.
  CLI::Option* sort_option = nullptr;
  CLI::Option* alpha_option = nullptr;
  CLI::Option* fail_above_option = nullptr;
  CLI::Option* summary_option = nullptr;
  unsigned jobs = 0;
};

// Options that have no meaning for what is compared are refused rather than ignored.
void reject_options(const std::vector<CLI::Option*>& options, std::string_view what) {
  // Stops at the first option given: "--kind does not apply to calibration databases".
  for (const CLI::Option* option : options) {
    if (option->count() > 0) throw UsageError(fmt::format("{} does not apply to {}", option->get_name(), what));
  }
}

ComparedTimelines compared_timelines(const ProfileReport& base, const ProfileReport& after, bool shared_clock,
                                     const CountChange& span) {
  // Each run's crop comes from its own time line, and both are reported as one change.
  return {.shared_clock = shared_clock,
          .crop_cycles = count_change(make_timeline(base, shared_clock).crop, make_timeline(after, shared_clock).crop),
          .profile_span_cycles = span};
}

// A ratio shown as a signed percentage: 0.123 gives "+12.3%" and −0.05 gives "-5.0%".
std::string percent(double ratio) { return fmt::format("{:+.1f}%", ratio * 100.0); }

// The groups in both runs that are significantly slower by more than `limit` of the ordering quantity.
std::optional<std::string> slower_groups(const ProfileDiff& diff, SortBy order_by, double limit_percent) {
  const GroupChange* worst = nullptr;
  std::size_t count = 0;
  for (const GroupChange& row : diff.groups) {
    const std::optional<double>& relative = ordered_change(row, order_by).relative_change;
    // A row counts only when it is in both runs, significant, has a relative change, and that
    // change is strictly above the limit: with --fail-above 5, a change of 0.06 counts and 0.05
    // does not.
    if (row.presence != presences::both || !row.significant || !relative || *relative <= limit_percent / 100.0) {
      continue;
    }
    ++count;
    // The worst row is the largest relative change of the ordering quantity; ties keep the first.
    if (worst == nullptr || *relative > *ordered_change(*worst, order_by).relative_change) worst = &row;
  }
  // No row passed, so there is no regression to report.
  if (worst == nullptr) return std::nullopt;
  const CountChange& change = ordered_change(*worst, order_by);
  return fmt::format("{} significantly slower by more than {}% (--fail-above); the worst is {}: {} {} -> {} ({}, "
                     "p = {:.2g})",
                     count == 1 ? std::string("1 group") : fmt::format("{} groups", count), limit_percent,
                     worst->name, ordered_quantity_label(order_by), group_digits(change.before),
                     group_digits(change.after), percent(*change.relative_change), worst->test.p_value.value_or(1.0));
}

std::string key_name(const CalibrationKey& key) {
  std::string dimensions;
  // Dimensions joined as name=value with ';': kernel k with dimensions a=1 and b=2 gives "k
  // (a=1;b=2)", and a kernel without dimensions gives its name alone.
  for (const auto& [name, value] : key.dimensions) dimensions += (dimensions.empty() ? "" : ";") + name + "=" + value;
  return dimensions.empty() ? key.kernel : fmt::format("{} ({})", key.kernel, dimensions);
}

// The keys in both databases whose median grew by more than `limit_percent`.
std::optional<std::string> slower_keys(const CalibrationDiff& diff, double limit_percent) {
  const CalibrationChange* worst = nullptr;
  std::size_t count = 0;
  for (const CalibrationChange& key : diff.keys) {
    const std::optional<double>& relative = key.median_cycles.relative_change;
    // Unlike groups, keys have no significance test: only presence in both databases and a median
    // change strictly above the limit count.
    if (key.presence != presences::both || !relative || *relative <= limit_percent / 100.0) continue;
    ++count;
    if (worst == nullptr || *relative > *worst->median_cycles.relative_change) worst = &key;
  }
  if (worst == nullptr) return std::nullopt;
  const CountChange& change = worst->median_cycles;
  return fmt::format("{} with a median more than {}% higher (--fail-above); the worst is {}: median {} -> {} cycles "
                     "({})",
                     count == 1 ? std::string("1 key") : fmt::format("{} keys", count), limit_percent,
                     key_name(worst->key), group_digits(change.before), group_digits(change.after),
                     percent(*change.relative_change));
}

void diff_databases(const DiffCommandOptions& o) {
  // The selection and the profile-only diff options are refused; --fail-above is allowed and
  // compares medians.
  reject_options(o.selection.all, "calibration databases");
  reject_options({o.sort_option, o.alpha_option, o.summary_option}, "calibration databases");
  const auto info = [](const std::string& file, const CalibrationDatabase& db) {
    return DatabaseInfo{.file = file,
                        .target = db.target,
                        .build_id = db.build_id,
                        .clock_hz = db.clock_hz,
                        .measurement_count = db.measurements.size()};
  };
  const CalibrationDatabase base = io::load_calibration_database(o.base_file);
  const CalibrationDatabase after = io::load_calibration_database(o.new_file);
  const CalibrationDiffResult result{
      .base = info(o.base_file, base), .after = info(o.new_file, after), .diff = diff_calibrations(base, after)};
  // Worked out before the output but thrown after it, so the full comparison is written and the
  // command still exits with status 3.
  const std::optional<std::string> regression =
      o.fail_above_option->count() > 0 ? slower_keys(result.diff, o.fail_above) : std::nullopt;
  emit(result, o.output);
  if (regression) throw Regression(*regression);
}

void diff_profile_summaries(const DiffCommandOptions& o) {
  // --shared-clock is the one selection option a summary comparison uses.
  std::vector<CLI::Option*> refused = o.selection.all;
  std::erase(refused, o.selection.shared_clock_option);
  // --summary itself is not refused here; --fail-above is.
  refused.insert(refused.end(), {o.sort_option, o.alpha_option, o.fail_above_option});
  reject_options(refused, "--summary");
  const Loaded base = load(o.base_file, o.jobs);
  const Loaded after = load(o.new_file, o.jobs);
  // The same options apply to both runs, so their summaries can be compared.
  const SummaryOptions options{.shared_clock = o.selection.shared_clock, .threads = threads_of(o.jobs)};
  SummaryDiffResult result{.base = base.info,
                           .after = after.info,
                           .timeline = {},
                           .diff = diff_summaries(profile_summary(base.report, options),
                                                  profile_summary(after.report, options))};
  // Filled once the diff is known, because it carries the span change.
  result.timeline =
      compared_timelines(base.report, after.report, o.selection.shared_clock, result.diff.profile_span_cycles);
  emit(result, o.output);
}

void diff_profile_groups(const DiffCommandOptions& o) {
  // Built before either file is read, so usage errors come first.
  Query q = build_query(o.selection);
  q.sort_by = o.order_by;
  const Loaded base = load(o.base_file, o.jobs);
  const Loaded after = load(o.new_file, o.jobs);
  DiffOptions options{.query = q, .order_by = o.order_by, .alpha = o.alpha};
  // The limit stays in q, so the output still shows it and the rows are cut further down.
  options.query.limit.reset();  // --fail-above reads every row; the limit only shortens the output
  DiffResult result{.base = base.info,
                    .after = after.info,
                    .timeline = {},
                    .query = q,
                    .diff = diff_profiles(base.report, after.report, options)};
  result.timeline = compared_timelines(base.report, after.report, q.shared_clock, result.diff.profile_span_cycles);
  // Computed before the rows are cut, so groups past --limit can still fail the run.
  const std::optional<std::string> regression =
      o.fail_above_option->count() > 0 ? slower_groups(result.diff, o.order_by, o.fail_above) : std::nullopt;
  // Only the rows shown are cut.
  if (q.limit && *q.limit < result.diff.groups.size()) result.diff.groups.resize(*q.limit);
  emit(result, o.output);
  if (regression) throw Regression(*regression);
}

void add_diff(CLI::App& app, std::function<void()>& action) {
  auto o = std::make_shared<DiffCommandOptions>();
  CLI::App* command =
      app.add_subcommand("diff", "Compare two runs: each group's change, and whether it is more than noise");
  command->footer(
      "Rows are the query's groups in both runs, matched by name (\"added\": in the new run only,\n"
      "\"removed\": in the base run only), largest change of the --sort-by quantity first. Each group's\n"
      "sample lengths go through a two-sided Mann-Whitney rank test; a row is significant when its\n"
      "p-value is below --alpha. Figures are in cycles, also when the clocks differ.\n"
      "--summary compares the two runs' summaries instead; of the options above only --shared-clock\n"
      "applies to it.\n"
      "Two calibration databases (from calibrate) are compared key by key: the query options,\n"
      "--sort-by, --alpha and --summary do not apply to them.\n"
      "Exit status 3 with --fail-above PCT: a group in both runs is significantly slower, its --sort\n"
      "quantity up by more than PCT percent (databases: a key's median up by more than PCT percent).\n"
      "Examples:\n"
      "  norq-profile diff base.json new.json --kind compute --limit 20\n"
      "  norq-profile diff base.json new.json --group-by operation --sort-by maximum-cycles --format csv\n"
      "  norq-profile diff base.json new.json --summary\n"
      "  norq-profile diff base.json new.json --fail-above 5 -o diff.txt   # a CI gate\n"
      "  norq-profile diff base-calibration.json new-calibration.json");
  required(command->add_option("BASE", o->base_file, "the base run: a profile, or a calibration database"), "");
  required(command->add_option("NEW", o->new_file, "the new run, of the same kind as BASE"), "");
  add_jobs_option(*command, o->jobs);
  add_selection_options(*command, o->selection);
  o->sort_option = add_sort_option(*command, "--sort-by", o->order_by,
                                   "order rows by the size of this quantity's change: phase-cycles, work-cycles, "
                                   "maximum-cycles or samples; name orders by name and shows work-cycles (default: "
                                   "work-cycles)");
  o->alpha_option = command->add_option("--alpha", o->alpha, "significance level of the rank tests (default: 0.05)")
                        ->check(decimal("a significance level between 0 and 1, both excluded",
                                        [](double value) { return value > 0.0 && value < 1.0; }))
                        ->option_text("A");
  o->fail_above_option =
      command
          ->add_option("--fail-above", o->fail_above,
                       "exit with status 3 after the output when a group is significantly slower by more than PCT "
                       "percent")
          ->check(decimal("a percentage of 0 or more", [](double value) { return value >= 0.0; }))
          ->option_text("PCT");
  o->summary_option =
      command->add_flag("--summary", o->summary, "compare the profile summaries (step kinds and findings) instead");
  add_output_options(*command, o->output, "table");
  command->callback([o, &action] {
    action = [o] {
      // Each file's kind is decided before anything is loaded.
      const bool base_database = io::is_calibration_database_file(o->base_file);
      const bool new_database = io::is_calibration_database_file(o->new_file);
      if (base_database != new_database) {
        const std::string& database = base_database ? o->base_file : o->new_file;
        const std::string& other = base_database ? o->new_file : o->base_file;
        // A file that cannot be read at all gets its loader's error rather than a name it may not deserve.
        if (std::ifstream(other).fail()) load(other, o->jobs);
        throw UsageError(fmt::format("{} is a calibration database and {} a profile; diff compares two profiles or "
                                     "two calibration databases",
                                     database, other));
      }
      // Databases go to their own comparison whatever the flags; a --summary given with them is
      // refused there.
      if (base_database) {
        diff_databases(*o);
      } else if (o->summary) {
        diff_profile_summaries(*o);
      } else {
        diff_profile_groups(*o);
      }
    };
  });
}

// --- calibrate ---------------------------------------------------------------------------------

struct CalibrateOptions {
  std::vector<std::string> files;
  std::string target;
  std::string build_id;
  // At least 1 here, unlike the other commands' 0, because calibrate_files uses the count both for
  // files read at once and for threads per profile.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  bool emit_part = false;
  // A calibration database is JSON by default.
  OutputOptions output{.format = Format::Json, .output = {}};
  CLI::Option* target_option = nullptr;
  CLI::Option* build_id_option = nullptr;
  // Kept to tell an explicit --format from the JSON default when --emit-part is used.
  CLI::Option* format_option = nullptr;
};

// A profile named twice (or under two names) would count its samples twice.
void reject_repeated_files(const std::vector<std::string>& files) {
  // Every pair is compared once: equal texts, or two names of one file according to the file
  // system.
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // The error_code form leaves a missing file to fail later with its loader's message; the
      // equivalence test is then false.
      std::error_code error;
      if (files[i] == files[j] || std::filesystem::equivalent(files[i], files[j], error)) {
        // Arguments are counted from 1 among the files: with a, b, a the message names argument 1
        // and argument 3.
        throw UsageError(fmt::format("{} is given twice ({} and {}); each profile counts once", files[i],
                                     fmt::format("argument {}", j + 1), fmt::format("argument {}", i + 1)));
      }
    }
  }
}

// Files done and samples per second on one line of standard error, only on a terminal.
class CalibrationProgressLine {
 public:
  // Decided once: progress is shown only when standard error is a terminal.
  CalibrationProgressLine() : terminal_(::isatty(STDERR_FILENO) == 1) {}
  ~CalibrationProgressLine() {
    // "\r\x1b[K" returns to the start of the line and erases it, so a message printed later does
    // not land on the progress text.
    if (shown_) std::fputs("\r\x1b[K", stderr);
  }
  CalibrationProgressLine(const CalibrationProgressLine&) = delete;
  CalibrationProgressLine& operator=(const CalibrationProgressLine&) = delete;

  std::function<void(const CalibrationProgress&)> callback() {
    // An empty function, which Shared never calls, so nothing is printed off a terminal.
    if (!terminal_) return {};
    // Captures this: the line object must outlive the calibration, which it does within the
    // command's block.
    return [this](const CalibrationProgress& p) {
      // Millions of samples per second: 30,000,000 samples in 2 s show 15.0; no time yet shows 0.
      const double rate = p.seconds > 0 ? static_cast<double>(p.samples) / p.seconds / 1e6 : 0.0;
      // "\r" rewrites the same line each time instead of adding lines.
      std::fputs(fmt::format("\rcalibrate: {} of {} files, {:.1f} M samples/s", p.files_done, p.file_count, rate).c_str(),
                 stderr);
      std::fflush(stderr);
      shown_ = true;
    };
  }

 private:
  bool terminal_ = false;
  bool shown_ = false;
};

void add_calibrate(CLI::App& app, std::function<void()>& action) {
  auto o = std::make_shared<CalibrateOptions>();
  CLI::App* command =
      app.add_subcommand("calibrate", "Cycles per kernel call over profiles of one build: a calibration database");
  command->footer(
      "Files are read one at a time per worker, so memory holds about one profile per job whatever\n"
      "their number. Profiles and part files (from --emit-part) may be mixed; the database is the\n"
      "same whatever their order, the number of jobs and the split into parts. The default output is\n"
      "the calibration database as JSON (schema_version 1); median and p95 are lower nearest-rank\n"
      "percentiles, without interpolation.\n"
      "Examples:\n"
      "  norq-profile calibrate run1.json run2.json --target norq21 --build-id 4f2a9c -o calibration.json\n"
      "  norq-profile calibrate runs/*.json.zst --emit-part -o part-a.json\n"
      "  norq-profile calibrate part-a.json part-b.json --target norq21 --build-id 4f2a9c");
  // Repeatable positional, required at least once.
  required(command->add_option("FILE", o->files, "profiles of one build (equal clocks), or calibration part files"),
           "");
  o->target_option = command->add_option("--target", o->target, "the target the profiles ran on")
                         ->option_text("TEXT (required unless --emit-part)");
  o->build_id_option = command->add_option("--build-id", o->build_id, "the build the profiles came from")
                           ->option_text("TEXT (required unless --emit-part)");
  command->add_option("--jobs", o->jobs, "threads: files read at once, or one file's tiles (default: all cores)")
      ->check(CLI::Range(1u, 1024u))
      ->option_text("N");
  command->add_flag("--emit-part", o->emit_part,
                    "write a calibration part (to merge later with other parts or profiles) instead of a database");
  add_output_options(*command, o->output, "json");
  // The option add_output_options created, kept to ask later whether --format was given.
  o->format_option = command->get_option("--format");
  command->callback([o, &action] {
    action = [o] {
      // --format json given explicitly is accepted, as is no --format at all.
      if (o->emit_part && o->format_option->count() > 0 && o->output.format != Format::Json) {
        throw UsageError("--emit-part writes a part file, which is JSON: leave out --format");
      }
      if (!o->emit_part && (o->target_option->count() == 0 || o->build_id_option->count() == 0)) {
        throw UsageError("--target and --build-id are required (unless --emit-part)");
      }
      // Checked before any file is read.
      reject_repeated_files(o->files);
      CalibrationPart part;
      {
        CalibrationProgressLine progress;
        try {
          part = calibrate_files(o->files, o->jobs, progress.callback());
        } catch (const CalibrationError& error) {
          // Raised again as an InputError, so the message goes out without a usage hint, with exit
          // status 2.
          throw InputError(error.what());
        }
      }
      if (o->emit_part) {
        // A part is written as it is, with no target or build id.
        write_output(io::calibration_part_to_json(part), o->output.output);
        return;
      }
      CalibrationResult result{.files = o->files, .database = {}};
      try {
        // A CalibrationError here is also reported as an input error.
        result.database = finish_calibration(part, o->target, o->build_id);
      } catch (const CalibrationError& error) {
        throw InputError(error.what());
      }
      emit(result, o->output);
    };
  });
}

// --- report and trace -------------------------------------------------------------------------

struct PageOptions {
  std::string file;
  std::string output;
  bool shared_clock = false;
  WindowOptions window;
  unsigned jobs = 0;
};

// Both write one file that is only useful whole, so -o is required rather than standard output.
CLI::App* add_page_command(CLI::App& app, const char* name, const char* description, PageOptions& o) {
  CLI::App* command = app.add_subcommand(name, description);
  required(command->add_option("FILE", o.file, profile_file_help), "");
  add_jobs_option(*command, o.jobs);
  // The empty default is not standard output here; "-" must be written out to get that.
  required(command->add_option("-o,--output", o.output, "the file to write ('-' for standard output); replaced only once complete"),
           "FILE");
  command->add_flag("--shared-clock", o.shared_clock, shared_clock_help);
  add_window_options(*command, o.window);
  return command;
}

struct ReportCommandOptions {
  PageOptions page;
  std::string baseline;
};

void add_report(CLI::App& app, std::function<void()>& action) {
  auto o = std::make_shared<ReportCommandOptions>();
  CLI::App* command = add_page_command(
      app, "report", "Write a self-contained HTML page: phase timeline, kernels, exchange roles, tables", o->page);
  // An empty value means no baseline.
  command->add_option("--baseline", o->baseline,
                      "an earlier run to compare with (.json, .json.zst or .norq): the page then opens with the kernels "
                      "that changed significantly since it, slower and faster")
      ->option_text("FILE");
  command->footer(
      "The page needs no network: open it in any browser.\nExamples:\n  norq-profile report profile.json -o report.html\n"
      "  norq-profile report new.json --baseline base.json -o report.html");
  command->callback([o, &action] {
    action = [o] {
      const Loaded loaded = load(o->page.file, o->page.jobs);
      std::optional<Loaded> baseline;
      // The baseline is read with the same number of jobs as the main profile.
      if (!o->baseline.empty()) baseline = load(o->baseline, o->page.jobs);
      write_output(
          report::render_html_report(loaded.report,
                                     {.shared_clock = o->page.shared_clock,
                                      .title = o->page.file,
                                      .baseline = baseline ? &baseline->report : nullptr,
                                      .baseline_name = o->baseline,
                                      .window = build_window(o->page.window, loaded.report, o->page.shared_clock)}),
          o->page.output);
    };
  });
}

struct TraceCommandOptions {
  PageOptions page;
  std::vector<std::string> tiles;  // lists as typed, one per --tiles
  bool details = false;
};

// The profile's physical tiles that the lists name. None at all is refused: an empty filter
// would mean every tile.
std::set<std::uint32_t> listed_tiles(const Loaded& loaded, const std::vector<std::string>& lists) {
  // The lists are joined with commas into one text, so every --tiles is parsed once as a single
  // list.
  std::string joined;  // each list was checked alone when the command line was read
  for (const std::string& list : lists) joined += (joined.empty() ? "" : ",") + list;
  std::string error;
  const std::vector<NumberRange> ranges = norq_profile::parse_number_list(joined, "physical tile number", error).value();
  // Ranges rather than their numbers: "0-4294967295" costs no more than "3".
  const auto listed = [&](std::uint32_t tile) {
    // upper_bound finds the first range starting after the tile; only the range before it can hold
    // the tile. With ranges 0-15 and 32, tile 20 falls after 0-15 and is not listed. This relies
    // on the ranges being in ascending order of first.
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), tile,
                                        [](std::uint32_t n, const NumberRange& range) { return n < range.first; });
    return after != ranges.begin() && tile <= std::prev(after)->last;
  };
  std::set<std::uint32_t> tiles;
  // Only tiles present in the profile are kept, so the set is never larger than the profile's tile
  // list.
  for (const TileProfile& tile : loaded.report.tiles) {
    if (listed(tile.physical_tile)) tiles.insert(tile.physical_tile);
  }
  if (tiles.empty()) {
    // The lowest and highest physical tiles go into the message, so the user sees which numbers
    // exist.
    const auto [lowest, highest] = std::minmax_element(
        loaded.report.tiles.begin(), loaded.report.tiles.end(),
        [](const TileProfile& a, const TileProfile& b) { return a.physical_tile < b.physical_tile; });
    throw InputError(loaded.report.tiles.empty()
                         ? fmt::format("--tiles {}: {} has no tiles", joined, loaded.info.file)
                         : fmt::format("--tiles {}: no tile of {} is listed (its physical tiles run from {} to {})",
                                       joined, loaded.info.file, lowest->physical_tile, highest->physical_tile));
  }
  return tiles;
}

void add_trace(CLI::App& app, std::function<void()>& action) {
  auto o = std::make_shared<TraceCommandOptions>();
  CLI::App* command = add_page_command(
      app, "trace", "Export the profile as Chrome Trace Event JSON: one track per tile, one slice per sample",
      o->page);
  command
      ->add_option("--tiles", o->tiles,
                   "only the tracks of these physical tiles: numbers and ranges such as 0-15,32,40-47 (repeatable)")
      ->check(number_list("physical tile number"))
      ->option_text("LIST");
  command->add_flag("--details", o->details,
                    "give every slice its sample's kind, operation, kernel, phase, epoch, cycles and metadata as "
                    "arguments (almost four times the size)");
  command->footer(
      "Times are microseconds on the time line every command shows (the entry period cut away unless\n"
      "--shared-clock), exact to the cycle. The trace's otherData counts the samples and tiles left out.\n"
      "A name ending in .gz is written gzip-compressed, one ending in .zst zstd-compressed.\n"
      "Open the file in Perfetto's UI, chrome://tracing or speedscope.\n"
      "Examples:\n"
      "  norq-profile trace profile.json -o trace.json\n"
      "  norq-profile trace profile.json --tiles 0-15,32 -o trace.json.gz");
  command->callback([o, &action] {
    action = [o] {
      const Loaded loaded = load(o->page.file, o->page.jobs);
      report::TraceOptions options{.shared_clock = o->page.shared_clock,
                                   .tiles = {},
                                   .details = o->details,
                                   .window = build_window(o->page.window, loaded.report, o->page.shared_clock)};
      // Without --tiles the set stays empty, and the trace covers every tile.
      if (!o->tiles.empty()) options.tiles = listed_tiles(loaded, o->tiles);
      // The compression comes from the output's name, .gz or .zst, as the footer says.
      io::CompressedOutput file(o->page.output, io::compression_for(o->page.output));
      // The trace is written chunk by chunk as it is produced, not built whole in memory first.
      report::write_chrome_trace(loaded.report, options, [&file](std::string_view chunk) { file.write(chunk); });
      // Called once every chunk has been written.
      file.commit();
    };
  });
}

// --- generate ----------------------------------------------------------------------------------

struct GenerateCommandOptions {
  generate::GenerateOptions generate;
  std::uint64_t noise_seed = 0;
  std::string output;
};

// "a, b or c"
std::string listed(std::span<const std::string_view> names) {
  // The same separators as choice and sort_column: the last pair gets " or ".
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += i == 0 ? "" : i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}


void add_generate(CLI::App& app, std::function<void()>& action) {
  auto o = std::make_shared<GenerateCommandOptions>();
  CLI::App* command = app.add_subcommand("generate", "Write a synthetic but realistic profile for demos and tests");
  command->footer(
      "The same options always give the same file. A .zst suffix writes it zstd-compressed.\n"
      "Examples:\n"
      "  norq-profile generate --tiles 1472 --steps 2000 --seed 7 -o big.json.zst\n"
      "  norq-profile generate --seed 7 --noise-seed 1 -o base.json\n"
      "  norq-profile generate --seed 7 --noise-seed 2 --slow-kernel gemm-f32 --slow-factor 1.2 -o new.json\n"
      "  norq-profile generate --shape irregular --tiles 1500 --steps 2000 -o irregular.json.zst");
  // Both bounds come from generate's own maxima.
  command->add_option("--tiles", o->generate.tiles, "number of tiles (default: 16)")
      ->check(CLI::Range(1u, generate::max_generated_tiles))
      ->option_text("N");
  command->add_option("--steps", o->generate.steps, "samples per tile (default: 200)")
      ->check(CLI::Range(1u, generate::max_generated_steps))
      ->option_text("M");
  command->add_option("--seed", o->generate.seed, "random seed (default: 1)")
      ->check(number(std::numeric_limits<std::uint64_t>::max(), "a seed"))
      ->option_text("S");
  // At least 1 Hz.
  command->add_option("--clock-hz", o->generate.clock_hz, "counter frequency (default: 1850000000)")
      ->check(CLI::Range(std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()))
      ->option_text("HZ");
  command
      ->add_option("--shape", o->generate.shape,
                   "the program's shape: regular (a few kernels, even supersteps) or irregular (40 kernels, short "
                   "uneven supersteps, busy exchanges, barriers on some tiles) (default: regular)")
      ->transform(choice<generate::Shape>(
          {{"regular", generate::Shape::Regular}, {"irregular", generate::Shape::Irregular}}, "shape"))
      ->option_text("SHAPE");
  CLI::Option* noise_seed =
      command
          ->add_option("--noise-seed", o->noise_seed,
                       "seed of the run-to-run noise alone (timings, arrivals, idle steps, markers), so that the "
                       "same --seed with another --noise-seed is another run of the same program (default: drawn "
                       "from --seed)")
          ->check(number(std::numeric_limits<std::uint64_t>::max(), "a seed"))
          ->option_text("S");
  // The kernels listed in the help.
  const std::string kernels = listed(generate::generated_kernel_names());
  // The irregular shape's kernels start with the regular ones; which shape has it is checked once
  // the shape is known.
  command
      ->add_option("--slow-kernel", o->generate.slow_kernel,
                   fmt::format("make every compute sample of this kernel ({}; with --shape irregular also its other "
                               "kernels) take --slow-factor times as long",
                               kernels))
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // The shape is not known while the command line is read, so every kernel of the
            // irregular shape passes here; the chosen shape is checked when the action runs.
            const auto names = generate::generated_kernel_names(generate::Shape::Irregular);
            if (std::find(names.begin(), names.end(), text) != names.end()) return {};
            return fmt::format("unknown kernel \"{}\" (expected {})", text,
                               listed(generate::generated_kernel_names()) + ", or with --shape irregular " +
                                   listed(names.subspan(generate::generated_kernel_names().size())));
          },
          "", ""))
      ->option_text("KERNEL");
  CLI::Option* slow_factor =
      command
          ->add_option("--slow-factor", o->generate.slow_factor,
                       fmt::format("how many times as long --slow-kernel's samples take, above 0 and at most {} "
                                   "(default: 1)",
                                   generate::max_slow_factor))
          ->check(decimal(fmt::format("a number above 0 and at most {}", generate::max_slow_factor),
                          [](double value) { return value > 0.0 && value <= generate::max_slow_factor; }))
          ->option_text("F");
  required(command->add_option("-o,--output", o->output, "the profile file to write (.json, .json.zst or .norq)"), "FILE");
  // The Option pointers are captured so that the action can still tell which options were given.
  command->callback([o, noise_seed, slow_factor, &action] {
    // Whether each option was given is recorded when the callback runs, after parsing, and travels
    // with the action.
    action = [o, noise_given = noise_seed->count() > 0, factor_given = slow_factor->count() > 0] {
      if (factor_given && o->generate.slow_kernel.empty()) {
        throw UsageError("--slow-factor needs --slow-kernel, the kernel it slows");
      }
      // Without --noise-seed, the generator keeps its own default noise seed.
      if (noise_given) o->generate.noise_seed = o->noise_seed;
      // The shape is known now, so the slow kernel is checked against that shape's kernels only.
      const auto shaped = generate::generated_kernel_names(o->generate.shape);
      if (!o->generate.slow_kernel.empty() &&
          std::find(shaped.begin(), shaped.end(), o->generate.slow_kernel) == shaped.end()) {
        throw UsageError(fmt::format("--slow-kernel: \"{}\" is a kernel of --shape irregular only", o->generate.slow_kernel));
      }
      // The product is taken in 64 bits, so two 32-bit counts cannot wrap: 1472 tiles × 2000 steps
      // = 2,944,000 samples.
      const std::uint64_t samples = std::uint64_t{o->generate.tiles} * o->generate.steps;
      if (samples > generate::max_generated_samples) {
        throw UsageError(fmt::format("--tiles x --steps: {} samples is more than the {} a generated profile may hold",
                                     group_digits(samples), group_digits(generate::max_generated_samples)));
      }
      const ProfileReport report = generate::generate_profile(o->generate);
      try {
        io::save_profile(report, o->output);
      } catch (const std::exception& error) {
        // A failed save becomes an OutputError: exit status 2, with no usage hint.
        throw OutputError(error.what());
      }
    };
  });
}

struct ConvertCommandOptions {
  std::string input;
  std::string output;
  unsigned jobs = 0;
};

void add_convert(CLI::App& app, std::function<void()>& action) {
  auto o = std::make_shared<ConvertCommandOptions>();
  CLI::App* command = app.add_subcommand("convert", "Rewrite a profile in another format: JSON, JSON.zst or binary");
  command->footer(
      "The output's suffix names its format: .norq the compact binary format, .zst zstd-compressed JSON,\n"
      "anything else (and '-', standard output) JSON. The input may be any of them: a binary file is\n"
      "told by its content, a zstd-compressed one by its .zst suffix.\n"
      "Tiles are converted one at a time, so memory stays small whatever the profile's size; the output\n"
      "is replaced only once complete. JSON output is the same, byte for byte, as the file that generate\n"
      "or a save writes for the same profile.\n"
      "Examples:\n"
      "  norq-profile convert run.json.zst run.norq\n"
      "  norq-profile convert run.norq - | head");
  required(command->add_option("IN", o->input, "the profile to read"), "");
  required(command->add_option("OUT", o->output, "the profile to write ('-': JSON on standard output)"), "");
  add_jobs_option(*command, o->jobs);
  command->callback([o, &action] {
    action = [o] {
      // Reads and writes are done by convert_profile with the options given; only progress and
      // jobs are set here.
      LoadProgress progress(o->input);
      io::LoadOptions options;
      options.progress = progress.callback();
      options.jobs = o->jobs;
      io::convert_profile(o->input, o->output, options);
    };
  });
}

// Edit distance, for suggesting the command a typo meant.
std::size_t distance(std::string_view a, std::string_view b) {
  // Levenshtein distance kept in one row; diagonal holds the previous row's value at j − 1 before
  // it is overwritten.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      // The three choices are delete, insert and substitute: "sumary" against "summary" gives 1,
      // and "qurey" against "query" gives 2, since a swap counts as two substitutions.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The first word that is not an option must name a command; CLI11 would only call it unexpected.
std::optional<std::string> unknown_command(const CLI::App& app, int argc, char** argv) {
  // Nothing is checked when no argument follows, or the first one is an option such as --help or
  // --version.
  if (argc < 2 || argv[1][0] == '-') return std::nullopt;
  const std::string_view typed = argv[1];
  std::string nearest;
  std::size_t best = std::numeric_limits<std::size_t>::max();
  // With a filter, get_subcommands returns every registered command, not only those chosen.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (command->get_name() == typed) return std::nullopt;
    const std::size_t d = distance(typed, command->get_name());
    // Ties keep the command registered first.
    if (d < best) best = d, nearest = command->get_name();
  }
  std::string message = fmt::format("unknown command \"{}\"", typed);
  // Suggested only when close enough: max(2, length / 3) edits, so 2 for "sumary" and 4 for a
  // 12-letter word.
  if (best <= std::max<std::size_t>(2, typed.size() / 3)) message += fmt::format(" (did you mean \"{}\"?)", nearest);
  return message;
}

std::string command_path(const CLI::App& app) {
  std::string path = "norq-profile";
  const CLI::App* current = &app;
  while (true) {
    // Without a filter, get_subcommands returns only the commands chosen on this command line, so
    // the loop follows the parsed path down: "norq-profile diff".
    const auto chosen = current->get_subcommands();
    if (chosen.empty()) break;
    current = chosen.front();
    path += " " + current->get_name();
  }
  return path;
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{"Analyse cycle profiles of many-tile, bulk-synchronous processors.", "norq-profile"};
  app.set_version_flag("--version", std::string("norq-profile ") + NORQ_PROFILE_VERSION);
  // Exactly one command must be given.
  app.require_subcommand(1);
  app.footer(
      "Run 'norq-profile COMMAND --help' for the options of a command.\n"
      "Exit status: 0 on success, 1 for a usage error, 2 when a file cannot be read, analysed or written,\n"
      "3 when diff --fail-above finds a group that got slower.");
  // Stays empty until the chosen command's callback fills it during parsing.
  std::function<void()> action;
  // The order of registration is the order of the help listing and breaks ties in the suggestion.
  add_summary(app, action);
  add_diff(app, action);
  add_query(app, action);
  add_boundaries(app, action);
  add_exchange(app, action);
  add_phases(app, action);
  add_tiles(app, action);
  add_calibrate(app, action);
  add_report(app, action);
  add_trace(app, action);
  add_generate(app, action);
  add_convert(app, action);

  // Checked before CLI11 parses, so an unknown word gets a suggestion.
  if (const auto message = unknown_command(app, argc, argv)) {
    std::fprintf(stderr, "norq-profile: %s (see 'norq-profile --help')\n", message->c_str());
    return kExitUsage;
  }
  try {
    // Parsing also runs the chosen command's callback, which only sets action.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // CLI11 prints the help or version and returns its own status for them.
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // The path names the command reached, so the message points to that command's help.
    const std::string where = command_path(app);
    std::fprintf(stderr, "%s: %s (see '%s --help')\n", where.c_str(), error.what(), where.c_str());
    return kExitUsage;
  }

  // Taken once after parsing and used by every handler below.
  const std::string where = command_path(app);
  try {
    // Every failure of the work itself surfaces here as an exception.
    action();
    return 0;
  } catch (const BrokenPipe&) {
    return 0;  // the reader has all it wanted (`| head`)
  } catch (const OutputError& error) {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), error.what());
    return kExitInput;
  } catch (const Regression& note) {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), note.what());
    return kExitRegression;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s (see '%s --help')\n", where.c_str(), error.what(), where.c_str());
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", where.c_str());
    return kExitInput;
  } catch (const std::exception& error) {
    // Format errors, unreadable files, failed writes: the message names the file and the place.
    std::fprintf(stderr, "%s: %s\n", where.c_str(), error.what());
    return kExitInput;
  }
}

}  // namespace norq_cli
