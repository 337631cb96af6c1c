// One description of every result record: each field's machine name, its label and unit for
// people, and how to read it. JSON, CSV, tables, the Python bindings and tables and the benchmark
// digests are all drawn from these lists, so a field added here shows up everywhere.
//
// The machine name is the one name of a quantity: JSON key, CSV header, Python attribute and
// DataFrame column. Flat forms (CSV, DataFrames) spell a field of a nested record as
// `parent_child` (`exchange_arrival_spread_cycles`) and leave lists of records to tables of
// their own.
#pragma once

#include <norq_profile/calibration.hpp>
#include <norq_profile/diff.hpp>
#include <norq_profile/exchange.hpp>
#include <norq_profile/phases.hpp>
#include <norq_profile/query.hpp>
#include <norq_profile/summary.hpp>
#include <norq_profile/tiles.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace norq_profile::fields {

// Every field carries one of these. walk_columns below branches only on Inline, to keep a nested
// record's columns unprefixed. Every other value reaches the visitor unchanged through the field
// it passes.
enum class Unit : std::uint8_t {
  Count,         // how many of something
  Cycles,        // a length in cycles
  Offset,        // a point on the time line, cycles after its start
  // Used beside a cycle count of the same quantity, as phase_ms is to phase_cycles and
  // profile_span_ms to profile_span_cycles.
  Milliseconds,
  Ratio,         // a fraction, 1 = all; people read it as a percentage
  Probability,   // 0 to 1; people read it as a decimal, the smallest as "<0.001"
  Number,        // any other quantity
  Tile,          // a physical tile number
  Index,         // an epoch, phase or version number
  // The counter frequency that turns cycles into milliseconds (clock_hz and its before/after forms
  // in comparisons).
  Hertz,
  Text,
  // A yes/no field such as shared_clock, clocks_differ or significant.
  Flag,
  Pairs,         // name/value pairs (metadata, dimensions)
  Record,        // a nested record, or an optional one
  Inline,        // a nested record whose fields read as the parent's own
  Rows,          // a list of records
};

// Joins one member of a record with what people and front ends need to show it. It holds only
// views, an enum and a member pointer, so whole tuples of fields can be constexpr statics of a
// Description.
template <class Record, class Member>
struct Field {
  using record_type = Record;
  using member_type = Member;

  // Becomes a column name as it stands, or after a parent's name and "_" when flattened, so it
  // must be unique among its record's fields.
  std::string_view name;
  // In flattened labels, a parent's label and a space come first, e.g. "exchange arrival spread".
  std::string_view label;
  Unit unit;
  // The one link to the data: of() and every getter built by walk_columns read the value through
  // this pointer.
  Member Record::*member;
  // Free text for help output; nothing below reads it.
  std::string_view doc;
  // Shown in the table people read first (inside a nested record, only its measures are); every
  // other form shows every field.
  bool brief = true;

  // Returns a reference into `record`, so it lives only as long as that record.
  const Member& of(const Record& record) const { return record.*member; }
};

// Deduces Record and Member from the member pointer, so the descriptions below need no template
// arguments. brief defaults to true, so a field stays out of the first table only where false is
// passed.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, std::string_view label, Unit unit,
                                      Member Record::*member, std::string_view doc, bool brief = true) {
  // Aggregate initialisation in declaration order of Field's members: name, label, unit, member,
  // doc, brief.
  return {name, label, unit, member, doc, brief};
}

// Specialised for every described record: `name` and a tuple `fields` in declaration order.
template <class Record>
struct Description;

// Description is only declared for the primary template, so for a type with no specialisation the
// requirement fails and the concept is false rather than an error. walk_columns uses this to
// decide which members to descend into.
template <class T>
concept Described = requires { Description<T>::fields; };

// Primary case: void marks "not an optional", which is_optional_v and walk_columns test for.
template <class T>
struct optional_of {
  using type = void;
};
// Gives the contained type, so walk_columns can tell an optional described record from an optional
// scalar.
template <class T>
struct optional_of<std::optional<T>> {
  using type = T;
};
// Primary case: void marks "not a list".
template <class T>
struct rows_of {
  using type = void;
};
// Matches std::vector with any allocator. Only vectors count as lists here, not other containers.
template <class T, class A>
struct rows_of<std::vector<T, A>> {
  using type = T;
};

// What a field holds, for front ends that walk them: an optional, a list.
template <class T>
inline constexpr bool is_optional_v = !std::is_void_v<typename optional_of<T>::type>;
// True for every std::vector, including vectors of scalars and of MetadataEntry. That is wider
// than the set of fields walk_columns skips as separate tables.
template <class T>
inline constexpr bool is_list_v = !std::is_void_v<typename rows_of<T>::type>;

// Visits every field of Record's Description in tuple order. Each element is a Field of a
// different type, so `visit` must accept any of them, typically a generic lambda.
template <class Record, class F>
constexpr void for_each_field(F&& visit) {
  // The comma fold runs the calls left to right, so visiting order is declaration order. An empty
  // tuple makes no calls.
  std::apply([&](const auto&... each) { (visit(each), ...); }, Description<Record>::fields);
}

