// Result records: read-only, owning every text they show, absent values as None. Attributes,
// reprs, field descriptions and table columns are all drawn from the records' descriptions
// (norq_profile/fields.hpp), so a field added there shows up here with nothing else to change.
#include "columns.hpp"

#include <nanobind/make_iterator.h>
#include <nanobind/ndarray.h>
#include <nanobind/operators.h>
#include <nanobind/stl/map.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace norq_python {

using namespace nb::literals;
using norq_profile::AmountChange;
using norq_profile::CalibrationChange;
using norq_profile::CalibrationCounts;
using norq_profile::CalibrationDatabase;
using norq_profile::CalibrationDiff;
using norq_profile::CalibrationKey;
using norq_profile::CalibrationMeasurement;
using norq_profile::CalibrationPart;
using norq_profile::CountChange;
using norq_profile::CycleCount;
using norq_profile::ExchangeActivitySummary;
using norq_profile::ExchangeBoundary;
using norq_profile::ExchangeRoleCycles;
using norq_profile::Finding;
using norq_profile::GroupChange;
using norq_profile::GroupSummary;
using norq_profile::KernelShare;
using norq_profile::KindShare;
using norq_profile::MetadataEntry;
using norq_profile::ProfileDiff;
using norq_profile::PhaseBalance;
using norq_profile::PhaseId;
using norq_profile::ProfileSummary;
using norq_profile::QueryReport;
using norq_profile::RankTest;
using norq_profile::SampleRecord;
using norq_profile::ShareChange;
using norq_profile::SummaryDiff;
using norq_profile::TileWork;
using norq_profile::TileWorkReport;
using norq_profile::phases::KernelWork;
using norq_profile::phases::PhaseWork;

// Imports norq_profile._tables on every call and calls the named function with self followed by
// the elements of `args`; Python caches the module after the first import, so later calls only
// look it up.
nb::object table_call(const char* function, nb::handle self, nb::tuple args) {
  nb::object tables = nb::module_::import_("norq_profile._tables");
  return tables.attr(function)(self, *args);
}

