/*
 * Turns each subcommand's result into sheets for the table and CSV writers, and into the text
 * lines printed above the table. Most sheets start from rows_sheet or record_sheet. The functions
 * here then choose which columns the table shows, rename headings, and set titles, empty notes,
 * change signs and row tones. The table form (for_table true) gets people's labels and a readable
 * subset of columns, while the CSV form loses its titles through untitled. Preambles for one
 * profile build on header_lines, and those comparing two runs build on compared_lines.
 */
#include "describe.hpp"
#include "results.hpp"
#include "sort_rows.hpp"

#include <fmt/format.h>

#include <utility>

namespace norq_cli {
namespace {

using namespace norq_profile;
using norq_profile::phases::PhaseWork;

// Counts get digit grouping, and the singular is used only for exactly one: plural(0, ...) and
// plural(1500, ...) read "0 samples" and "1,500 samples".
std::string plural(std::size_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", group_digits(count), count == 1 ? one : many);
}

// Without the shared clock, offsets are relative to the last tile's entry, so the note states how
// many cycles before it were dropped. With the shared clock, crop_cycles is 0 and goes
// unmentioned.
std::string timeline_note(const TimelineInfo& timeline) {
  std::string out = timeline.shared_clock
                        ? std::string("shared clock: offsets count from the first tile's entry")
                        : fmt::format("offsets count from the last tile's entry; the entry period of {} cycles is "
                                      "cut away (--shared-clock keeps it)",
                                      group_digits(timeline.crop_cycles));
  // The window line appears only when some limit (from, to, epoch or phases) was given; otherwise
  // covers keeps its default and needs no note.
  if (timeline.window.from || timeline.window.to || timeline.window.epoch || !timeline.window.phases.empty()) {
    out += fmt::format("\nwindow: {} (samples outside are left out, those across its edges cut)",
                       timeline.window.covers);
  }
  return out;
}

// The span is passed in separately so that diff can show each run's own span. The milliseconds
// come from cycles_to_ms at the profile's clock.
std::string profile_line(const ProfileInfo& profile, std::uint64_t span_cycles) {
  return fmt::format("{}: {}, {}, span {} cycles ({:.3f} ms), clock {} Hz", profile.file,
                     plural(profile.tile_count, "tile", "tiles"), plural(profile.sample_count, "sample", "samples"),
                     group_digits(span_cycles), cycles_to_ms(span_cycles, profile.clock_hz),
                     group_digits(profile.clock_hz));
}

std::string header_lines(const ProfileInfo& profile, const TimelineInfo& timeline) {
  return profile_line(profile, timeline.profile_span_cycles) + "\n" + timeline_note(timeline) + "\n";
}

// Gives the first column of a query or diff the grouping's name. For metadata grouping that name
// is the key asked for, or "value" when none is set. The trailing return covers a GroupBy value
// outside the listed cases.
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

// The groups sheet always comes first. A second sheet of the longest matched samples is added only
// when the query asked for samples, meaning sample_limit is above 0.
std::vector<Sheet> sheets(const QueryResult& result, bool for_table) {
  const QueryReport& r = result.report;
  Sheet groups = rows_sheet(r.groups, "");
  // The first column's heading becomes the grouping's name, such as "kernel".
  groups.columns.front().heading = group_heading(result.query);
  std::vector<Sheet> out{std::move(groups)};
  if (result.query.sample_limit > 0) out.push_back(rows_sheet(r.samples, "Longest matched samples"));
  return untitled(std::move(out), for_table);
}

// Produces a last line such as "matched 1,200 of 5,000 samples at offset 40, 3 groups shown". The
// offset part appears only when the report carries at_offset.
std::string preamble(const QueryResult& result) {
  const QueryReport& r = result.report;
  std::string out = header_lines(result.profile, result.timeline);
  out += fmt::format("matched {} of {}", group_digits(r.matched_sample_count),
                     plural(r.sample_count, "sample", "samples"));
  if (r.at_offset) out += fmt::format(" at offset {}", group_digits(*r.at_offset));
  out += fmt::format(", {} shown\n", plural(r.groups.size(), "group", "groups"));
  return out;
}

// Boundaries and phases ignore for_table: both forms get the same untitled sheet, so nothing needs
// stripping.
std::vector<Sheet> sheets(const BoundariesResult& result, bool) { return {rows_sheet(result.boundaries, "")}; }

std::string preamble(const BoundariesResult& result) {
  return header_lines(result.profile, result.timeline) +
         fmt::format("{}, in order of their last exit\n",
                     plural(result.boundaries.size(), "exchange boundary", "exchange boundaries"));
}

// record_sheet receives for_table itself, so the choice of columns for each form is made there.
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
      // Only string cells are replaced, and the column keeps the in_table flag rows_sheet gave it;
      // the summary diff, by contrast, forces this column into the table.
      if (findings.columns[c].key != "denominator") continue;
      for (auto& row : findings.rows) {
        if (const auto* name = std::get_if<std::string>(&row[c])) row[c] = label_of<ProfileSummary>(*name);
      }
    }
  }
  out.push_back(std::move(findings));
  // Titles carry the totals, such as the sampled tile cycles, so the shares in the rows can be
  // read against them.
  out.push_back(rows_sheet(s.kinds, fmt::format("Tile cycles by step kind (of {} sampled tile cycles)",
                                                group_digits(s.sampled_tile_cycles))));
  // The title compares listed kernels with all kernels, for example "(5 of 12 kernels; ...)". The
  // listed count is not digit-grouped, but the totals are.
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
  Sheet late = rows_sheet(s.latest_tiles, fmt::format("Tiles that arrived last most often ({} of {} late tiles)",
                                                      s.latest_tiles.size(), group_digits(s.late_tile_count)));
  // Who kept the others waiting, and whether it had more work than its share; `tiles` shows the rest.
  for (Column& column : late.columns) {
    // Overwrites in_table rather than combining it, so exactly these six columns reach the table,
    // whatever rows_sheet set.
    column.in_table = column.key == "physical_tile" || column.key == "late_count" ||
                      column.key == "late_spread_cycles" || column.key == "compute_cycles" ||
                      column.key == "mean_work_ratio" || column.key == "max_work_ratio";
  }
  // With no exchange boundary there is no late tile, and the note says so instead of the generic
  // "(none)".
  late.empty_note = "(no exchange boundary)";
  out.push_back(std::move(late));
  Sheet uneven = rows_sheet(s.imbalanced_phases,
                            fmt::format("Phases whose work was least even, by the time an even spread would save "
                                        "({} of {})",
                                        s.imbalanced_phases.size(), group_digits(s.phase_count)));
  uneven.empty_note = "(none: no phase's work was uneven)";
  out.push_back(std::move(uneven));
  return untitled(std::move(out), for_table);
}