namespace detail {

// Recursive step of for_each_column. Root stays fixed, while Record is the record at the current
// depth. `get` maps a root to that record or to nullptr. Each level wraps the previous getter, so
// a leaf's getter walks the whole path from the root. Example: a field named "exchange", labelled
// "exchange", whose member is a described record, gives that record's "arrival_spread_cycles"
// field the column "exchange_arrival_spread_cycles" with label "exchange arrival spread".
template <class Root, class Record, class Get, class Visit>
void walk_columns(Visit& visit, const std::string& prefix, const std::string& label_prefix, Get get) {
  // Fields are handled in declaration order, so nested columns appear where their parent field
  // stands, not at the end.
  for_each_field<Record>([&](const auto& f) {
    using Member = typename std::remove_cvref_t<decltype(f)>::member_type;
    using Optional = typename optional_of<Member>::type;
    // Copied so the getters below capture it and `get` by value. A getter then stays usable after
    // walk_columns returns, should the visitor keep it.
    const auto member = f.member;
    // A member that is itself a described record is never a column. Its own fields become columns,
    // one level deeper.
    if constexpr (Described<Member>) {
      // With Inline, the child's names and labels are not prefixed: CalibrationMeasurement's key
      // gives columns "kernel" and "dimensions", not "key_kernel" and "key_dimensions". Two
      // inlined records with a common field name would then give two columns of the same name.
      const bool keep = f.unit == Unit::Inline;
      // The new getter gives nullptr whenever any record on the path is absent. That null then
      // flows down to every column under it.
      walk_columns<Root, Member>(visit, keep ? prefix : prefix + std::string(f.name) + "_",
                                 keep ? label_prefix : label_prefix + std::string(f.label) + " ",
                                 [get, member](const Root& root) -> const Member* {
                                   // Reads the parent through the getter of the level above;
                                   // nullptr means an optional record on the way was empty.
                                   const Record* parent = get(root);
                                   // Points into the root record itself, so the pointer is valid
                                   // only while that root lives.
                                   return parent != nullptr ? &(parent->*member) : nullptr;
                                 });
    } else if constexpr (Described<Optional>) {
      // An optional described record is always prefixed; Inline is not looked at in this branch.
      walk_columns<Root, Optional>(visit, prefix + std::string(f.name) + "_",
                                   label_prefix + std::string(f.label) + " ",
                                   [get, member](const Root& root) -> const Optional* {
                                     const Record* parent = get(root);
                                     // An empty optional yields nullptr, so every column of the
                                     // absent record reads as absent for that row rather than as
                                     // zeros.
                                     return parent != nullptr && (parent->*member).has_value() ? &*(parent->*member)
                                                                                              : nullptr;
                                   });
    } else if constexpr (Described<typename rows_of<Member>::type> &&
                         !std::is_same_v<Member, std::vector<MetadataEntry>>) {
      // Lists of records are tables of their own; metadata entries are one column of pairs.
    } else {
      // Everything else becomes one column. That covers plain scalars, optional scalars (the
      // getter points at the optional itself, so the visitor sees the empty state), vectors of
      // MetadataEntry as one Pairs column, and vectors of anything that is not a described record.
      visit(prefix + std::string(f.name), label_prefix + std::string(f.label), f,
            [get, member](const Root& root) -> const Member* {
              const Record* parent = get(root);
              // For a scalar the pointer targets the member. For an optional scalar it targets the
              // std::optional, not its value.
              return parent != nullptr ? &(parent->*member) : nullptr;
            });
    }
  });
}

}  // namespace detail

// Every scalar column of the flat form of `Root`, in order, as
// `visit(name, label, field, get)`: `get(root)` gives a pointer to the field's value in a root
// record, or nullptr where an optional record on the way is absent.
template <class Root, class Visit>
void for_each_column(Visit&& visit) {
  // Starts with empty name and label prefixes and a getter that returns the root itself. Top-level
  // columns therefore carry their bare names, and no getter at that level yields nullptr.
  detail::walk_columns<Root, Root>(visit, std::string(), std::string(),
                                   [](const Root& root) -> const Root* { return &root; });
}

// --- query -------------------------------------------------------------------------------------

template <>
struct Description<MetadataEntry> {
  // Each Description's name is the record's type name without its namespace, as with KernelWork
  // below.
  static constexpr std::string_view name = "MetadataEntry";
  // The tuple order is the column order of every flat form. Reordering it reorders CSV headers and
  // DataFrame columns.
  static constexpr auto fields = std::tuple{
      field("name", "name", Unit::Text, &MetadataEntry::name, "metadata name"),
      field("value", "value", Unit::Text, &MetadataEntry::value, "metadata value"),
  };
};

// Its metadata field is a vector of MetadataEntry. walk_columns does not split that off as a table
// of its own; it yields one Pairs column named "metadata".
template <>
struct Description<SampleRecord> {
  static constexpr std::string_view name = "SampleRecord";
  // offset and duration are on the query's cropped time line, so a sample cut at the crop starts
  // at 0 with only its remaining length.
  static constexpr auto fields = std::tuple{
      field("physical_tile", "tile", Unit::Tile, &SampleRecord::physical_tile, "tile the sample ran on"),
      field("offset", "offset", Unit::Offset, &SampleRecord::offset, "start on the query's time line"),
      field("duration", "cycles", Unit::Cycles, &SampleRecord::duration,
            "length on the query's time line (the part after the crop)"),
      field("phase", "phase", Unit::Index, &SampleRecord::phase, "phase number of the step"),
      field("epoch", "epoch", Unit::Index, &SampleRecord::epoch, "epoch number of the step"),
      field("kind", "kind", Unit::Text, &SampleRecord::kind, "step kind"),
      field("operation", "operation", Unit::Text, &SampleRecord::operation, "operation name"),
      field("kernel", "kernel", Unit::Text, &SampleRecord::kernel, "kernel text, empty when the step has none"),
      field("metadata", "metadata", Unit::Pairs, &SampleRecord::metadata, "the step's metadata in file order"),
  };
};

