// What each subcommand computed, in the form the table, CSV and JSON writers take.
#pragma once

#include "sheet.hpp"

#include <norq_profile/norq_profile.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norq_cli {

// Version of every JSON result document; raised when a key changes meaning or goes away.
inline constexpr std::uint64_t kFormatVersion = 2;

// The analysed file and its totals.
struct ProfileInfo {
  std::string file;
  std::uint64_t clock_hz = 0;
  std::size_t tile_count = 0;
  std::size_t sample_count = 0;
};

// The stretch of the run a result covers (--epoch, --phases, --from, --to).
struct WindowInfo {
  std::string covers = "the whole run";  // in words
  std::optional<std::uint32_t> epoch;
  std::string phases;  // as ranges; empty: every phase
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
};

// The time line every offset of a result is on, and the window it covers; stated by every output.
struct TimelineInfo {
  bool shared_clock = false;
  std::uint64_t crop_cycles = 0;          // entry period cut away; 0 on the shared clock
  std::uint64_t profile_span_cycles = 0;  // largest end offset on this time line, inside the window
  WindowInfo window;
};

struct QueryResult {
  ProfileInfo profile;
  TimelineInfo timeline;
  norq_profile::Query query;
  norq_profile::QueryReport report;
};

struct BoundariesResult {
  ProfileInfo profile;
  TimelineInfo timeline;
  std::vector<norq_profile::ExchangeBoundary> boundaries;  // on `timeline`
};

struct ExchangeResult {
  ProfileInfo profile;
  TimelineInfo timeline;
  norq_profile::ExchangeActivitySummary summary;
};

struct PhasesResult {
  ProfileInfo profile;
  TimelineInfo timeline;
  std::vector<norq_profile::phases::PhaseWork> phases;
};

struct SummaryResult {
  ProfileInfo profile;
  TimelineInfo timeline;
  norq_profile::ProfileSummary summary;
};

// `tiles`: one row per tile, or with --by phase one per phase, in the order asked for.
enum class TileRows { Tiles, Phases };

struct TilesResult {
  ProfileInfo profile;
  TimelineInfo timeline;
  TileRows by = TileRows::Tiles;
  std::string sort_by;               // machine name of the column that orders the rows
  std::optional<std::size_t> limit;  // rows kept of the listed kind
  std::size_t row_count = 0;         // rows of the listed kind before the limit
  bool grid = false;                 // JSON carries phase_tile_work
  // The rows of `by` ordered and limited, the other list as tile_work gives it; the grid, when
  // asked for, follows both lists: row p is phases[p], column t is tiles[t].
  norq_profile::TileWorkReport report;
};

struct CalibrationResult {
  std::vector<std::string> files;
  norq_profile::CalibrationDatabase database;
};

// The time line of both runs of a comparison: one clock choice, each run's crop and span.
struct ComparedTimelines {
  bool shared_clock = false;
  norq_profile::CountChange crop_cycles;
  norq_profile::CountChange profile_span_cycles;
};

// A calibration database compared by `diff`.
struct DatabaseInfo {
  std::string file;
  std::string target;
  std::string build_id;
  std::uint64_t clock_hz = 0;
  std::size_t measurement_count = 0;
};

// `diff` of two profiles' query groups.
struct DiffResult {
  ProfileInfo base;
  ProfileInfo after;  // the new run
  ComparedTimelines timeline;
  norq_profile::Query query;  // grouping and filters of both sides; sort_by is the order of the rows
  norq_profile::ProfileDiff diff;
};

// `diff --summary`.
struct SummaryDiffResult {
  ProfileInfo base;
  ProfileInfo after;
  ComparedTimelines timeline;
  norq_profile::SummaryDiff diff;
};

// `diff` of two calibration databases.
struct CalibrationDiffResult {
  DatabaseInfo base;
  DatabaseInfo after;
  norq_profile::CalibrationDiff diff;
};

// The people's label of the quantity whose change orders the rows of a diff ("work cycles").
std::string ordered_quantity_label(norq_profile::SortBy order_by);

// Sheets for the table (readable subset, people's labels) or for CSV (every column).
std::vector<Sheet> sheets(const QueryResult& result, bool for_table);
std::vector<Sheet> sheets(const BoundariesResult& result, bool for_table);
std::vector<Sheet> sheets(const ExchangeResult& result, bool for_table);
std::vector<Sheet> sheets(const PhasesResult& result, bool for_table);
std::vector<Sheet> sheets(const SummaryResult& result, bool for_table);
std::vector<Sheet> sheets(const TilesResult& result, bool for_table);
std::vector<Sheet> sheets(const CalibrationResult& result, bool for_table);
std::vector<Sheet> sheets(const DiffResult& result, bool for_table);
std::vector<Sheet> sheets(const SummaryDiffResult& result, bool for_table);
std::vector<Sheet> sheets(const CalibrationDiffResult& result, bool for_table);

// The lines above the table.
std::string preamble(const QueryResult& result);
std::string preamble(const BoundariesResult& result);
std::string preamble(const ExchangeResult& result);
std::string preamble(const PhasesResult& result);
std::string preamble(const SummaryResult& result);
std::string preamble(const TilesResult& result);
std::string preamble(const CalibrationResult& result);
std::string preamble(const DiffResult& result);
std::string preamble(const SummaryDiffResult& result);
std::string preamble(const CalibrationDiffResult& result);

// Versioned JSON documents carrying every field of the result.
std::string to_json(const QueryResult& result);
std::string to_json(const BoundariesResult& result);
std::string to_json(const ExchangeResult& result);
std::string to_json(const PhasesResult& result);
std::string to_json(const SummaryResult& result);
std::string to_json(const TilesResult& result);
std::string to_json(const CalibrationResult& result);  // the calibration database itself
std::string to_json(const DiffResult& result);
std::string to_json(const SummaryDiffResult& result);
std::string to_json(const CalibrationDiffResult& result);

}  // namespace norq_cli