std::string preamble(const SummaryResult& result) { return header_lines(result.profile, result.timeline); }

namespace {

// Describes the row order for the tiles preamble. When the column's label differs from its machine
// name, the label follows in quotes. Whether ascending holds for the column's unit picks
// "smallest" or "largest". A name that column_named does not know gives no label and reads
// "largest first".
template <class Record>
std::string order_words(std::string_view sort_by, std::string_view ties) {
  const std::optional<ColumnInfo> column = column_named<Record>(sort_by);
  const bool up = column && ascending(column->unit);
  // The machine name is what --sort-by takes; the label is the column people find it under.
  const std::string heading =
      column && column->label != sort_by ? fmt::format(" (\"{}\")", column->label) : std::string();
  return fmt::format("by {}{}, {} first{}", sort_by, heading, up ? "smallest" : "largest", ties);
}

}  // namespace

// Only the row kind asked for is listed. The sort column is forced into the table even when
// rows_sheet leaves it out, while every other column keeps its own flag.
std::vector<Sheet> sheets(const TilesResult& result, bool) {
  Sheet rows = result.by == TileRows::Tiles ? rows_sheet(result.report.tiles, "") : rows_sheet(result.report.phases, "");
  // People see the column that orders the rows, whichever it is.
  for (Column& column : rows.columns) column.in_table = column.in_table || column.key == result.sort_by;
  return {std::move(rows)};
}