// Several derived measures come from the other fields. For example, work_cycles 400 over
// phase_cycles 100 gives average_active_tiles 4, and useful_cycles 150 over estimated_work_cycles
// 200 gives useful_utilization 0.75.
template <>
struct Description<GroupSummary> {
  static constexpr std::string_view name = "GroupSummary";
  // Fields passed false (dimensions, useful_cycles, estimated_work_cycles, lane and device
  // figures, p50, first and last offset) stay out of the table people read first, but appear in
  // every other form.
  static constexpr auto fields = std::tuple{
      field("name", "group", Unit::Text, &GroupSummary::name, "the group's name"),
      field("dimensions", "dimensions", Unit::Pairs, &GroupSummary::dimensions,
            "metadata values that define the group", false),
      field("sample_count", "samples", Unit::Count, &GroupSummary::sample_count, "matched samples"),
      field("tile_count", "tiles", Unit::Count, &GroupSummary::tile_count, "distinct tiles"),
      field("phase_count", "phases", Unit::Count, &GroupSummary::phase_count, "distinct phase numbers"),
      field("phase_cycles", "covered cycles", Unit::Cycles, &GroupSummary::phase_cycles,
            "time line cycles covered by at least one of its samples"),
      field("phase_ms", "covered ms", Unit::Milliseconds, &GroupSummary::phase_ms, "phase_cycles in ms"),
      field("work_cycles", "work cycles", Unit::Cycles, &GroupSummary::work_cycles,
            "summed sample lengths over all tiles"),
      field("average_active_tiles", "avg tiles", Unit::Number, &GroupSummary::average_active_tiles,
            "work_cycles / phase_cycles"),
      field("useful_cycles", "useful cycles", Unit::Number, &GroupSummary::useful_cycles,
            "useful work declared by usefulCycles", false),
      field("estimated_work_cycles", "estimated work", Unit::Cycles, &GroupSummary::estimated_work_cycles,
            "work of the samples that declare useful work", false),
      field("useful_utilization", "useful", Unit::Ratio, &GroupSummary::useful_utilization,
            "useful_cycles / estimated_work_cycles"),
      field("work_lane_occupancy", "lane occupancy", Unit::Ratio, &GroupSummary::work_lane_occupancy,
            "physicalWorkCycles over the work cycles that declare it", false),
      field("device_useful_utilization", "device useful", Unit::Ratio, &GroupSummary::device_useful_utilization,
            "useful cycles over the profile's tile cycles", false),
      field("mean_cycles", "mean", Unit::Cycles, &GroupSummary::mean_cycles, "mean sample length"),
      field("p50_cycles", "p50", Unit::Cycles, &GroupSummary::p50_cycles, "median sample length", false),
      field("p95_cycles", "p95", Unit::Cycles, &GroupSummary::p95_cycles, "95th-percentile sample length"),
      field("maximum_cycles", "max", Unit::Cycles, &GroupSummary::maximum_cycles, "longest sample"),
      field("first_offset", "first offset", Unit::Offset, &GroupSummary::first_offset, "earliest start", false),
      field("last_offset", "last offset", Unit::Offset, &GroupSummary::last_offset, "latest end", false),
  };
};

// groups and samples are Rows of GroupSummary and SampleRecord. for_each_column<QueryReport>
// therefore yields only the seven scalar columns before them; the rows go to tables of their own.
template <>
struct Description<QueryReport> {
  static constexpr std::string_view name = "QueryReport";
  static constexpr auto fields = std::tuple{
      field("clock_hz", "clock", Unit::Hertz, &QueryReport::clock_hz, "counter frequency"),
      field("tile_count", "tiles", Unit::Count, &QueryReport::tile_count, "tiles in the profile"),
      field("sample_count", "samples", Unit::Count, &QueryReport::sample_count, "samples in the profile"),
      field("matched_sample_count", "matched samples", Unit::Count, &QueryReport::matched_sample_count,
            "samples that passed the filters"),
      field("profile_span_cycles", "span", Unit::Cycles, &QueryReport::profile_span_cycles,
            "largest end offset on the time line"),
      field("profile_span_ms", "span ms", Unit::Milliseconds, &QueryReport::profile_span_ms,
            "profile_span_cycles in ms"),
      field("at_offset", "at offset", Unit::Offset, &QueryReport::at_offset, "the query's --at offset"),
      field("groups", "groups", Unit::Rows, &QueryReport::groups, "one row per group, in the query's order"),
      field("samples", "samples", Unit::Rows, &QueryReport::samples, "the longest matched samples"),
  };
};

// --- exchange ----------------------------------------------------------------------------------

template <>
struct Description<ExchangeBoundary> {
  // The two derived spans follow from the three offsets. For example, first_entry 100, last_entry
  // 130 and last_exit 180 give arrival_spread_cycles 30 and after_last_arrival_cycles 50.
  static constexpr std::string_view name = "ExchangeBoundary";
  // scheduled_event_cycles is an optional scalar, not a described record. It is one column, and
  // its getter points at the optional, which is empty where no window is declared.
  static constexpr auto fields = std::tuple{
      field("epoch", "epoch", Unit::Index, &ExchangeBoundary::epoch, "epoch of the exchange"),
      field("phase", "phase", Unit::Index, &ExchangeBoundary::phase, "phase of the exchange"),
      field("first_entry", "first entry", Unit::Offset, &ExchangeBoundary::first_entry,
            "when the first tile arrived"),
      field("last_entry", "last entry", Unit::Offset, &ExchangeBoundary::last_entry, "when the last tile arrived"),
      field("last_exit", "last exit", Unit::Offset, &ExchangeBoundary::last_exit, "when the last tile left"),
      field("last_arriving_tile", "late tile", Unit::Tile, &ExchangeBoundary::last_arriving_tile,
            "the tile that arrived last"),
      field("arrival_spread_cycles", "arrival spread", Unit::Cycles, &ExchangeBoundary::arrival_spread_cycles,
            "last_entry - first_entry"),
      field("after_last_arrival_cycles", "after last arrival", Unit::Cycles,
            &ExchangeBoundary::after_last_arrival_cycles, "last_exit - last_entry"),
      field("scheduled_event_cycles", "scheduled", Unit::Cycles, &ExchangeBoundary::scheduled_event_cycles,
            "the exchange's scheduled event window, where declared"),
  };
};

template <>
struct Description<ExchangeRoleCycles> {
  // The counts overlap: a cycle that both sends and receives counts in send, receive and
  // simultaneous. Summing the columns therefore overcounts the window; only idle excludes the
  // others.
  static constexpr std::string_view name = "ExchangeRoleCycles";
  static constexpr auto fields = std::tuple{
      field("send", "send", Unit::Cycles, &ExchangeRoleCycles::send, "cycles sending"),
      field("receive", "receive", Unit::Cycles, &ExchangeRoleCycles::receive, "cycles receiving"),
      field("simultaneous", "send+receive", Unit::Cycles, &ExchangeRoleCycles::simultaneous,
            "cycles sending and receiving at once"),
      field("partner_busy", "partner busy", Unit::Cycles, &ExchangeRoleCycles::partner_busy,
            "cycles waiting on a busy partner"),
      field("idle", "idle", Unit::Cycles, &ExchangeRoleCycles::idle, "cycles of the window in no role"),
  };
};

