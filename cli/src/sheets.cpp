#include "describe.hpp"
#include "results.hpp"

#include <fmt/format.h>

#include <utility>

namespace norq_cli {
namespace {

using namespace norq_profile;
using norq_profile::phases::PhaseWork;

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", group_digits(count), count == 1 ? one : many);
}

std::string timeline_note(const TimelineInfo& timeline) {
  if (timeline.shared_clock) return "shared clock: offsets count from the first tile's entry";
  return fmt::format("offsets count from the last tile's entry; the entry period of {} cycles is cut away "
                     "(--shared-clock keeps it)",
                     group_digits(timeline.crop_cycles));
}

std::string header_lines(const ProfileInfo& profile, const TimelineInfo& timeline) {
  return fmt::format("{}: {}, {}, span {} cycles ({:.3f} ms), clock {} Hz\n{}\n", profile.file,
                     plural(profile.tile_count, "tile", "tiles"), plural(profile.sample_count, "sample", "samples"),
                     group_digits(timeline.profile_span_cycles),
                     cycles_to_ms(timeline.profile_span_cycles, profile.clock_hz), group_digits(profile.clock_hz),
                     timeline_note(timeline));
}

std::string group_heading(const Query& query) {
  switch (query.group_by) {
    case GroupBy::Kind: return "kind";
    case GroupBy::Kernel: return "kernel";
    case GroupBy::Operation: return "operation";
    case GroupBy::Phase: return "phase";
    case GroupBy::Tile: return "tile";
    case GroupBy::Metadata: return query.metadata_key ? *query.metadata_key : std::string("value");
  }
  return "group";
}

// The CSV form carries no titles: each block's header names its columns.
std::vector<Sheet> untitled(std::vector<Sheet> sheets, bool for_table) {
  if (!for_table) {
    for (Sheet& sheet : sheets) sheet.title.clear();
  }
  return sheets;
}

}  // namespace

std::vector<Sheet> sheets(const QueryResult& result, bool for_table) {
  const QueryReport& r = result.report;
  Sheet groups = rows_sheet(r.groups, "");
  groups.columns.front().heading = group_heading(result.query);
  std::vector<Sheet> out{std::move(groups)};
  if (result.query.sample_limit > 0) out.push_back(rows_sheet(r.samples, "Longest matched samples"));
  return untitled(std::move(out), for_table);
}

std::string preamble(const QueryResult& result) {
  const QueryReport& r = result.report;
  std::string out = header_lines(result.profile, result.timeline);
  out += fmt::format("matched {} of {}", group_digits(r.matched_sample_count),
                     plural(r.sample_count, "sample", "samples"));
  if (r.at_offset) out += fmt::format(" at offset {}", group_digits(*r.at_offset));
  out += fmt::format(", {} shown\n", plural(r.groups.size(), "group", "groups"));
  return out;
}

std::vector<Sheet> sheets(const BoundariesResult& result, bool) { return {rows_sheet(result.boundaries, "")}; }

std::string preamble(const BoundariesResult& result) {
  return header_lines(result.profile, result.timeline) +
         fmt::format("{}, in order of their last exit\n",
                     plural(result.boundaries.size(), "exchange boundary", "exchange boundaries"));
}

std::vector<Sheet> sheets(const ExchangeResult& result, bool for_table) {
  return {record_sheet(result.summary, "", for_table)};
}

std::string preamble(const ExchangeResult& result) {
  return header_lines(result.profile, result.timeline) +
         "exchange activity, summed over all tiles and boundaries; boundary lengths on the shared clock\n";
}

std::vector<Sheet> sheets(const PhasesResult& result, bool) { return {rows_sheet(result.phases, "")}; }

std::string preamble(const PhasesResult& result) {
  return header_lines(result.profile, result.timeline) +
         fmt::format("{}, in order of their start\n", plural(result.phases.size(), "phase", "phases"));
}

std::vector<Sheet> sheets(const SummaryResult& result, bool for_table) {
  const ProfileSummary& s = result.summary;
  using fields::Description;
  std::vector<Sheet> out;

  Sheet findings = rows_sheet(s.findings, "Where the time went");
  if (for_table) {
    // People read the denominator's label, not its machine name.
    for (std::size_t c = 0; c < findings.columns.size(); ++c) {
      if (findings.columns[c].key != "denominator") continue;
      for (auto& row : findings.rows) {
        if (const auto* name = std::get_if<std::string>(&row[c])) row[c] = label_of<ProfileSummary>(*name);
      }
    }
  }
  out.push_back(std::move(findings));
  out.push_back(rows_sheet(s.kinds, fmt::format("Tile cycles by step kind (of {} sampled tile cycles)",
                                                group_digits(s.sampled_tile_cycles))));
  out.push_back(rows_sheet(
      s.kernels, fmt::format("Compute kernels by work ({} of {}; shares of {} compute work cycles; "
                             "{} cycles of markers and inactive steps left out)",
                             s.kernels.size(), plural(s.kernel_count, "kernel", "kernels"),
                             group_digits(s.compute_work_cycles), group_digits(s.marker_cycles))));
  out.push_back(record_sheet(s.exchange, "Exchange activity (summed over tiles and boundaries, shared clock)",
                             for_table));
  out.push_back(rows_sheet(s.widest_boundaries,
                           fmt::format("Boundaries with the largest arrival spread ({} of {})",
                                       s.widest_boundaries.size(), group_digits(s.boundary_count))));
  out.push_back(rows_sheet(s.busiest_phases, fmt::format("Phases with the most work ({} of {})",
                                                         s.busiest_phases.size(), group_digits(s.phase_count))));
  return untitled(std::move(out), for_table);
}

std::string preamble(const SummaryResult& result) { return header_lines(result.profile, result.timeline); }

std::vector<Sheet> sheets(const CalibrationResult& result, bool) {
  return {rows_sheet(result.database.measurements, "")};
}

std::string preamble(const CalibrationResult& result) {
  const CalibrationDatabase& db = result.database;
  return fmt::format("calibration of {} for target \"{}\", build \"{}\", clock {} Hz\n"
                     "{} (cycles per call; median and p95 are lower nearest-rank percentiles)\n",
                     plural(result.files.size(), "profile", "profiles"), db.target, db.build_id,
                     group_digits(db.clock_hz), plural(db.measurements.size(), "measurement", "measurements"));
}

}  // namespace norq_cli
