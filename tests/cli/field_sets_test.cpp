// Every front end of the command line shows exactly the fields the result descriptions list: the
// JSON keys of each record, and the CSV header of each table.
#include <norq_profile/fields.hpp>

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fields = norq_profile::fields;
using Names = std::vector<std::string>;

// Runs the command-line program from the source directory with the given arguments through the
// shell and returns what it writes to standard output; standard error is not captured. If the pipe
// cannot be opened the result is an empty string, which then fails the checks that parse it. The
// arguments are pasted in unquoted, so the shell splits them into words, and relative paths in
// them resolve against the source directory.
std::string run(const std::string& args) {
  const std::string command = std::string("cd '") + NORQ_SOURCE_DIR + "' && '" + NORQ_CLI + "' " + args;
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // Output is read in 64 KiB chunks until fread returns zero, so output of any length is
    // collected whole.
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Lists the JSON keys a described Record should produce, in the order for_each_field visits its
// fields. A field whose own type is described and whose unit is Inline contributes its members'
// names in its place, recursively, rather than its own name; every other field contributes its
// name once.
template <class Record>
Names json_names() {
  Names names;
  fields::for_each_field<Record>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
    // The check has to be made at compile time: json_names<Member> can only be instantiated for
    // described member types, so a runtime branch would not compile for plain ones.
    if constexpr (fields::Described<Member>) {
      if (field.unit == fields::Unit::Inline) {
        for (const std::string& inner : json_names<Member>()) names.push_back(inner);
        // Returning here skips the emplace below, so an inlined field's own name never appears as
        // a key.
        return;
      }
    }
    names.emplace_back(field.name);
  });
  return names;
}

// Collects the CSV column names for Record from the first argument for_each_column passes; the
// other arguments are ignored.
template <class Record>
Names column_names() {
  Names names;
  fields::for_each_column<Record>(
      [&](const std::string& name, const std::string&, const auto&, auto) { names.push_back(name); });
  return names;
}

// Returns an object's keys in the order the document lists them, so comparing with the expected
// names checks order as well as membership.
Names keys(simdjson::dom::element element) {
  Names names;
  for (auto [key, value] : element.get_object()) names.emplace_back(key);
  return names;
}