namespace {

// Builds the str from the view's pointer and length, so the text needs no terminating NUL and is
// not cut short at an embedded one.
nb::str str(std::string_view text) { return nb::str(text.data(), text.size()); }

// Gives the word stored third in each `_description` tuple; a value outside the listed enumerators
// falls through to "unknown".
std::string_view unit_name(Unit unit) {
  switch (unit) {
    case Unit::Count: return "count";
    case Unit::Cycles: return "cycles";
    case Unit::Offset: return "offset";
    case Unit::Milliseconds: return "milliseconds";
    case Unit::Ratio: return "ratio";
    case Unit::Probability: return "probability";
    case Unit::Number: return "number";
    case Unit::Tile: return "tile";
    case Unit::Index: return "index";
    case Unit::Hertz: return "hertz";
    case Unit::Text: return "text";
    case Unit::Flag: return "flag";
    case Unit::Pairs: return "pairs";
    case Unit::Record: return "record";
    case Unit::Inline: return "inline";
    case Unit::Rows: return "rows";
  }
  return "unknown";
}

// `Name(field=value, ...)` with every described field, as the attributes show it.
template <class Record>
nb::str record_repr(nb::handle self) {
  // Takes the name from the instance's actual Python type, so a Python subclass shows its own name
  // rather than the described one.
  std::string out(nb::str(self.type().attr("__name__")).c_str());
  out += '(';
  bool first = true;
  // Visits fields in description order; `first` keeps the separator off the front, giving e.g.
  // `CycleCount(cycles=12, count=3)`.
  norq_profile::fields::for_each_field<Record>([&](const auto& field) {
    if (!first) out += ", ";
    first = false;
    out += field.name;
    out += '=';
    // Reads each value back through the Python attribute rather than the member, so the repr shows
    // what users see: None for absent values, and the numpy array where a property replaced the
    // plain attribute (phase_tile_work on TileWorkReport).
    const nb::object value = self.attr(str(field.name));
    // Anything with both `shape` and `dtype` counts as an array: a 3 x 4 grid prints as
    // `ndarray(shape=(3, 4), dtype=int64)` instead of its twelve cells.
    if (nb::hasattr(value, "shape") && nb::hasattr(value, "dtype")) {
      // A grid of numbers by its size, as lists show their length.
      out += nb::str("ndarray(shape={}, dtype={})").format(value.attr("shape"), value.attr("dtype")).c_str();
    } else {
      out += nb::repr(value).c_str();
    }
  });
  out += ')';
  return str(out);
}

// A described result record: one read-only attribute per field, documented with the field's
// doc, its description as `_description` for norq_profile.fields(), equality and a repr.
template <class Record, class... Extra>
nb::class_<Record> described(nb::module_& m, const char* doc, const Extra&... extra) {
  // Copied into a std::string so that nb::class_ receives a NUL-terminated name.
  const std::string name(norq_profile::fields::Description<Record>::name);
  nb::class_<Record> cls(m, name.c_str(), doc, extra...);
  nb::list description;
  norq_profile::fields::for_each_field<Record>([&](const auto& field) {
    // Each field becomes a read-only attribute bound to its member pointer, so Python can never
    // write into a result.
    cls.def_ro(std::string(field.name).c_str(), field.member, std::string(field.doc).c_str());
    // Each entry is (name, label, unit word, doc), in field order; norq_profile.fields() reads
    // these tuples.
    description.append(nb::make_tuple(str(field.name), str(field.label), str(unit_name(field.unit)), str(field.doc)));
  });
  // Frozen into a tuple so Python code cannot append to or reorder a class's description.
  cls.attr("_description") = nb::tuple(description);
  // `noconvert` stops the other operand from being implicitly converted into a Record; comparison
  // is left to the Record's own operator==.
  cls.def(nb::self == nb::self, "other"_a.noconvert());
  cls.def("__repr__", &record_repr<Record>);
  // Equal-by-value instances must not hash by identity, so instances are made unhashable, as
  // Python does for a class that defines __eq__ without __hash__.
  cls.attr("__hash__") = nb::none();
  return cls;
}

// A read-only list of result rows. Rows are handed out as views kept alive by the list, which
// never changes after the analysis built it.
template <class Row>
nb::class_<std::vector<Row>> rows(nb::module_& m, const char* name, const char* doc) {
  using Rows = std::vector<Row>;
  nb::class_<Rows> cls(m, name, doc);
  cls.def("__len__", [](const Rows& rows) { return rows.size(); })
      .def("__bool__", [](const Rows& rows) { return !rows.empty(); })
      .def(
          "__getitem__",
          [](const Rows& rows, Py_ssize_t index) -> const Row& {
            // Python-style negative indexing over a signed size: with 5 rows, -1 becomes 4, while
            // -6 becomes -1 and raises IndexError, as does 5.
            const auto size = static_cast<Py_ssize_t>(rows.size());
            if (index < 0) index += size;
            if (index < 0 || index >= size) throw nb::index_error("row index out of range");
            // Returned by reference with reference_internal: the row is a view into the vector,
            // and it keeps the list object alive while it exists.
            return rows[static_cast<std::size_t>(index)];
          },
          nb::rv_policy::reference_internal, "index"_a)
      .def(
          "__getitem__",
          [](const Rows& rows, nb::slice slice) {
            // compute() clamps the slice to the size and counts its elements. For 10 rows,
            // `[8:2:-2]` gives start 8, step -2, length 3, so rows 8, 6 and 4.
            const auto [start, stop, step, length] = slice.compute(rows.size());
            // A slice is a new list holding copies of the rows, unlike a single index, which
            // returns a view.
            Rows part;
            part.reserve(length);
            // A negative step cast to size_t is added modulo 2^64, which moves `at` backwards;
            // `at` is only read while i < length, so the value it takes past the last row is never
            // used.
            for (std::size_t i = 0, at = start; i < length; ++i, at += static_cast<std::size_t>(step)) {
              part.push_back(rows[at]);
            }
            return part;
          },
          "index"_a)
      .def(
          "__iter__",
          [](const Rows& rows) {
            // Each yielded row is a reference into the vector. keep_alive<0, 1> ties the list's
            // lifetime to the returned iterator, so iterating over a temporary list stays valid.
            return nb::make_iterator<nb::rv_policy::reference_internal>(nb::type<Rows>(), "iterator", rows.begin(),
                                                                         rows.end());
          },
          nb::keep_alive<0, 1>())
      .def(nb::self == nb::self, "other"_a.noconvert())
      .def("__repr__",
           [](nb::handle self) {
             // Shows the count, not the rows: e.g. `KernelWorks([1 row])` or `KernelWorks([3
             // rows])`.
             const std::size_t n = nb::len(self);
             return nb::str("{}([{} {}])").format(self.type().attr("__name__"), n, n == 1 ? "row" : "rows");
           })
      .def(
          "to_pandas", [](nb::handle self) { return table_call("rows_to_pandas", self); },
          nb::sig("def to_pandas(self) -> pandas.DataFrame"),
          "The rows as a pandas DataFrame, one column per field (nested records flattened as "
          "parent_child).")
      .def(
          "to_arrow", [](nb::handle self) { return table_call("rows_to_arrow", self); },
          nb::sig("def to_arrow(self) -> pyarrow.Table"),
          "The rows as a pyarrow Table, one column per field (nested records flattened as parent_child).")
      .def("_columns", &result_columns<Row>, "for_pandas"_a);
  // Unhashable for the same reason as the records: equality is by value.
  cls.attr("__hash__") = nb::none();
  return cls;
}

// to_pandas()/to_arrow() of a record that stands for one of its lists.
template <class Record>
void tables_of(nb::class_<Record>& cls, const char* list) {
  // `list` is captured as a bare pointer by both lambdas, so callers pass string literals that
  // live as long as the module.
  const std::string pandas = std::string("The ") + list + " as a pandas DataFrame.";
  const std::string arrow = std::string("The ") + list + " as a pyarrow Table.";
  // Delegates to the named list attribute, so `report.to_pandas()` gives the same table as
  // `report.groups.to_pandas()`.
  cls.def(
         "to_pandas", [list](nb::handle self) { return self.attr(list).attr("to_pandas")(); },
         nb::sig("def to_pandas(self) -> pandas.DataFrame"), pandas.c_str())
      .def(
          "to_arrow", [list](nb::handle self) { return self.attr(list).attr("to_arrow")(); },
          nb::sig("def to_arrow(self) -> pyarrow.Table"), arrow.c_str());
}

// A report of an analysis that takes a window: the Python call that made it keeps the window in
// the instance as `_window`, since the record itself has no field for it.
template <class Record>
nb::class_<Record> windowed(nb::module_& m, const char* doc) {
  // dynamic_attr gives each instance a __dict__; without it the Python caller could not store
  // `_window` on the report.
  nb::class_<Record> cls = described<Record>(m, doc, nb::dynamic_attr());
  // None when `_window` was never set, e.g. for a report built some other way than by the listed
  // calls.
  cls.def_prop_ro(
      "window", [](nb::handle self) { return nb::getattr(self, "_window", nb::none()); },
      nb::sig("def window(self) -> Window | None"),
      "the Window the call covered (describe(report.window) says it in words); None for a report not made by "
      "query(), summary() or tile_work()");
  return cls;
}

// Pickling through a bytes state, packed and unpacked without the GIL.
template <class Record>
void pickled(nb::class_<Record>& cls, std::string (*pack)(const Record&), Record (*unpack)(std::string_view)) {
  // `pack` runs with the GIL released, so it must not touch Python objects; the bytes object is
  // made only after the GIL is taken back.
  cls.def("__getstate__",
          [pack](const Record& record) {
            std::string state;
            {
              nb::gil_scoped_release unlocked;
              state = pack(record);
            }
            return nb::bytes(state.data(), state.size());
          })
      .def(
          "__setstate__",
          [unpack](Record& self, nb::bytes state) {
            // A view into the bytes object's own buffer. `state` holds a reference for the whole
            // call, so the view stays valid while `unpack` runs without the GIL.
            const std::string_view bytes(state.c_str(), state.size());
            nb::gil_scoped_release unlocked;
            // __setstate__ receives uninitialised storage, so the record is constructed in place
            // rather than assigned to.
            new (&self) Record(unpack(bytes));
          },
          "state"_a);
}

// The grid of tile_work as a read-only phases x tiles array over the report's own buffer, which
// the array keeps alive. int64 like every cycle column, so that differences never wrap.
nb::object phase_tile_grid(nb::handle self) {
  // A reference into the Python-held report; the array below uses the report's buffer directly,
  // with no copy.
  const auto& report = nb::cast<const TileWorkReport&>(self);
  static const std::int64_t none = 0;  // numpy wants a valid pointer even for an empty array
  const std::uint64_t* cells = report.phase_tile_work.data();
  // Each uint64 cell is read as an int64 of the same size. An empty grid points at the static
  // zero, with a shape holding a 0 so that cell is never read.
  const std::int64_t* data = report.phase_tile_work.empty() ? &none : reinterpret_cast<const std::int64_t*>(cells);
  // Row-major phases x tiles: with 3 phases and 4 tiles the buffer holds 12 cells, and cell (phase
  // 1, tile 2) is element 1*4+2 = 6.
  const std::size_t shape[2] = {report.phases.size(), report.tiles.size()};
  // `self` is the owner, so the report outlives any array taken from it; the const element type
  // makes the array read-only.
  return nb::cast(nb::ndarray<nb::numpy, const std::int64_t, nb::ndim<2>, nb::c_contig>(data, 2, shape, self));
}

}  // namespace