// The last four fields are summed only over boundaries that declare a scheduled window. For
// example, after_last_arrival_cycles 50 against a schedule of 30 adds 50 to measured_phase_cycles,
// 30 to scheduled_event_cycles and, by its doc, 20 to phase_boundary_cycles.
template <>
struct Description<ExchangeActivitySummary> {
  using S = ExchangeActivitySummary;
  static constexpr std::string_view name = "ExchangeActivitySummary";
  // Every field is a plain count or cycle total, so each becomes one column. Nested under a
  // parent's Record field, the columns read as that parent's name plus "_" plus these names.
  static constexpr auto fields = std::tuple{
      field("exchange_samples", "exchange samples", Unit::Count, &S::exchange_samples, "exchange steps"),
      field("described_samples", "described samples", Unit::Count, &S::described_samples,
            "exchange steps with activities and an event window"),
      field("send_intervals", "send intervals", Unit::Count, &S::send_intervals, "send activities"),
      field("receive_intervals", "receive intervals", Unit::Count, &S::receive_intervals, "receive activities"),
      field("partner_busy_intervals", "partner-busy intervals", Unit::Count, &S::partner_busy_intervals,
            "partner-busy activities"),
      field("estimated_send_work_cycles", "send cycles", Unit::Cycles, &S::estimated_send_work_cycles,
            "window cycles sending, summed over steps"),
      field("estimated_receive_work_cycles", "receive cycles", Unit::Cycles, &S::estimated_receive_work_cycles,
            "window cycles receiving, summed over steps"),
      field("estimated_simultaneous_work_cycles", "send+receive cycles", Unit::Cycles,
            &S::estimated_simultaneous_work_cycles, "window cycles doing both, summed over steps"),
      field("estimated_partner_busy_work_cycles", "partner-busy cycles", Unit::Cycles,
            &S::estimated_partner_busy_work_cycles, "window cycles on a busy partner, summed over steps"),
      field("estimated_idle_work_cycles", "idle window cycles", Unit::Cycles, &S::estimated_idle_work_cycles,
            "window cycles in no role, summed over steps"),
      field("measured_phase_cycles", "after last arrival, scheduled", Unit::Cycles, &S::measured_phase_cycles,
            "after_last_arrival_cycles summed over scheduled boundaries"),
      field("scheduled_event_cycles", "scheduled windows", Unit::Cycles, &S::scheduled_event_cycles,
            "scheduled event windows summed over those boundaries"),
      field("arrival_wait_cycles", "arrival spread, scheduled", Unit::Cycles, &S::arrival_wait_cycles,
            "arrival spreads summed over those boundaries"),
      field("phase_boundary_cycles", "over schedule", Unit::Cycles, &S::phase_boundary_cycles,
            "time after the last arrival beyond the schedule, summed"),
  };
};

// --- phases ------------------------------------------------------------------------------------

template <>
struct Description<phases::KernelWork> {
  using K = phases::KernelWork;
  // One row per operation and kernel; start and end are offsets on the time line, not lengths.
  static constexpr std::string_view name = "KernelWork";
  static constexpr auto fields = std::tuple{
      field("operation", "operation", Unit::Text, &K::operation, "operation name"),
      field("kernel", "kernel", Unit::Text, &K::kernel, "kernel text"),
      field("samples", "samples", Unit::Count, &K::samples, "samples folded into the row"),
      field("tiles", "tiles", Unit::Count, &K::tiles, "distinct tiles"),
      field("work_cycles", "work cycles", Unit::Cycles, &K::work_cycles, "summed sample lengths"),
      field("maximum_cycles", "max", Unit::Cycles, &K::maximum_cycles, "longest sample"),
      field("start", "start", Unit::Offset, &K::start, "earliest start"),
      field("end", "end", Unit::Offset, &K::end, "latest end"),
  };
};

template <>
struct Description<phases::PhaseWork> {
  using P = phases::PhaseWork;
  // kernels and late_tile_kernels are Rows and are left out of the flat form. exchange is marked
  // Record; when its type is a described record, or an optional one, its fields flatten as
  // "exchange_" columns such as exchange_arrival_spread_cycles. occupancy is work over span times
  // tiles: 300 work over span 100 on 4 tiles gives 0.75.
  static constexpr std::string_view name = "PhaseWork";
  static constexpr auto fields = std::tuple{
      field("epoch", "epoch", Unit::Index, &P::epoch, "epoch of the phase"),
      field("next_exchange_phase", "next phase", Unit::Index, &P::next_exchange_phase,
            "phase number of the exchange that ends it; absent after the epoch's last exchange"),
      field("start", "start", Unit::Offset, &P::start, "earliest start of its work", false),
      field("end", "end", Unit::Offset, &P::end, "latest end of its work", false),
      field("span_cycles", "span", Unit::Cycles, &P::span_cycles, "end - start"),
      field("work_cycles", "work", Unit::Cycles, &P::work_cycles, "compute cycles summed over tiles"),
      field("active_tiles", "active tiles", Unit::Count, &P::active_tiles, "tiles with work in it"),
      field("occupancy", "occupancy", Unit::Ratio, &P::occupancy, "work / (span x tiles)"),
      field("exposed_preparation_cycles", "exposed preparation", Unit::Cycles, &P::exposed_preparation_cycles,
            "time from the previous exchange's last exit to this phase's end", false),
      field("kernels", "kernels", Unit::Rows, &P::kernels, "its work by operation and kernel"),
      field("exchange", "exchange", Unit::Record, &P::exchange, "the exchange that ends it, on its time line"),
      field("exchange_occupancy", "exchange occupancy", Unit::Ratio, &P::exchange_occupancy,
            "busy exchange cycles over the exchange's tile cycles"),
      field("late_tile_kernels", "late tile kernels", Unit::Rows, &P::late_tile_kernels,
            "what the last arriving tile did in this phase"),
      field("unattributed_before_barrier_cycles", "late unattributed", Unit::Cycles,
            &P::unattributed_before_barrier_cycles, "late tile cycles before its arrival that no kernel covers"),
  };
};

// --- calibration -------------------------------------------------------------------------------