// For tiles, the lead count is the report's tile_count; for phases, it is row_count, the phases
// before the limit. The closing pair compares rows shown with row_count, for example "10 of 64
// shown" under a limit of 10.
std::string preamble(const TilesResult& result) {
  const TileWorkReport& r = result.report;
  const bool tiles = result.by == TileRows::Tiles;
  return header_lines(result.profile, result.timeline) +
         fmt::format("{}, {}: {} {}; {} of {} shown\n",
                     tiles ? plural(r.tile_count, "tile", "tiles") : plural(result.row_count, "phase", "phases"),
                     plural(r.boundary_count, "exchange boundary", "exchange boundaries"), tiles ? "tiles" : "phases",
                     tiles ? order_words<TileWork>(result.sort_by, ", ties by tile")
                           : order_words<PhaseBalance>(result.sort_by, ", ties in phase order"),
                     group_digits(tiles ? r.tiles.size() : r.phases.size()), group_digits(result.row_count));
}

std::vector<Sheet> sheets(const CalibrationResult& result, bool) {
  return {rows_sheet(result.database.measurements, "")};
}

std::string preamble(const CalibrationResult& result) {
  const CalibrationDatabase& db = result.database;
  // Unlike the profile preambles, this one has no time line, because a calibration database has no
  // offsets.
  return fmt::format("calibration of {} for target \"{}\", build \"{}\", clock {} Hz\n"
                     "{} (cycles per call; median and p95 are lower nearest-rank percentiles)\n",
                     plural(result.files.size(), "profile", "profiles"), db.target, db.build_id,
                     group_digits(db.clock_hz), plural(db.measurements.size(), "measurement", "measurements"));
}

}  // namespace norq_cli

// --- diff ----------------------------------------------------------------------------------------

namespace norq_cli {
namespace {

using namespace norq_profile;

// Every comparison names its changes "change", "relative_change" or "share_change".
void sign_changes(Sheet& sheet) {
  // A key counts as a change when it is exactly "change" or ends in "_change". The length test
  // above 7 keeps a bare "_change" out. Every other column's flag is reset to false.
  for (Column& column : sheet.columns) {
    const std::string_view key = column.key;
    column.signed_change = key == "change" || (key.size() > 7 && key.substr(key.size() - 7) == "_change");
  }
}

// The field of GroupChange whose change orders the rows, as the library picks it.
template <class Visit>
void with_ordered_field(SortBy order_by, Visit&& visit) {
  // Finds the member by address. ordered_change returns a reference into a default-built probe,
  // and each CountChange member of GroupChange is taken from that same probe. visit therefore runs
  // for the one member whose address matches, and for none if no member matches.
  const GroupChange probe;
  const CountChange* ordered = &ordered_change(probe, order_by);
  fields::for_each_field<GroupChange>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
    if constexpr (std::is_same_v<Member, CountChange>) {
      if (&field.of(probe) == ordered) visit(field);
    }
  });
}

// Only an ASCII lowercase first letter is changed; empty text and any other first character pass
// through as they are.
std::string capitalised(std::string text) {
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
  }
  return text;
}

std::string clocks_note(std::uint64_t before_hz, std::uint64_t after_hz) {
  // Equal clocks give an empty string, so callers can append the result unconditionally.
  if (before_hz == after_hz) return {};
  return fmt::format("clocks differ ({} vs {} Hz): compared in cycles\n", group_digits(before_hz),
                     group_digits(after_hz));
}

// Each run's line uses that run's own span. The crop note names both crops because each run cuts
// away its own entry period.
std::string compared_lines(const ProfileInfo& base, const ProfileInfo& after, const ComparedTimelines& timeline) {
  std::string out = fmt::format("base: {}\nnew:  {}\n", profile_line(base, timeline.profile_span_cycles.before),
                                profile_line(after, timeline.profile_span_cycles.after));
  out += clocks_note(base.clock_hz, after.clock_hz);
  if (timeline.shared_clock) return out + "shared clock: offsets count from the first tile's entry in each run\n";
  return out + fmt::format("offsets count from the last tile's entry; entry periods of {} (base) and {} (new) cycles "
                           "are cut away (--shared-clock keeps them)\n",
                           group_digits(timeline.crop_cycles.before), group_digits(timeline.crop_cycles.after));
}