// Each record class is registered, then its list class, then any report that wraps those lists.
void bind_results(nb::module_& m) {
  described<MetadataEntry>(m, "One metadata annotation of a listed sample.");
  described<SampleRecord>(m, "A sample placed on a time line.");
  rows<SampleRecord>(m, "SampleRecords", "Samples on a time line.");

  described<GroupSummary>(m, "Statistics of one group of matched samples.");
  rows<GroupSummary>(m, "GroupSummaries", "Groups of a query, in the query's order.");
  // Keeps the handle so that to_pandas()/to_arrow() can be added to the report for its groups
  // list.
  auto query_report = windowed<QueryReport>(m, "Result of a query: profile totals, groups and listed samples.");
  tables_of(query_report, "groups");

  described<ExchangeBoundary>(m, "One exchange as the whole processor sees it.");
  rows<ExchangeBoundary>(m, "ExchangeBoundaries", "Exchange boundaries ordered by (last_exit, epoch, phase).");
  described<ExchangeRoleCycles>(m, "Cycles of an event window by role.");
  described<ExchangeActivitySummary>(m, "Exchange activity of a whole profile.");

  described<KernelWork>(m, "Work of one (operation, kernel) pair.");
  rows<KernelWork>(m, "KernelWorks", "Kernel rows, heaviest first.");
  described<PhaseWork>(m, "Compute work leading up to one exchange boundary.");
  rows<PhaseWork>(m, "PhaseWorks", "Phases of a profile.");

  described<CalibrationKey>(m, "A kernel and the metadata combination it ran with.");
  described<CalibrationMeasurement>(m, "Cycles per call of one calibration key.");
  rows<CalibrationMeasurement>(m, "CalibrationMeasurements", "Calibration measurements in ascending key order.");
  auto database = described<CalibrationDatabase>(m, "Cycles per kernel call over profiles of one build.");
  tables_of(database, "measurements");

  // A calibration in parts: values that Dask can move between processes and merge anywhere.
  described<CycleCount>(m, "One distinct cycles-per-call value of a calibration key and how many calls took it.")
      .def("__getstate__", [](const CycleCount& count) { return std::pair{count.cycles, count.count}; })
      .def(
          "__setstate__",
          [](CycleCount& self, const std::pair<std::uint32_t, std::uint64_t>& state) {
            // Constructed in place into uninitialised storage, as in pickled().
            new (&self) CycleCount{state.first, state.second};
          },
          "state"_a);
  rows<CycleCount>(m, "CycleCounts", "Distinct cycles-per-call values, ascending.");
  auto counts = described<CalibrationCounts>(m, "The cycles-per-call values of one calibration key, with their counts.");
  // A CalibrationCounts pickles through counts_state/counts_from_state, with the GIL released
  // during packing and unpacking.
  pickled(counts, &counts_state, &counts_from_state);
  // The list type of CalibrationCounts carries the Python name CalibrationPartKeys.
  rows<CalibrationCounts>(m, "CalibrationPartKeys", "The keys of a calibration part, in ascending key order.");
  auto part = described<CalibrationPart>(
      m,
      "A calibration of some profiles, in a form that merges: add_profile() adds one profile, "
      "merge_parts() joins two parts, finish_calibration() gives the database. Any split of the "
      "profiles into parts, added and merged in any order, finishes into the database "
      "calibrate_profiles() gives for all of them. Picklable, so that Dask can move it.");
  // CalibrationPart is the only class here with a Python constructor; every other record comes
  // only from the analyses.
  part.def(nb::init<>(), "An empty part, holding no profile yet.");
  pickled(part, &part_state, &part_from_state);

  described<KindShare>(m, "One step kind's part of the sampled tile cycles.");
  rows<KindShare>(m, "KindShares", "Every step kind, in kind order.");
  described<KernelShare>(m, "A compute kernel's work.");
  rows<KernelShare>(m, "KernelShares", "Compute kernels, most work first.");
  described<Finding>(m, "A headline: a quantity, how much of what it is, and the name of that denominator.");
  rows<Finding>(m, "Findings", "Headlines, largest share first.");
  described<PhaseId>(m, "A phase of phase_work, by its key.");
  described<TileWork>(m, "One tile: its sampled time by kind, its share of each phase's work, and its late arrivals.");
  rows<TileWork>(m, "TileWorks", "Tiles, in the order they first appear in the profile.");
  described<PhaseBalance>(m, "How evenly one phase's compute work was spread over the tiles that did some of it.");
  rows<PhaseBalance>(m, "PhaseBalances", "Phases, in phase_work's order.");
  auto tile_report = windowed<TileWorkReport>(
      m, "Per-tile analysis: each tile's time, late arrivals and work ratios, each phase's balance, and the work "
         "of every tile in every phase.");
  tables_of(tile_report, "tiles");
  // Any vector<uint64_t> field of TileWorkReport gets this property, registered after described()
  // so it replaces the plain attribute of the same name. Its signature text names phase_tile_work,
  // and phase_tile_grid reads phase_tile_work, whatever the field is called.
  norq_profile::fields::for_each_field<TileWorkReport>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
    if constexpr (std::is_same_v<Member, std::vector<std::uint64_t>>) {
      // The grid reads as the 2-D array it is, without a copy.
      tile_report.def_prop_ro(std::string(field.name).c_str(), &phase_tile_grid,
                              nb::sig("def phase_tile_work(self) -> numpy.typing.NDArray[numpy.int64]"),
                              std::string(field.doc).c_str());
    }
  });

  // Windowed so that the Python call can attach the window it covered; it has no list to turn into
  // a table.
  windowed<ProfileSummary>(m, "The first screen of a profile: where the tile time went.");

  // Comparisons of two runs: the base run `before`, the new one `after`.
  described<CountChange>(m, "A count or length in both runs; a side without the row reads 0.");
  described<AmountChange>(m, "A quantity that is not a whole number of cycles, in both runs.");
  described<RankTest>(m, "A two-sided Mann-Whitney U test of the two runs' sample lengths.");
  described<GroupChange>(m, "One group of the query in both runs, matched by name.");
  rows<GroupChange>(m, "GroupChanges", "Groups of a comparison, largest change first.");
  // The diff's groups list provides the to_pandas()/to_arrow() of the whole comparison.
  auto profile_diff = described<ProfileDiff>(m, "Comparison of two profiles: the groups of one query in both.");
  tables_of(profile_diff, "groups");
  described<CalibrationChange>(m, "One calibration key in both databases, matched by kernel and dimensions.");
  rows<CalibrationChange>(m, "CalibrationChanges", "Calibration keys, largest change of the median first.");
  // The keys list provides the tables of a calibration comparison.
  auto calibration_diff = described<CalibrationDiff>(m, "Comparison of two calibration databases.");
  tables_of(calibration_diff, "keys");
  described<ShareChange>(m, "A part of the tile time in both runs: a step kind or a finding.");
  rows<ShareChange>(m, "ShareChanges", "Step kinds in kind order, or findings by name.");
  described<SummaryDiff>(m, "Comparison of two profile summaries: where the tile time went in each.");
}

}  // namespace norq_python