template <>
struct Description<CalibrationKey> {
  // The key that calibration records are grouped and ordered by.
  static constexpr std::string_view name = "CalibrationKey";
  static constexpr auto fields = std::tuple{
      field("kernel", "kernel", Unit::Text, &CalibrationKey::kernel, "kernel text"),
      field("dimensions", "dimensions", Unit::Pairs, &CalibrationKey::dimensions,
            "metadata that sets the cost, by name"),
  };
};

template <>
struct Description<CalibrationMeasurement> {
  using M = CalibrationMeasurement;
  // key is Inline, so its kernel and dimensions columns come first under their own names, followed
  // by samples and the four statistics.
  static constexpr std::string_view name = "CalibrationMeasurement";
  static constexpr auto fields = std::tuple{
      field("key", "key", Unit::Inline, &M::key, "kernel and dimensions"),
      field("samples", "calls", Unit::Count, &M::samples, "calls measured"),
      field("minimum_cycles", "min", Unit::Cycles, &M::minimum_cycles, "cheapest call"),
      field("median_cycles", "median", Unit::Cycles, &M::median_cycles, "median call"),
      field("p95_cycles", "p95", Unit::Cycles, &M::p95_cycles, "95th-percentile call"),
      field("maximum_cycles", "max", Unit::Cycles, &M::maximum_cycles, "most expensive call"),
  };
};

template <>
struct Description<CalibrationDatabase> {
  using D = CalibrationDatabase;
  // measurements is Rows, so the flat form of the database itself holds only its five header
  // fields.
  static constexpr std::string_view name = "CalibrationDatabase";
  static constexpr auto fields = std::tuple{
      field("schema_version", "schema version", Unit::Index, &D::schema_version, "version of this layout"),
      field("target", "target", Unit::Text, &D::target, "the target the profiles ran on"),
      field("build_id", "build", Unit::Text, &D::build_id, "the build they came from"),
      field("clock_hz", "clock", Unit::Hertz, &D::clock_hz, "their counter frequency"),
      field("measurements", "measurements", Unit::Rows, &D::measurements, "one row per key, in key order"),
  };
};

template <>
struct Description<CycleCount> {
  // One distinct call length and how many calls took it.
  static constexpr std::string_view name = "CycleCount";
  static constexpr auto fields = std::tuple{
      field("cycles", "cycles", Unit::Cycles, &CycleCount::cycles, "cycles per call"),
      field("count", "calls", Unit::Count, &CycleCount::count, "calls that took them"),
  };
};

template <>
struct Description<CalibrationCounts> {
  // With key inlined and counts as Rows, the flat form has only kernel and dimensions columns; the
  // counts need their own table of CycleCount rows.
  static constexpr std::string_view name = "CalibrationCounts";
  static constexpr auto fields = std::tuple{
      field("key", "key", Unit::Inline, &CalibrationCounts::key, "kernel and dimensions"),
      field("counts", "counts", Unit::Rows, &CalibrationCounts::counts, "distinct values, ascending"),
  };
};

template <>
struct Description<CalibrationPart> {
  // keys holds one entry per key, in key order, and goes to its own table like every Rows field.
  static constexpr std::string_view name = "CalibrationPart";
  static constexpr auto fields = std::tuple{
      field("profile_count", "profiles", Unit::Count, &CalibrationPart::profile_count, "profiles added"),
      field("clock_hz", "clock", Unit::Hertz, &CalibrationPart::clock_hz, "their counter frequency"),
      field("keys", "keys", Unit::Rows, &CalibrationPart::keys, "one entry per key, in key order"),
  };
};

// --- summary -----------------------------------------------------------------------------------

template <>
struct Description<KindShare> {
  // tile_cycle_share is tile_cycles over the summary's sampled_tile_cycles: 250 of 1000 gives
  // 0.25, which people read as 25%.
  static constexpr std::string_view name = "KindShare";
  static constexpr auto fields = std::tuple{
      field("kind", "kind", Unit::Text, &KindShare::kind, "step kind"),
      field("sample_count", "samples", Unit::Count, &KindShare::sample_count, "its samples"),
      field("tile_cycles", "tile cycles", Unit::Cycles, &KindShare::tile_cycles,
            "its samples' lengths on the time line, summed over tiles"),
      field("tile_cycle_share", "% of tile cycles", Unit::Ratio, &KindShare::tile_cycle_share,
            "share of sampled_tile_cycles"),
  };
};

template <>
struct Description<KernelShare> {
  // work_share is work_cycles over compute_work_cycles, so the shares of all kernels add to at
  // most 1; top kernels are a subset.
  static constexpr std::string_view name = "KernelShare";
  static constexpr auto fields = std::tuple{
      field("kernel", "kernel", Unit::Text, &KernelShare::kernel, "compute kernel"),
      field("sample_count", "samples", Unit::Count, &KernelShare::sample_count, "its compute samples"),
      field("tile_count", "tiles", Unit::Count, &KernelShare::tile_count, "distinct tiles"),
      field("work_cycles", "work cycles", Unit::Cycles, &KernelShare::work_cycles,
            "its samples' lengths on the time line, summed over tiles"),
      field("work_share", "% of compute", Unit::Ratio, &KernelShare::work_share, "share of compute_work_cycles"),
      field("maximum_cycles", "max", Unit::Cycles, &KernelShare::maximum_cycles, "longest sample"),
  };
};

template <>
struct Description<Finding> {
  // share is cycles over the summary field named in denominator, so findings with different
  // denominators are not shares of one whole.
  static constexpr std::string_view name = "Finding";
  static constexpr auto fields = std::tuple{
      field("name", "finding", Unit::Text, &Finding::name,
            "arrival_spread, after_last_arrival, exchange, synchronization or idle", false),
      field("label", "what", Unit::Text, &Finding::label, "the same for people"),
      field("cycles", "cycles", Unit::Cycles, &Finding::cycles, "how much"),
      field("denominator", "of", Unit::Text, &Finding::denominator, "the summary field it is a share of"),
      field("share", "share", Unit::Ratio, &Finding::share, "cycles / denominator"),
  };
};

