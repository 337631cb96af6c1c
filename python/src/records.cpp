// Profile records: keyword constructors, attribute access, equality and copies.
#include "bindings.hpp"

#include <nanobind/operators.h>
#include <nanobind/stl/bind_vector.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace norq_python {

using namespace nb::literals;
using norq_package::profile::CycleSample;
using norq_package::profile::ExchangeActivityKind;
using norq_package::profile::ProfileExchangeActivity;
using norq_package::profile::ProfileMetadata;
using norq_package::profile::ProfileReport;
using norq_package::profile::ProfileStep;
using norq_package::profile::StepKind;
using norq_package::profile::TileProfile;

namespace {

// Equality, copy support and a readable repr shared by every record.
template <class Record>
void common(nb::class_<Record>& cls) {
  // Comparison only accepts another record of the same class (noconvert), so no implicit
  // conversion runs for the right-hand side. Both copy hooks build the new object with the C++
  // copy constructor, which is why the deepcopy memo is taken but never used.
  cls.def(nb::self == nb::self, "other"_a.noconvert())
      .def("__copy__", [](const Record& record) { return Record(record); })
      .def("__deepcopy__", [](const Record& record, nb::handle) { return Record(record); }, "memo"_a);
  // Records are mutable through def_rw, so a hash of their contents could change while one sits in
  // a set or serves as a dict key; clearing __hash__ makes them unhashable, as Python does for its
  // own mutable types that define equality.
  cls.attr("__hash__") = nb::none();
}

// Builds the docstring shared by to_pandas and to_arrow; only the name of the table type differs
// between the two.
std::string samples_doc(const char* table) {
  return std::string("Every sample of the profile as a ") + table +
         R"doc(, one row each, in the columns of a SampleRecord:
physical_tile, offset, duration, phase, epoch, kind, operation, kernel, metadata.

The samples are placed on the time line queries use. By default it is cropped: the entry period
(while tiles are still arriving) is cut away, so offset 0 is the last tile's entry, a sample that
straddles it keeps only its later part, and a sample wholly inside it (length 0 there) is left
out, as a query leaves it out. shared_clock=True keeps the entry period: offsets count from the
earliest tile entry and only samples of length 0 are left out. offset and duration are int64, so
differences never wrap. kernel is the step's own text, '' for a step without one (query groups
call it "(no kernel)").)doc";
}

}  // namespace