// One line per change record of `record`: measure, base, new, change, change %.
template <class Record>
Sheet changes_sheet(const Record& record, std::string title) {
  // Starts with a "measure" column, then adds one column per column CountChange describes. Each
  // CountChange member of Record becomes one row, labelled with that member's label and filled
  // through the same column list, so cells line up with headings. Members of other types are
  // skipped.
  Sheet sheet{.title = std::move(title), .columns = {{"measure", "measure", Unit::Text}}, .rows = {}};
  fields::for_each_column<CountChange>([&](const std::string& name, const std::string& label, const auto& field, auto) {
    sheet.columns.push_back({name, label, field.unit});
  });
  fields::for_each_field<Record>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
    if constexpr (std::is_same_v<Member, CountChange>) {
      std::vector<Cell>& row = sheet.rows.emplace_back();
      row.emplace_back(std::string(field.label));
      fields::for_each_column<CountChange>([&](const std::string&, const std::string&, const auto&, auto get) {
        row.push_back(to_cell(get(field.of(record))));
      });
    }
  });
  sign_changes(sheet);
  return sheet;
}

}  // namespace

// Gives the label of the GroupChange member that orders the rows; it stays empty if no member
// matches.
std::string ordered_quantity_label(SortBy order_by) {
  std::string label;
  with_ordered_field(order_by, [&](const auto& field) { label = field.label; });
  return label;
}

std::vector<Sheet> sheets(const DiffResult& result, bool for_table) {
  const ProfileDiff& d = result.diff;
  Sheet rows = rows_sheet(d.groups, "");
  // CSV gets every column untouched, with no change signs, title or tones; everything below shapes
  // only the table.
  if (!for_table) return {std::move(rows)};
  // People read one quantity's change per group: the one that orders the rows.
  std::string quantity;
  std::string label;
  with_ordered_field(result.query.sort_by, [&](const auto& field) {
    // The ordered quantity's columns have its name plus "_" as a key prefix. The prefix test below
    // picks them, and the rest of each key is looked up as a CountChange column label for its
    // heading.
    quantity = std::string(field.name) + "_";
    label = field.label;
  });
  for (Column& column : rows.columns) {
    const bool measure = column.key.rfind(quantity, 0) == 0;
    column.in_table = measure || column.key == "name" || column.key == "presence" || column.key == "p_value" ||
                      column.key == "significant";
    if (measure) column.heading = label_of<CountChange>(column.key.substr(quantity.size()));
  }
  sign_changes(rows);
  rows.columns.front().heading = group_heading(result.query);
  // Produces a title such as "Work cycles of each kernel, largest change first", or "by name" when
  // the rows are sorted by name.
  rows.title = fmt::format("{} of each {}, {}", capitalised(label), rows.columns.front().heading,
                           result.query.sort_by == SortBy::Name ? "by name" : "largest change first");
  if (d.group_count == 0) rows.empty_note = "(no group in either run)";
  // Tones follow the change of the ordered quantity. Only significant groups get colour: a rise is
  // worse, a fall is better, and no change stays plain. Each row pushes exactly one tone, so tones
  // stay aligned with rows.
  for (const GroupChange& row : d.groups) {
    const std::int64_t change = ordered_change(row, result.query.sort_by).change;
    rows.tones.push_back(!row.significant ? Tone::Plain
                         : change > 0     ? Tone::Worse
                         : change < 0     ? Tone::Better
                                          : Tone::Plain);
  }
  return {std::move(rows)};
}