template <>
struct Description<ProfileSummary> {
  using S = ProfileSummary;
  // Most rows (findings, kinds, kernels, boundaries, phases, tiles) go to their own tables.
  // exchange is a Record field, so its scalar fields flatten into this record's columns with an
  // "exchange_" prefix, for example exchange_send_intervals.
  static constexpr std::string_view name = "ProfileSummary";
  // The *_count fields count all boundaries, kernels, phases and late tiles, while the Rows beside
  // them may be shorter lists of the largest ones.
  static constexpr auto fields = std::tuple{
      field("clock_hz", "clock", Unit::Hertz, &S::clock_hz, "counter frequency"),
      field("tile_count", "tiles", Unit::Count, &S::tile_count, "tiles in the profile"),
      field("sample_count", "samples", Unit::Count, &S::sample_count, "samples in the profile"),
      field("shared_clock", "shared clock", Unit::Flag, &S::shared_clock, "the entry period is kept"),
      field("crop_cycles", "crop", Unit::Cycles, &S::crop_cycles, "entry period cut away"),
      field("profile_span_cycles", "span", Unit::Cycles, &S::profile_span_cycles,
            "largest end offset on the time line"),
      field("profile_span_ms", "span ms", Unit::Milliseconds, &S::profile_span_ms, "the span in ms"),
      field("sampled_tile_cycles", "sampled tile cycles", Unit::Cycles, &S::sampled_tile_cycles,
            "summed sample lengths on the time line, all tiles"),
      field("compute_work_cycles", "compute work", Unit::Cycles, &S::compute_work_cycles,
            "the part in compute steps that did work"),
      field("marker_cycles", "marker cycles", Unit::Cycles, &S::marker_cycles,
            "compute cycles of markers and inactive steps"),
      field("findings", "findings", Unit::Rows, &S::findings, "headlines, largest share first"),
      field("kinds", "kinds", Unit::Rows, &S::kinds, "each step kind's share of the tile cycles"),
      field("kernel_count", "kernels", Unit::Count, &S::kernel_count, "distinct compute kernels"),
      field("kernels", "top kernels", Unit::Rows, &S::kernels, "compute kernels by work"),
      field("exchange", "exchange", Unit::Record, &S::exchange, "exchange activity (shared clock)"),
      field("boundary_count", "boundaries", Unit::Count, &S::boundary_count, "exchange boundaries"),
      field("widest_boundaries", "widest boundaries", Unit::Rows, &S::widest_boundaries,
            "largest arrival spread first"),
      field("phase_count", "phases", Unit::Count, &S::phase_count, "phases"),
      field("busiest_phases", "busiest phases", Unit::Rows, &S::busiest_phases, "most work first"),
      field("late_tile_count", "late tiles", Unit::Count, &S::late_tile_count,
            "tiles that arrived last at some exchange boundary"),
      field("latest_tiles", "latest tiles", Unit::Rows, &S::latest_tiles,
            "late tiles, most late_count first, then most late_spread_cycles"),
      field("imbalanced_phases", "imbalanced phases", Unit::Rows, &S::imbalanced_phases,
            "phases whose work was uneven, largest balanced_saving_cycles first"),
  };
};

// --- comparisons -------------------------------------------------------------------------------

template <>
struct Description<CountChange> {
  // before and after are 0 for a group present in one run only. change is after minus before: 200
  // to 250 gives change 50 and relative_change 0.25, and relative_change is absent when before is
  // 0.
  static constexpr std::string_view name = "CountChange";
  static constexpr auto fields = std::tuple{
      field("before", "base", Unit::Number, &CountChange::before, "the base run's value (0 without the row)"),
      field("after", "new", Unit::Number, &CountChange::after, "the new run's value (0 without the row)"),
      field("change", "change", Unit::Number, &CountChange::change, "after - before"),
      field("relative_change", "change %", Unit::Ratio, &CountChange::relative_change,
            "change / before; absent when before is 0"),
  };
};

template <>
struct Description<AmountChange> {
  // Same layout as CountChange. As a nested Record of GroupChange, its fields flatten under the
  // parent's prefix, for example work_cycles_before and work_cycles_after with labels like "work
  // cycles base".
  static constexpr std::string_view name = "AmountChange";
  static constexpr auto fields = std::tuple{
      field("before", "base", Unit::Number, &AmountChange::before, "the base run's value"),
      field("after", "new", Unit::Number, &AmountChange::after, "the new run's value"),
      field("change", "change", Unit::Number, &AmountChange::change, "after - before"),
      field("relative_change", "change %", Unit::Ratio, &AmountChange::relative_change,
            "change / before; absent when before is 0"),
  };
};

template <>
struct Description<RankTest> {
  // u counts pairs with the new sample longer and ties as half. With 3 base and 4 new samples
  // there are 12 pairs, so u 9 gives probability_longer 0.75.
  static constexpr std::string_view name = "RankTest";
  static constexpr auto fields = std::tuple{
      field("method", "test", Unit::Text, &RankTest::method,
            "exact, normal, too few samples, or one run only"),
      field("u", "U", Unit::Number, &RankTest::u, "pairs (base, new) with the new sample longer, ties half", false),
      field("p_value", "p", Unit::Probability, &RankTest::p_value, "two-sided p-value of the Mann-Whitney U test"),
      field("probability_longer", "P(longer)", Unit::Probability, &RankTest::probability_longer,
            "U over the pairs: how likely a new sample is longer than a base one", false),
  };
};

template <>
struct Description<GroupChange> {
  using G = GroupChange;
  // The Record fields hold before/after changes. Where their type is a described record, each
  // becomes four columns such as sample_count_before through sample_count_relative_change. test is
  // Inline, so when described its fields appear unprefixed, as method, u, p_value and
  // probability_longer.
  static constexpr std::string_view name = "GroupChange";
  static constexpr auto fields = std::tuple{
      field("name", "group", Unit::Text, &G::name, "the group's name in either run"),
      field("dimensions", "dimensions", Unit::Pairs, &G::dimensions, "metadata values that define the group",
            false),
      field("presence", "in", Unit::Text, &G::presence, "both, added (new run only) or removed (base run only)"),
      field("sample_count", "samples", Unit::Record, &G::sample_count, "matched samples", false),
      field("phase_cycles", "covered cycles", Unit::Record, &G::phase_cycles,
            "time line cycles covered by its samples", false),
      field("work_cycles", "work cycles", Unit::Record, &G::work_cycles, "summed sample lengths over all tiles"),
      field("useful_cycles", "useful cycles", Unit::Record, &G::useful_cycles,
            "useful work declared by usefulCycles, when either run declares it", false),
      field("p50_cycles", "p50", Unit::Record, &G::p50_cycles, "median sample length", false),
      field("p95_cycles", "p95", Unit::Record, &G::p95_cycles, "95th-percentile sample length", false),
      field("maximum_cycles", "max", Unit::Record, &G::maximum_cycles, "longest sample", false),
      field("test", "test", Unit::Inline, &G::test, "rank test on the two runs' sample lengths"),
      field("significant", "significant", Unit::Flag, &G::significant, "p_value below alpha"),
  };
};