// Splits the first line of the CSV text at every comma into header names; without a newline the
// whole text is the line. Quoting is not handled, so a name containing a comma would split. For
// "a,b\n1,2" the line is "a,b": the first pass takes "a" and moves start to 2, the second finds no
// comma and takes "b". Empty text yields one empty name.
Names csv_header(const std::string& csv) {
  Names names;
  std::string line = csv.substr(0, csv.find('\n'));
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    // When no comma is left, comma is npos and comma - start is huge, so substr takes the rest of
    // the line.
    names.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

// One command to check: its arguments, how to reach the record inside the parsed JSON, and the
// names expected in each format.
struct Case {
  // Becomes the test's name, so it must be unique and made only of letters, digits and
  // underscores.
  std::string name;
  std::string args;
  std::function<simdjson::dom::element(simdjson::dom::element)> record;  // a record in the JSON document
  Names expected_json;
  Names expected_csv;  // header of the CSV output's first block; empty: not checked
};

class FieldSets : public testing::TestWithParam<Case> {};

// Runs the command twice, once with JSON output and once with CSV output, and compares the chosen
// record's keys and the CSV header with the described names.
TEST_P(FieldSets, JsonAndCsvShowTheDescribedFields) {
  const Case& c = GetParam();
  simdjson::dom::parser parser;
  // The parser takes a padded_string, so the output is copied into one before parsing.
  const simdjson::padded_string json(run(c.args + " --format json"));
  const simdjson::dom::element document = parser.parse(json);
  EXPECT_EQ(keys(c.record(document)), c.expected_json);
  // Nested records have no table of their own, so their cases leave expected_csv empty and only
  // the JSON half runs.
  if (!c.expected_csv.empty()) {
    EXPECT_EQ(csv_header(run(c.args + " --format csv")), c.expected_csv);
  }
}

using simdjson::dom::element;
// Both paths are relative to the source directory, where run starts every command.
const std::string example = "examples/example-profile.json";
const std::string database = "tests/cli/golden/calibrate.json";  // what calibrate writes for the example

// A diff document: the names of both files and the time line, then the comparison's own fields.
Names diff_document(const Names& comparison, bool timeline = true) {
  // Every diff document starts with these six keys, in this order.
  Names names{"format", "format_version", "command", "comparison", "base", "new"};
  // Calibration diffs pass timeline = false, since their documents have no time line key.
  if (timeline) names.emplace_back("timeline");
  // Only a profile diff carries the query key; it is recognised by its field list being exactly
  // ProfileDiff's.
  if (comparison == json_names<norq_profile::ProfileDiff>()) names.emplace_back("query");
  names.insert(names.end(), comparison.begin(), comparison.end());
  return names;
}

// Without --grid, a tiles document leaves out the grid and nothing else.
Names without_grid(Names names) {
  // std::erase removes every element equal to the name and keeps the rest in order.
  std::erase(names, "phase_tile_work");
  return names;
}

// Each case names a command, the record to inspect and the described type it must match. Cases
// that index with at(0) or at(1) need the example profile to yield at least that many entries; the
// phases cases use the second phase. The summary command's CSV header is the Finding columns, and
// a profile diff's CSV header is the GroupChange columns. The last lambda turns each case's name
// into its test name.
INSTANTIATE_TEST_SUITE_P(
    Commands, FieldSets,
    testing::Values(
        Case{"query_groups", "query " + example, [](element d) { return d["report"]["groups"].at(0).value(); },
             json_names<norq_profile::GroupSummary>(), column_names<norq_profile::GroupSummary>()},
        Case{"query_report", "query " + example, [](element d) { return d["report"].value(); },
             json_names<norq_profile::QueryReport>(), {}},
        Case{"query_samples", "query " + example + " --samples 2",
             [](element d) { return d["report"]["samples"].at(0).value(); }, json_names<norq_profile::SampleRecord>(),
             {}},
        Case{"boundaries", "boundaries " + example, [](element d) { return d["boundaries"].at(0).value(); },
             json_names<norq_profile::ExchangeBoundary>(), column_names<norq_profile::ExchangeBoundary>()},
        Case{"exchange", "exchange " + example, [](element d) { return d["summary"].value(); },
             json_names<norq_profile::ExchangeActivitySummary>(),
             column_names<norq_profile::ExchangeActivitySummary>()},
        Case{"phases", "phases " + example, [](element d) { return d["phases"].at(1).value(); },
             json_names<norq_profile::phases::PhaseWork>(), column_names<norq_profile::phases::PhaseWork>()},
        Case{"phase_kernels", "phases " + example, [](element d) { return d["phases"].at(1)["kernels"].at(0).value(); },
             json_names<norq_profile::phases::KernelWork>(), {}},
        Case{"phase_exchange", "phases " + example, [](element d) { return d["phases"].at(1)["exchange"].value(); },
             json_names<norq_profile::ExchangeBoundary>(), {}},
        Case{"summary", "summary " + example, [](element d) { return d["summary"].value(); },
             json_names<norq_profile::ProfileSummary>(), column_names<norq_profile::Finding>()},
        Case{"summary_kinds", "summary " + example, [](element d) { return d["summary"]["kinds"].at(0).value(); },
             json_names<norq_profile::KindShare>(), {}},
        Case{"summary_kernels", "summary " + example,
             [](element d) { return d["summary"]["kernels"].at(0).value(); }, json_names<norq_profile::KernelShare>(),
             {}},
        Case{"summary_latest_tiles", "summary " + example,
             [](element d) { return d["summary"]["latest_tiles"].at(0).value(); }, json_names<norq_profile::TileWork>(),
             {}},
        Case{"summary_imbalanced_phases", "summary " + example,
             [](element d) { return d["summary"]["imbalanced_phases"].at(0).value(); },
             json_names<norq_profile::PhaseBalance>(), {}},
        Case{"tiles_document", "tiles " + example, [](element d) { return d; },
             {"format", "format_version", "command", "profile", "timeline", "by", "sort_by", "limit", "tile_work"}, {}},
        Case{"tiles", "tiles " + example, [](element d) { return d["tile_work"].value(); },
             without_grid(json_names<norq_profile::TileWorkReport>()), column_names<norq_profile::TileWork>()},
        Case{"tiles_grid", "tiles " + example + " --grid", [](element d) { return d["tile_work"].value(); },
             json_names<norq_profile::TileWorkReport>(), {}},
        Case{"tiles_rows", "tiles " + example, [](element d) { return d["tile_work"]["tiles"].at(0).value(); },
             json_names<norq_profile::TileWork>(), {}},
        Case{"tiles_worst_phase", "tiles " + example,
             [](element d) { return d["tile_work"]["tiles"].at(0)["worst_phase"].value(); },
             json_names<norq_profile::PhaseId>(), {}},
        Case{"tiles_by_phase", "tiles " + example + " --by phase",
             [](element d) { return d["tile_work"]["phases"].at(0).value(); },
             json_names<norq_profile::PhaseBalance>(), column_names<norq_profile::PhaseBalance>()},
        Case{"calibrate", "calibrate " + example + " --target t --build-id b",
             [](element d) { return d["measurements"].at(0).value(); },
             json_names<norq_profile::CalibrationMeasurement>(), column_names<norq_profile::CalibrationMeasurement>()},
        Case{"diff", "diff " + example + " " + example, [](element d) { return d; },
             diff_document(json_names<norq_profile::ProfileDiff>()), column_names<norq_profile::GroupChange>()},
        Case{"diff_groups", "diff " + example + " " + example, [](element d) { return d["groups"].at(0).value(); },
             json_names<norq_profile::GroupChange>(), {}},
        Case{"diff_group_change", "diff " + example + " " + example,
             [](element d) { return d["groups"].at(0)["work_cycles"].value(); },
             json_names<norq_profile::CountChange>(), {}},
        Case{"diff_summary", "diff " + example + " " + example + " --summary", [](element d) { return d; },
             diff_document(json_names<norq_profile::SummaryDiff>()), column_names<norq_profile::SummaryDiff>()},
        Case{"diff_summary_kinds", "diff " + example + " " + example + " --summary",
             [](element d) { return d["kinds"].at(0).value(); }, json_names<norq_profile::ShareChange>(), {}},
        Case{"diff_calibration", "diff " + database + " " + database, [](element d) { return d; },
             diff_document(json_names<norq_profile::CalibrationDiff>(), false),
             column_names<norq_profile::CalibrationChange>()},
        Case{"diff_calibration_keys", "diff " + database + " " + database,
             [](element d) { return d["keys"].at(0).value(); }, json_names<norq_profile::CalibrationChange>(), {}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