std::string preamble(const DiffResult& result) {
  const ProfileDiff& d = result.diff;
  // The threshold prints as a percentage through {:g}, so an alpha of 0.05 reads "5%".
  return compared_lines(result.base, result.after, result.timeline) +
         fmt::format("matched {} of {} in the base run and {} of {} in the new one; {}, {} significant "
                     "(rank test of the sample lengths, p below {:g}%), {} shown\n",
                     group_digits(d.matched_sample_count.before), plural(d.sample_count.before, "sample", "samples"),
                     group_digits(d.matched_sample_count.after), group_digits(d.sample_count.after),
                     plural(d.group_count, "group", "groups"), group_digits(d.significant_count), d.alpha * 100.0,
                     group_digits(d.groups.size()));
}

std::vector<Sheet> sheets(const SummaryDiffResult& result, bool for_table) {
  const SummaryDiff& d = result.diff;
  std::vector<Sheet> out;
  // The table shows the totals as one row per measure through changes_sheet, while CSV writes the
  // same totals as a single row carrying every column.
  if (for_table) {
    out.push_back(changes_sheet(d, "Totals"));
  } else {
    out.push_back(rows_sheet(std::vector<SummaryDiff>{d}, ""));
  }
  out.push_back(rows_sheet(d.kinds, "Tile cycles by step kind (shares of the sampled tile cycles)"));
  Sheet findings = rows_sheet(d.findings, "Where the time went");
  if (for_table) {
    // Findings are shares of different totals; people read which by its label.
    for (std::size_t c = 0; c < findings.columns.size(); ++c) {
      if (findings.columns[c].key != "denominator") continue;
      // Here the denominator column is forced into the table, since a change of share means little
      // without knowing which total it is a share of.
      findings.columns[c].in_table = true;
      for (auto& row : findings.rows) {
        if (const auto* name = std::get_if<std::string>(&row[c])) row[c] = label_of<ProfileSummary>(*name);
      }
    }
  }
  out.push_back(std::move(findings));
  // Change signs are set on every sheet in both forms, after the findings have been relabelled.
  for (Sheet& sheet : out) sign_changes(sheet);
  return untitled(std::move(out), for_table);
}

std::string preamble(const SummaryDiffResult& result) {
  return compared_lines(result.base, result.after, result.timeline);
}

std::vector<Sheet> sheets(const CalibrationDiffResult& result, bool for_table) {
  Sheet keys = rows_sheet(result.diff.keys, "");
  // CSV gets every column. The table keeps kernel, dimensions and presence, every median change
  // column, and both sample counts.
  if (!for_table) return {std::move(keys)};
  for (Column& column : keys.columns) {
    // The median's change is the headline; calls say how much it rests on.
    const std::string_view key = column.key;
    column.in_table = key == "kernel" || key == "dimensions" || key == "presence" ||
                      key.starts_with("median_cycles_") || key == "samples_before" || key == "samples_after";
  }
  sign_changes(keys);
  keys.empty_note = "(no measurement in either database)";
  return {std::move(keys)};
}

std::string preamble(const CalibrationDiffResult& result) {
  const auto line = [](const DatabaseInfo& db) {
    return fmt::format("{}: calibration database of target \"{}\", build \"{}\", clock {} Hz, {}", db.file, db.target,
                       db.build_id, group_digits(db.clock_hz),
                       plural(db.measurement_count, "measurement", "measurements"));
  };
  // Removed keys are not counted directly: they are the keys neither in both nor added. For
  // example, 10 keys with 6 in both and 3 added leave 1 removed.
  std::size_t both = 0;
  std::size_t added = 0;
  for (const CalibrationChange& key : result.diff.keys) {
    both += key.presence == presences::both ? 1 : 0;
    added += key.presence == presences::added ? 1 : 0;
  }
  return fmt::format("base: {}\nnew:  {}\n", line(result.base), line(result.after)) +
         clocks_note(result.diff.before_clock_hz, result.diff.after_clock_hz) +
         fmt::format("{}: {} in both, {} added, {} removed; cycles per call (median and p95 are lower nearest-rank "
                     "percentiles), largest change of the median first\n",
                     plural(result.diff.keys.size(), "key", "keys"), group_digits(both), group_digits(added),
                     group_digits(result.diff.keys.size() - both - added));
}

}  // namespace norq_cli