// The enums are registered first: nanobind converts default argument values when .def runs, so
// ExchangeActivityKind::Send and StepKind::Exchange must already have Python types by the time the
// constructors below name them as defaults.
void bind_records(nb::module_& m) {
  nb::enum_<StepKind>(m, "StepKind", "Kind of a sampled step.")
      .value("Exchange", StepKind::Exchange)
      .value("Compute", StepKind::Compute)
      .value("Synchronization", StepKind::Synchronization)
      .value("Idle", StepKind::Idle);

  nb::enum_<ExchangeActivityKind>(m, "ExchangeActivityKind",
                                  "Role of a transfer interval inside an exchange's event window.")
      .value("Send", ExchangeActivityKind::Send)
      .value("Receive", ExchangeActivityKind::Receive)
      .value("PartnerBusy", ExchangeActivityKind::PartnerBusy);

  auto metadata = nb::class_<ProfileMetadata>(m, "ProfileMetadata", "One name/value annotation of a step.")
                      .def(
                          "__init__",
                          [](ProfileMetadata* self, std::string name, std::string value) {
                            // nanobind hands __init__ uninitialised storage, so the record is
                            // built with placement new rather than assigned; the braces fill the
                            // fields in declaration order.
                            new (self) ProfileMetadata{std::move(name), std::move(value)};
                          },
                          "name"_a = "", "value"_a = "")
                      .def_rw("name", &ProfileMetadata::name)
                      .def_rw("value", &ProfileMetadata::value);
  common(metadata);
  // Registers the opaque list type that the metadata field of ProfileStep reads and writes as.
  nb::bind_vector<std::vector<ProfileMetadata>>(m, "ProfileMetadataList");

  auto activity =
      nb::class_<ProfileExchangeActivity>(m, "ProfileExchangeActivity",
                                          "One transfer interval, in cycles from the event window's start.")
          .def(
              "__init__",
              [](ProfileExchangeActivity* self, std::uint16_t fanout, bool paired, ExchangeActivityKind kind,
                 std::uint32_t start_cycle, std::uint32_t end_cycle) {
                // The arguments go positionally into the aggregate, so their order here must match
                // the field order of ProfileExchangeActivity. fanout is uint16: nanobind does not
                // accept a Python int outside 0..65535, such as 70000, for it.
                new (self) ProfileExchangeActivity{fanout, paired, kind, start_cycle, end_cycle};
              },
              "fanout"_a = 0, "paired"_a = false, "kind"_a = ExchangeActivityKind::Send, "start_cycle"_a = 0,
              "end_cycle"_a = 0)
          .def_rw("fanout", &ProfileExchangeActivity::fanout)
          .def_rw("paired", &ProfileExchangeActivity::paired)
          .def_rw("kind", &ProfileExchangeActivity::kind)
          .def_rw("start_cycle", &ProfileExchangeActivity::start_cycle)
          .def_rw("end_cycle", &ProfileExchangeActivity::end_cycle);
  common(activity);
  // Opaque list type for the exchange_activities field of ProfileStep.
  nb::bind_vector<std::vector<ProfileExchangeActivity>>(m, "ProfileExchangeActivityList");

  auto step =
      nb::class_<ProfileStep>(m, "ProfileStep", "What a tile did in one sampled step.")
          .def(
              "__init__",
              [](ProfileStep* self, std::uint32_t local_index, std::uint32_t phase, std::uint32_t epoch,
                 std::string operation, StepKind kind, std::string kernel, std::optional<std::vector<ProfileMetadata>> metadata,
                 std::optional<std::vector<ProfileExchangeActivity>> exchange_activities, std::uint32_t exchange_event_cycles) {
                // List arguments default to None and are swapped for a fresh empty vector here. A
                // default list value would be converted once, when .def runs, and then reused by
                // every call that omits it. None becomes a new vector on each call, so two steps
                // built without metadata never share one list.
                new (self) ProfileStep{local_index,         phase,
                                       epoch,               std::move(operation),
                                       kind,                std::move(kernel),
                                       std::move(metadata).value_or(std::vector<ProfileMetadata>{}),
                                       std::move(exchange_activities).value_or(std::vector<ProfileExchangeActivity>{}),
                                       exchange_event_cycles};
              },
              "local_index"_a = 0, "phase"_a = 0, "epoch"_a = 0, "operation"_a = "", "kind"_a = StepKind::Exchange,
              "kernel"_a = "", "metadata"_a = nb::none(),
              "exchange_activities"_a = nb::none(), "exchange_event_cycles"_a = 0)
          .def_rw("local_index", &ProfileStep::local_index)
          .def_rw("phase", &ProfileStep::phase)
          .def_rw("epoch", &ProfileStep::epoch)
          .def_rw("operation", &ProfileStep::operation)
          .def_rw("kind", &ProfileStep::kind)
          .def_rw("kernel", &ProfileStep::kernel)
          .def_rw("metadata", &ProfileStep::metadata)
          .def_rw("exchange_activities", &ProfileStep::exchange_activities)
          .def_rw("exchange_event_cycles", &ProfileStep::exchange_event_cycles);
  // Each bound record gets the same equality, copy and hash behaviour through common.
  common(step);

  auto sample = nb::class_<CycleSample>(m, "CycleSample",
                                        "A step stamped with the tile's wrapping 32-bit counter at start and end.")
                    .def(
                        "__init__",
                        [](CycleSample* self, std::optional<ProfileStep> step, std::uint32_t start_cycle, std::uint32_t end_cycle) {
                          // An omitted step becomes a default-constructed ProfileStep, with the
                          // same values as ProfileStep() called with no arguments.
                          new (self) CycleSample{std::move(step).value_or(ProfileStep{}), start_cycle, end_cycle};
                        },
                        "step"_a = nb::none(), "start_cycle"_a = 0, "end_cycle"_a = 0)
                    .def_rw("step", &CycleSample::step)
                    .def_rw("start_cycle", &CycleSample::start_cycle)
                    .def_rw("end_cycle", &CycleSample::end_cycle);
  common(sample);
  // CycleSampleList must exist for TileProfile.samples to read and write as an opaque list.
  nb::bind_vector<std::vector<CycleSample>>(m, "CycleSampleList");

  auto tile = nb::class_<TileProfile>(m, "TileProfile", "The samples of one tile, in execution order.")
                  .def(
                      "__init__",
                      [](TileProfile* self, std::uint32_t physical_tile, std::optional<std::vector<CycleSample>> samples) {
                        // As with ProfileStep, None becomes a fresh empty sample list, so tiles
                        // built without samples each get their own list.
                        new (self) TileProfile{physical_tile, std::move(samples).value_or(std::vector<CycleSample>{})};
                      },
                      "physical_tile"_a = 0, "samples"_a = nb::none())
                  .def_rw("physical_tile", &TileProfile::physical_tile)
                  .def_rw("samples", &TileProfile::samples);
  common(tile);
  // TileProfileList is the type of ProfileReport.tiles, which can be edited in place from Python.
  nb::bind_vector<std::vector<TileProfile>>(m, "TileProfileList");

  auto report =
      nb::class_<ProfileReport>(m, "ProfileReport", "One captured profile: the clock rate and every tile's samples.")
          .def(
              "__init__",
              [](ProfileReport* self, std::uint64_t clock_hz, std::optional<std::vector<TileProfile>> tiles) {
                // clock_hz is taken as uint64; a report built with no arguments has a zero clock
                // rate and no tiles.
                new (self) ProfileReport{clock_hz, std::move(tiles).value_or(std::vector<TileProfile>{})};
              },
              "clock_hz"_a = 0, "tiles"_a = nb::none())
          .def_rw("clock_hz", &ProfileReport::clock_hz)
          .def_rw("tiles", &ProfileReport::tiles)
          .def(
              "to_pandas",
              [](nb::handle self, bool shared_clock) {
                // The Python handle is passed instead of the C++ reference, so the Python-side
                // function gets the bound object itself. From there it can call _columns and
                // assemble the frame.
                return table_call("profile_to_pandas", self, nb::make_tuple(shared_clock));
              },
              "shared_clock"_a = false, nb::sig("def to_pandas(self, shared_clock: bool = False) -> pandas.DataFrame"),
              samples_doc("pandas DataFrame").c_str())
          .def(
              "to_arrow",
              [](nb::handle self, bool shared_clock) {
                // Same route as to_pandas, through the Arrow function of norq_profile._tables.
                return table_call("profile_to_arrow", self, nb::make_tuple(shared_clock));
              },
              "shared_clock"_a = false, nb::sig("def to_arrow(self, shared_clock: bool = False) -> pyarrow.Table"),
              samples_doc("pyarrow Table").c_str())
          .def("_columns", &profile_sample_columns, "shared_clock"_a, "for_pandas"_a);
  // The report gets equality and copies too; a copy duplicates every tile's sample vector along
  // with the report.
  common(report);
}

}  // namespace norq_python
