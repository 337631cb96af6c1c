// What each subcommand computed, in the form the table, CSV and JSON writers take.
#pragma once

#include "sheet.hpp"

#include <norq_profile/norq_profile.hpp>

#include <cstddef>
#include <cstdint>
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

// The time line every offset of a result is on; stated by every output.
struct TimelineInfo {
  bool shared_clock = false;
  std::uint64_t crop_cycles = 0;          // entry period cut away; 0 on the shared clock
  std::uint64_t profile_span_cycles = 0;  // largest end offset on this time line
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

struct CalibrationResult {
  std::vector<std::string> files;
  norq_profile::CalibrationDatabase database;
};

// Sheets for the table (readable subset, people's labels) or for CSV (every column).
std::vector<Sheet> sheets(const QueryResult& result, bool for_table);
std::vector<Sheet> sheets(const BoundariesResult& result, bool for_table);
std::vector<Sheet> sheets(const ExchangeResult& result, bool for_table);
std::vector<Sheet> sheets(const PhasesResult& result, bool for_table);
std::vector<Sheet> sheets(const SummaryResult& result, bool for_table);
std::vector<Sheet> sheets(const CalibrationResult& result, bool for_table);

// The lines above the table.
std::string preamble(const QueryResult& result);
std::string preamble(const BoundariesResult& result);
std::string preamble(const ExchangeResult& result);
std::string preamble(const PhasesResult& result);
std::string preamble(const SummaryResult& result);
std::string preamble(const CalibrationResult& result);

// Versioned JSON documents carrying every field of the result.
std::string to_json(const QueryResult& result);
std::string to_json(const BoundariesResult& result);
std::string to_json(const ExchangeResult& result);
std::string to_json(const PhasesResult& result);
std::string to_json(const SummaryResult& result);
std::string to_json(const CalibrationResult& result);  // the calibration database itself

}  // namespace norq_cli