template <>
struct Description<ProfileDiff> {
  using D = ProfileDiff;
  static constexpr std::string_view name = "ProfileDiff";
  // group_count and significant_count count rows before the limit, so they can exceed the length
  // of groups.
  static constexpr auto fields = std::tuple{
      field("before_clock_hz", "base clock", Unit::Hertz, &D::before_clock_hz, "the base run's counter frequency"),
      field("after_clock_hz", "new clock", Unit::Hertz, &D::after_clock_hz, "the new run's counter frequency"),
      field("clocks_differ", "clocks differ", Unit::Flag, &D::clocks_differ,
            "the runs' clocks differ; every figure is in cycles either way"),
      field("shared_clock", "shared clock", Unit::Flag, &D::shared_clock, "the entry period is kept"),
      field("alpha", "alpha", Unit::Probability, &D::alpha, "significance level of the rank tests"),
      field("order_by", "ordered by", Unit::Text, &D::order_by, "the quantity whose change orders the rows"),
      field("sample_count", "samples", Unit::Record, &D::sample_count, "samples in each profile"),
      field("matched_sample_count", "matched samples", Unit::Record, &D::matched_sample_count,
            "samples that passed the filters"),
      field("profile_span_cycles", "span", Unit::Record, &D::profile_span_cycles,
            "largest end offset on the time line"),
      field("group_count", "groups", Unit::Count, &D::group_count, "rows before the limit"),
      field("significant_count", "significant", Unit::Count, &D::significant_count,
            "rows with a significant change, before the limit"),
      field("groups", "groups", Unit::Rows, &D::groups, "one row per group, largest change first"),
  };
};

template <>
struct Description<CalibrationChange> {
  using C = CalibrationChange;
  // key is Inline as in CalibrationMeasurement. The three Record fields flatten under their own
  // names as prefixes where their type is described.
  static constexpr std::string_view name = "CalibrationChange";
  static constexpr auto fields = std::tuple{
      field("key", "key", Unit::Inline, &C::key, "kernel and dimensions"),
      field("presence", "in", Unit::Text, &C::presence, "both, added (new database only) or removed"),
      field("samples", "calls", Unit::Record, &C::samples, "calls measured"),
      field("median_cycles", "median", Unit::Record, &C::median_cycles, "median call"),
      field("p95_cycles", "p95", Unit::Record, &C::p95_cycles, "95th-percentile call"),
  };
};

template <>
struct Description<CalibrationDiff> {
  using D = CalibrationDiff;
  // keys is ordered by the largest change of the median, not by key as in CalibrationDatabase.
  static constexpr std::string_view name = "CalibrationDiff";
  static constexpr auto fields = std::tuple{
      field("before_clock_hz", "base clock", Unit::Hertz, &D::before_clock_hz, "the base database's clock"),
      field("after_clock_hz", "new clock", Unit::Hertz, &D::after_clock_hz, "the new database's clock"),
      field("clocks_differ", "clocks differ", Unit::Flag, &D::clocks_differ,
            "the clocks differ; every figure is in cycles either way"),
      field("before_build_id", "base build", Unit::Text, &D::before_build_id, "the base database's build"),
      field("after_build_id", "new build", Unit::Text, &D::after_build_id, "the new database's build"),
      field("keys", "keys", Unit::Rows, &D::keys, "one row per key, largest change of the median first"),
  };
};

template <>
struct Description<ShareChange> {
  using S = ShareChange;
  // share_change is after_share minus before_share: 0.30 falling to 0.25 gives −0.05, read as five
  // percentage points. It is a difference, not a relative change.
  static constexpr std::string_view name = "ShareChange";
  static constexpr auto fields = std::tuple{
      field("name", "name", Unit::Text, &S::name, "step kind or finding", false),
      field("label", "what", Unit::Text, &S::label, "the same for people"),
      field("cycles", "cycles", Unit::Record, &S::cycles, "its cycles in each run"),
      field("before_share", "base share", Unit::Ratio, &S::before_share, "share of the denominator, base run"),
      field("after_share", "new share", Unit::Ratio, &S::after_share, "share of the denominator, new run"),
      field("share_change", "share change", Unit::Ratio, &S::share_change, "after_share - before_share"),
      field("denominator", "of", Unit::Text, &S::denominator, "the summary field it is a share of", false),
  };
};

template <>
struct Description<SummaryDiff> {
  using D = SummaryDiff;
  // The three Record fields become prefixed before/after columns where their type is described;
  // kinds and findings go to their own tables.
  static constexpr std::string_view name = "SummaryDiff";
  static constexpr auto fields = std::tuple{
      field("before_clock_hz", "base clock", Unit::Hertz, &D::before_clock_hz, "the base run's clock"),
      field("after_clock_hz", "new clock", Unit::Hertz, &D::after_clock_hz, "the new run's clock"),
      field("clocks_differ", "clocks differ", Unit::Flag, &D::clocks_differ,
            "the clocks differ; every figure is in cycles either way"),
      field("shared_clock", "shared clock", Unit::Flag, &D::shared_clock, "the entry period is kept"),
      field("profile_span_cycles", "span", Unit::Record, &D::profile_span_cycles,
            "largest end offset on the time line"),
      field("sampled_tile_cycles", "sampled tile cycles", Unit::Record, &D::sampled_tile_cycles,
            "summed sample lengths, all tiles"),
      field("compute_work_cycles", "compute work", Unit::Record, &D::compute_work_cycles,
            "the part in compute steps that did work"),
      field("kinds", "kinds", Unit::Rows, &D::kinds, "each step kind's share of the tile cycles"),
      field("findings", "findings", Unit::Rows, &D::findings, "each finding's share, by name"),
  };
};

// --- tiles -------------------------------------------------------------------------------------

template <>
struct Description<PhaseId> {
  // Names a phase by its epoch and the exchange that ends it; the last phase of an epoch has no
  // next exchange phase.
  static constexpr std::string_view name = "PhaseId";
  static constexpr auto fields = std::tuple{
      field("epoch", "epoch", Unit::Index, &PhaseId::epoch, "epoch of the phase"),
      field("next_exchange_phase", "next phase", Unit::Index, &PhaseId::next_exchange_phase,
            "phase number of the exchange that ends it; absent after the epoch's last exchange"),
  };
};

template <>
struct Description<TileWork> {
  using T = TileWork;
  // late_spread_cycles sums, over boundaries where this tile arrived last, its arrival minus the
  // next latest tile's. Arriving last at 2 boundaries, 10 and 5 cycles after the next tile, gives
  // late_count 2 and late_spread_cycles 15. worst_phase is a Record field and flattens as
  // "worst_phase_" columns where described.
  static constexpr std::string_view name = "TileWork";
  static constexpr auto fields = std::tuple{
      field("physical_tile", "tile", Unit::Tile, &T::physical_tile, "the tile"),
      field("sample_count", "samples", Unit::Count, &T::sample_count, "its samples", false),
      field("compute_cycles", "compute", Unit::Cycles, &T::compute_cycles,
            "its compute steps that did work, summed lengths on the time line"),
      field("marker_cycles", "marker cycles", Unit::Cycles, &T::marker_cycles,
            "its compute cycles of markers and inactive steps", false),
      field("exchange_cycles", "exchange", Unit::Cycles, &T::exchange_cycles, "its exchange steps"),
      field("synchronization_cycles", "synchronization", Unit::Cycles, &T::synchronization_cycles,
            "its synchronization steps"),
      field("idle_cycles", "idle", Unit::Cycles, &T::idle_cycles, "its idle steps"),
      field("late_count", "late", Unit::Count, &T::late_count, "exchange boundaries at which it arrived last"),
      field("late_spread_cycles", "late by", Unit::Cycles, &T::late_spread_cycles,
            "summed over those: its arrival - the arrival of the latest other tile"),
      field("phase_count", "phases", Unit::Count, &T::phase_count, "phases it did work in"),
      field("mean_work_ratio", "mean work ratio", Unit::Number, &T::mean_work_ratio,
            "mean over those phases of its work / the phase's mean work per active tile"),
      field("max_work_ratio", "max work ratio", Unit::Number, &T::max_work_ratio,
            "the largest of those ratios"),
      field("worst_phase", "worst phase", Unit::Record, &T::worst_phase, "the first phase of the largest ratio"),
  };
};

template <>
struct Description<PhaseBalance> {
  using P = PhaseBalance;
  // For three active tiles with work 90, 60 and 30: work_cycles 180, mean 60, max 90, imbalance
  // 1.5, balanced_saving_cycles 30, and the population stddev is the square root of (900 + 0 +
  // 900) / 3, about 24.5.
  static constexpr std::string_view name = "PhaseBalance";
  static constexpr auto fields = std::tuple{
      field("epoch", "epoch", Unit::Index, &P::epoch, "epoch of the phase"),
      field("next_exchange_phase", "next phase", Unit::Index, &P::next_exchange_phase,
            "phase number of the exchange that ends it; absent after the epoch's last exchange"),
      field("active_tiles", "active tiles", Unit::Count, &P::active_tiles, "tiles with work in it"),
      field("work_cycles", "work", Unit::Cycles, &P::work_cycles, "compute cycles summed over tiles"),
      field("mean_work_cycles", "mean", Unit::Cycles, &P::mean_work_cycles, "work per active tile"),
      field("max_work_cycles", "max", Unit::Cycles, &P::max_work_cycles, "work of the busiest tile"),
      field("max_work_tile", "busiest tile", Unit::Tile, &P::max_work_tile,
            "the busiest tile (the first in the profile on ties)"),
      field("imbalance", "imbalance", Unit::Number, &P::imbalance, "max / mean; 1 is even"),
      field("stddev_work_cycles", "stddev", Unit::Cycles, &P::stddev_work_cycles,
            "population standard deviation of the active tiles' work", false),
      field("balanced_saving_cycles", "balanced saving", Unit::Cycles, &P::balanced_saving_cycles,
            "max - mean: the time the phase would save with its work spread evenly"),
  };
};

template <>
struct Description<TileWorkReport> {
  using R = TileWorkReport;
  // phase_tile_work is row-major, phases by tiles: with tile_count 4, phase 2 and tile 1 sit at
  // entry 2 × 4 + 1 = 9. A list whose elements are not described records is not split off as Rows,
  // so walk_columns hands it to the visitor as one column.
  static constexpr std::string_view name = "TileWorkReport";
  static constexpr auto fields = std::tuple{
      field("clock_hz", "clock", Unit::Hertz, &R::clock_hz, "counter frequency"),
      field("tile_count", "tiles", Unit::Count, &R::tile_count, "distinct tiles in the profile"),
      field("shared_clock", "shared clock", Unit::Flag, &R::shared_clock, "the entry period is kept"),
      field("crop_cycles", "crop", Unit::Cycles, &R::crop_cycles, "entry period cut away"),
      field("profile_span_cycles", "span", Unit::Cycles, &R::profile_span_cycles,
            "largest end offset on the time line"),
      field("boundary_count", "boundaries", Unit::Count, &R::boundary_count, "exchange boundaries"),
      field("tiles", "tiles", Unit::Rows, &R::tiles, "one row per tile, in profile order"),
      field("phases", "phases", Unit::Rows, &R::phases, "one row per phase, in phase_work's order"),
      field("phase_tile_work", "work per phase and tile", Unit::Cycles, &R::phase_tile_work,
            "one row per phase, one column per tile: row p, column t (entry p x tile_count + t) is the work of "
            "tiles[t] in phases[p]",
            false),
  };
};

}  // namespace norq_profile::fields
