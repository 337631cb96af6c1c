// The analyses, the profile file functions and the generator. Every analysis runs without the GIL:
// it reads only the C++ records it was given and returns owned results.
#include "bindings.hpp"

#include <norq_profile_generate/generate.hpp>
#include <norq_profile_io/calibration_database_file.hpp>
#include <norq_profile_io/calibration_part_file.hpp>
#include <norq_profile_io/profile_file.hpp>

#include <nanobind/operators.h>
#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/set.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/variant.h>
#include <nanobind/stl/vector.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace norq_python {

using namespace nb::literals;
using norq_package::profile::CycleSample;
using norq_profile::CalibrationPart;
using norq_package::profile::ProfileExchangeActivity;
using norq_package::profile::ProfileReport;
using norq_profile::GroupBy;
using norq_profile::MetadataFilter;
using norq_profile::Query;
using norq_profile::SortBy;
using norq_profile::Window;

namespace {

using release = nb::call_guard<nb::gil_scoped_release>;

// A compute sample placed on a time line. Unlike the library's own record it keeps a copy of the
// sample, so that it can outlive the profile it came from.
struct OwnedPhaseSample {
  std::uint32_t tile = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // Held by value: kernels() points each PhaseSample at this member, so it is read only while the
  // vector given to that call is alive.
  CycleSample sample;
};

// Checks each span and builds views that point into `owned`; the first bad one raises ValueError
// with its index, e.g. start 100 and end 90 at index 3 give "samples[3]: end 90 is before start
// 100". A sample whose end equals its start passes.
std::vector<norq_profile::phases::KernelWork> kernels(const std::vector<OwnedPhaseSample>& owned) {
  std::vector<norq_profile::phases::PhaseSample> samples;
  samples.reserve(owned.size());
  for (std::size_t i = 0; i < owned.size(); ++i) {
    const OwnedPhaseSample& s = owned[i];
    if (s.end < s.start) {
      throw std::invalid_argument("samples[" + std::to_string(i) + "]: end " + std::to_string(s.end) +
                                  " is before start " + std::to_string(s.start));
    }
    samples.push_back({.tile = s.tile, .start = s.start, .end = s.end, .sample = &s.sample});
  }
  // The views' pointers are valid here because `owned` is neither resized nor changed during the
  // call.
  return norq_profile::phases::kernels(samples);
}

std::vector<norq_profile::ExchangeBoundary> boundaries(const ProfileReport& report, bool shared_clock,
                                                       const Window& window) {
  // The window is applied by exchange_boundaries_in; only the clock of the results is changed
  // below.
  std::vector<norq_profile::ExchangeBoundary> found = norq_profile::exchange_boundaries_in(report, window);
  // With shared_clock the boundaries are returned as found; otherwise each is moved onto the
  // report's timeline, built once for all of them.
  if (!shared_clock) {
    const norq_profile::Timeline timeline = norq_profile::make_timeline(report, false);
    for (norq_profile::ExchangeBoundary& boundary : found) boundary = norq_profile::on_timeline(boundary, timeline);
  }
  return found;
}

// Phase numbers of a range text ("10-20,25"), read as the command line reads --phases; the
// ValueError names `argument`.
std::set<std::uint32_t> phase_numbers(std::string_view argument, std::string_view text) {
  std::string error;
  // Two stages: the text is read into ranges, then expanded with most_listed_numbers capping the
  // count; whichever fails leaves its message in `error`, and expand is skipped when reading
  // failed.
  const auto ranges = norq_profile::parse_number_list(text, "phase number", error);
  auto numbers = ranges ? norq_profile::expand(*ranges, norq_profile::most_listed_numbers, error) : std::nullopt;
  // The message is prefixed with the argument's name, e.g. "phases: ...", so the ValueError says
  // which keyword was wrong.
  if (!numbers) throw std::invalid_argument(std::string(argument) + ": " + error);
  return std::move(*numbers);
}

using PhaseNumbers = std::variant<std::string, std::set<std::uint32_t>>;

std::set<std::uint32_t> window_phases(std::string_view argument, PhaseNumbers phases) {
  // A string goes through the range parser; a set of ints is taken as given.
  if (const auto* text = std::get_if<std::string>(&phases)) return phase_numbers(argument, *text);
  return std::get<std::set<std::uint32_t>>(std::move(phases));
}

// An offset in cycles, or with a unit at the profile's clock, as --from and --to read it.
std::uint64_t offset(std::string_view argument, std::string_view text, std::uint64_t clock_hz) {
  std::string error;
  const auto cycles = norq_profile::parse_offset(text, clock_hz, error);
  // As in phase_numbers, a parse failure becomes ValueError prefixed with `argument`, so the
  // caller's keyword is named.
  if (!cycles) throw std::invalid_argument(std::string(argument) + ": " + error);
  return *cycles;
}

// Only the fields that narrow it, so that the whole run reads Window(); phases as their range
// text, which the constructor takes back.
nb::str window_repr(const Window& window) {
  // For a window with epoch 2 and to 5000 the text is "Window(epoch=2, to_offset=5000)"; an empty
  // window gives "Window()". The keyword names match the constructor's, so the text reads back as
  // a call.
  std::string out = "Window(";
  const auto part = [&](const std::string& text) {
    // A comma goes before every part except the first, which is the only one written right after
    // '('.
    if (out.back() != '(') out += ", ";
    out += text;
  };
  if (window.epoch) part("epoch=" + std::to_string(*window.epoch));
  // Phases are written as quoted range text, the form the constructor reads back through
  // window_phases.
  if (!window.phases.empty()) part("phases='" + norq_profile::number_list_text(window.phases) + "'");
  if (window.from) part("from_offset=" + std::to_string(*window.from));
  if (window.to) part("to_offset=" + std::to_string(*window.to));
  // shared_clock appears only when true, since false is the constructor's default.
  if (window.shared_clock) part("shared_clock=True");
  out += ')';
  return nb::str(out.c_str(), out.size());
}

using WindowState = std::tuple<std::optional<std::uint32_t>, std::set<std::uint32_t>, std::optional<std::uint64_t>,
                               std::optional<std::uint64_t>, bool>;

// The command line's limits, checked before anything is allocated.
constexpr std::int64_t max_generated_side = norq_profile::generate::max_generated_tiles;
constexpr std::int64_t max_generated_samples = norq_profile::generate::max_generated_samples;
// One bound serves both tiles and steps below; this fails the build if their limits differ.
static_assert(norq_profile::generate::max_generated_tiles == norq_profile::generate::max_generated_steps);

// Commas every three digits from the right, never before the first digit or right after a minus
// sign: 1234567 gives "1,234,567", -1234 gives "-1,234", and 999 gets none.
std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > (n < 0 ? 1 : 0); at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

norq_package::profile::ProfileReport generate(std::int64_t tiles, std::int64_t steps, std::uint64_t seed,
                                              std::uint64_t clock_hz, std::optional<std::uint64_t> noise_seed,
                                              std::optional<std::string> slow_kernel, double slow_factor,
                                              std::string_view shape) {
  // Checks run in order, shape first, then each side, then their product, all before
  // generate_profile allocates anything; the first failing one raises ValueError.
  const auto parsed_shape = norq_profile::generate::parse_shape(shape);
  if (!parsed_shape) {
    throw std::invalid_argument("shape: unknown shape \"" + std::string(shape) + "\" (expected regular or irregular)");
  }
  // Looping over name and value pairs lets the message name the side that is out of range, e.g.
  // steps 0 gives "steps: 0 is out of range (expected 1 to ...)" with the limit grouped.
  for (const auto& [name, value] : {std::pair{"tiles", tiles}, std::pair{"steps", steps}}) {
    if (value < 1 || value > max_generated_side) {
      throw std::invalid_argument(std::string(name) + ": " + grouped(value) + " is out of range (expected 1 to " +
                                  grouped(max_generated_side) + ")");
    }
  }
  // Each side has already passed its own check; with the limits the docstring gives, tiles and
  // steps of 10,000 each pass those but their 100,000,000 samples fail here.
  if (tiles * steps > max_generated_samples) {
    throw std::invalid_argument("tiles x steps: " + grouped(tiles * steps) + " samples is more than the " +
                                grouped(max_generated_samples) + " a generated profile may hold");
  }
  // The narrowing casts come after the checks, so each side is 1 to max_generated_side here.
  return norq_profile::generate::generate_profile({.tiles = static_cast<std::uint32_t>(tiles),
                                                   .steps = static_cast<std::uint32_t>(steps),
                                                   .seed = seed,
                                                   .clock_hz = clock_hz,
                                                   .noise_seed = noise_seed,
                                                   .slow_kernel = slow_kernel.value_or(""),
                                                   .slow_factor = slow_factor,
                                                   .shape = *parsed_shape});
}

// A file writer's errors as Python reads them.
template <class Write>
void saved(Write write) {
  // Callers run with the GIL released: invalid_argument and anything that is not a runtime_error
  // pass through for nanobind to translate, while a runtime_error becomes OSError with the same
  // message.
  try {
    write();
  } catch (const std::invalid_argument&) {
    throw;  // unsavable content: ValueError
  } catch (const std::runtime_error& error) {
    // Anything else is the file system's refusal.
    nb::gil_scoped_acquire gil;
    PyErr_SetString(PyExc_OSError, error.what());
    throw nb::python_error();
  }
}

// Goes through saved() so the file system's refusals reach Python as OSError and unsavable content
// as ValueError.
void save(const ProfileReport& report, const std::filesystem::path& path) {
  saved([&] { norq_profile::io::save_profile(report, path); });
}

}  // namespace

void bind_analyses(nb::module_& m) {
  // Both are registered as subclasses of ValueError, so Python code catching ValueError also
  // catches format and calibration errors.
  nb::exception<norq_profile::io::ProfileFormatError>(m, "ProfileFormatError", PyExc_ValueError);
  nb::exception<norq_profile::CalibrationError>(m, "CalibrationError", PyExc_ValueError);

  nb::enum_<GroupBy>(m, "GroupBy", "What a query groups its matched samples by.")
      .value("Kind", GroupBy::Kind)
      .value("Kernel", GroupBy::Kernel)
      .value("Operation", GroupBy::Operation)
      .value("Phase", GroupBy::Phase)
      .value("Tile", GroupBy::Tile)
      .value("Metadata", GroupBy::Metadata);
  nb::enum_<SortBy>(m, "SortBy", "How a query orders its groups.")
      .value("PhaseCycles", SortBy::PhaseCycles)
      .value("WorkCycles", SortBy::WorkCycles)
      .value("MaximumCycles", SortBy::MaximumCycles)
      .value("Samples", SortBy::Samples)
      .value("Name", SortBy::Name);

  nb::class_<MetadataFilter>(m, "MetadataFilter", "Keeps samples with a metadata entry of this name (and value).")
      .def(
          "__init__",
          [](MetadataFilter* self, std::string name, std::optional<std::string> value) {
            // nanobind hands __init__ unbuilt storage, so the object is built in place; with value
            // None only the name is given.
            new (self) MetadataFilter{std::move(name), std::move(value)};
          },
          "name"_a, "value"_a = nb::none())
      .def_ro("name", &MetadataFilter::name)
      .def_ro("value", &MetadataFilter::value);

  // Kept in a variable so that __hash__ can be set once the definitions are done.
  auto window = nb::class_<Window>(m, "Window",
                    R"(A stretch of the run to analyse: one epoch, some phase numbers, a half-open span
[from_offset, to_offset) of the time line, or any mix; Window() is the whole run.

Analyses see the profile as if it held only the samples the window selects, each cut at its
edges. The offsets are on the cropped time line unless shared_clock is set. phases is a set of
ints or a range text such as "10-20,25". The analyses take the window's parts as keywords
(epoch=, phases=, from_offset=, to_offset=), where offsets may also be times such as "0.8ms".)")
      .def(
          "__init__",
          [](Window* self, std::optional<std::uint32_t> epoch, PhaseNumbers phases,
             std::optional<std::uint64_t> from_offset, std::optional<std::uint64_t> to_offset, bool shared_clock) {
            // phases is read before the Window exists: a bad range text raises ValueError naming
            // "phases", a set is kept as given, and the other parts are stored as passed.
            new (self) Window{.epoch = epoch,
                              .phases = window_phases("phases", std::move(phases)),
                              .from = from_offset,
                              .to = to_offset,
                              .shared_clock = shared_clock};
          },
          nb::kw_only(), "epoch"_a = nb::none(), "phases"_a = std::set<std::uint32_t>{}, "from_offset"_a = nb::none(),
          "to_offset"_a = nb::none(), "shared_clock"_a = false)
      .def_ro("epoch", &Window::epoch, "only steps of this epoch; None: every epoch")
      .def_prop_ro(
          "phases", [](const Window& window) { return nb::frozenset(nb::cast(window.phases)); },
          nb::sig("def phases(self) -> frozenset[int]"), "only steps of these phase numbers; empty: every phase")
      // `from` is a Python keyword: the span's edges are from_offset and to_offset, as the keywords.
      .def_ro("from_offset", &Window::from, "first offset of the span; None: from the start")
      .def_ro("to_offset", &Window::to, "offset the span ends before; None: to the end")
      .def_ro("shared_clock", &Window::shared_clock, "offsets on the shared clock rather than the cropped line")
      .def(nb::self == nb::self, "other"_a.noconvert())
      .def("__repr__", &window_repr)
      .def("__getstate__",
           [](const Window& w) { return WindowState{w.epoch, w.phases, w.from, w.to, w.shared_clock}; })
      .def(
          "__setstate__",
          [](Window& self, const WindowState& state) {
            // Unpickling gets unbuilt storage, hence placement new; phases come back as a set and
            // are not parsed again.
            new (&self) Window{std::get<0>(state), std::get<1>(state), std::get<2>(state), std::get<3>(state),
                               std::get<4>(state)};
          },
          "state"_a);
  // Setting __hash__ to None makes a Window unhashable next to its __eq__, so it can't be a dict
  // key or set member.
  window.attr("__hash__") = nb::none();
  m.def("describe", &norq_profile::describe, "window"_a,
        "What a window covers, in words: \"epoch 2, phases 10-20, offsets 1000 to 5000\", or \"the whole run\".");
  // Helpers for the Python layer's own keyword parsing: the same parsers as the command line,
  // raising ValueError that names the keyword.
  m.def("_phase_numbers", &phase_numbers, "argument"_a, "text"_a);
  m.def("_offset", &offset, "argument"_a, "text"_a, "clock_hz"_a);

  nb::class_<Query>(m, "Query", "A query of the samples of a profile; Query() is the default query.")
      .def(
          "__init__",
          [](Query* self, GroupBy group_by, SortBy sort_by, std::optional<norq_profile::StepKind> kind,
             std::optional<std::string> kernel, std::optional<std::string> operation_contains,
             std::set<std::uint32_t> tiles, std::set<std::uint32_t> phases, std::vector<MetadataFilter> metadata,
             std::optional<std::string> metadata_key, std::optional<std::uint64_t> at_offset, bool shared_clock,
             std::optional<std::size_t> limit, std::size_t sample_limit, std::optional<Window> window) {
            // Positional aggregate initialization: the order here must follow Query's fields. A
            // window of None becomes Window(), the whole run.
            new (self) Query{group_by,
                             sort_by,
                             kind,
                             std::move(kernel),
                             std::move(operation_contains),
                             std::move(tiles),
                             std::move(phases),
                             std::move(metadata),
                             std::move(metadata_key),
                             at_offset,
                             shared_clock,
                             limit,
                             sample_limit,
                             std::move(window).value_or(Window{})};
          },
          nb::kw_only(), "group_by"_a = GroupBy::Kernel, "sort_by"_a = SortBy::PhaseCycles, "kind"_a = nb::none(),
          "kernel"_a = nb::none(), "operation_contains"_a = nb::none(), "tiles"_a = std::set<std::uint32_t>{},
          "phases"_a = std::set<std::uint32_t>{}, "metadata"_a = std::vector<MetadataFilter>{},
          "metadata_key"_a = nb::none(), "at_offset"_a = nb::none(), "shared_clock"_a = false,
          "limit"_a = nb::none(), "sample_limit"_a = 0, "window"_a = nb::none())
      .def_ro("group_by", &Query::group_by)
      .def_ro("sort_by", &Query::sort_by)
      .def_ro("kind", &Query::kind)
      .def_ro("kernel", &Query::kernel)
      .def_ro("operation_contains", &Query::operation_contains)
      .def_ro("tiles", &Query::tiles)
      .def_ro("phases", &Query::phases)
      .def_ro("metadata", &Query::metadata)
      .def_ro("metadata_key", &Query::metadata_key)
      .def_ro("at_offset", &Query::at_offset)
      .def_ro("shared_clock", &Query::shared_clock)
      .def_ro("limit", &Query::limit)
      .def_ro("sample_limit", &Query::sample_limit)
      .def_ro("window", &Query::window,
              "the stretch of the run queried; the filters (phases among them) act within it");

  // release() drops the GIL around the call itself, after nanobind has converted the arguments.
  m.def("_query", &norq_profile::query, "profile"_a, "query"_a, release());
  // The analyses that take a window; norq_profile checks the keywords and builds it.
  m.def("_exchange_boundaries", &boundaries, "profile"_a, "shared_clock"_a, "window"_a, release());
  m.def(
      "exchange_role_cycles",
      [](const std::vector<ProfileExchangeActivity>& activities, std::uint64_t event_cycles) {
        return norq_profile::exchange_role_cycles(activities, event_cycles);
      },
      "activities"_a, "event_cycles"_a, release(), "Splits one event window into cycles by role.");
  m.def("_exchange_activity_summary", &norq_profile::exchange_activity_summary_in, "profile"_a, "window"_a,
        release());
  m.def("_phase_work", &norq_profile::phases::phase_work_in, "profile"_a, "shared_clock"_a, "window"_a, release());
  m.def(
      "_summary",
      [](const ProfileReport& report, bool shared_clock, std::size_t top, const Window& window) {
        // Packs the arguments into profile_summary's options; tile_work below takes the same
        // shared_clock and window the same way.
        return norq_profile::profile_summary(report, {.shared_clock = shared_clock, .top = top, .window = window});
      },
      "profile"_a, "shared_clock"_a, "top"_a, "window"_a, release());
  m.def(
      "_tile_work",
      [](const ProfileReport& report, bool shared_clock, const Window& window) {
        return norq_profile::tile_work(report, {.shared_clock = shared_clock, .window = window});
      },
      "profile"_a, "shared_clock"_a, "window"_a, release());

  nb::class_<OwnedPhaseSample>(m, "PhaseSample", "A compute sample placed on a time line, input of kernels().")
      .def(
          "__init__",
          [](OwnedPhaseSample* self, std::uint32_t tile, std::uint64_t start, std::uint64_t end, CycleSample sample) {
            // An end before start is not rejected here; kernels() checks it when the samples are
            // used.
            new (self) OwnedPhaseSample{tile, start, end, std::move(sample)};
          },
          "tile"_a, "start"_a, "end"_a, "sample"_a)
      .def_ro("tile", &OwnedPhaseSample::tile)
      .def_ro("start", &OwnedPhaseSample::start)
      .def_ro("end", &OwnedPhaseSample::end)
      .def_ro("sample", &OwnedPhaseSample::sample);
  m.def("kernels", &kernels, "samples"_a, release(), "One row per (operation, kernel) pair, heaviest first.");

  // The profiles are read where they are, one at a time into a part, rather than copied into the
  // contiguous list calibrate_profiles() takes; a part finishes into the same database.
  m.def(
      "_calibrate_profiles",
      [](const std::vector<const ProfileReport*>& profiles, std::string_view target, std::string_view build_id) {
        // One part gathers every profile in list order, and finish_calibration turns it into the
        // database within the same call, all without the GIL.
        CalibrationPart part;
        for (const ProfileReport* profile : profiles) norq_profile::add_profile(part, *profile);
        // For an empty list the part is empty, and finish_calibration raises CalibrationError as
        // its own docstring says.
        return norq_profile::finish_calibration(part, target, build_id);
      },
      "profiles"_a, "target"_a, "build_id"_a, release());
  // Parts are values, as every result is: these return a new part and leave their arguments as they
  // were, which Dask relies on when it hands one part to more than one task.
  m.def(
      "add_profile",
      [](const CalibrationPart& part, const ProfileReport& profile) {
        // The copy is what add_profile changes, so when it raises CalibrationError the caller's
        // part is left as it was.
        CalibrationPart out = part;
        norq_profile::add_profile(out, profile);
        return out;
      },
      "part"_a, "profile"_a, release(),
      "The part with one more profile's kernel calls. Raises CalibrationError(\"profile clock frequencies "
      "differ\") when the profile's clock is not the part's.");
  m.def(
      "merge_parts",
      [](const CalibrationPart& part, const CalibrationPart& other) {
        CalibrationPart out = part;
        // merge_parts changes only the copy; `other` is passed as a const reference.
        norq_profile::merge_parts(out, other);
        return out;
      },
      "part"_a, "other"_a, release(),
      "A part holding the profiles of both. Raises CalibrationError(\"profile clock frequencies differ\") "
      "when their clocks differ.");
  m.def("finish_calibration", &norq_profile::finish_calibration, "part"_a, "target"_a, "build_id"_a, release(),
        "The calibration database of every profile in the part: exactly what calibrate_profiles() gives "
        "for them. Raises CalibrationError(\"at least one profile is required\") for an empty part.");

  // Comparisons of two runs; norq_profile.diff() checks the arguments and picks one.
  m.def(
      "_diff_profiles",
      [](const ProfileReport& base, const ProfileReport& changed, const Query& query, SortBy order_by, double alpha) {
        // The second profile is bound under the keyword "new", as it is for the other two diffs
        // below.
        return norq_profile::diff_profiles(base, changed, {.query = query, .order_by = order_by, .alpha = alpha});
      },
      "base"_a, "new"_a, "query"_a, "order_by"_a, "alpha"_a, release());
  m.def("_diff_calibrations", &norq_profile::diff_calibrations, "base"_a, "new"_a, release());
  m.def("_diff_summaries", &norq_profile::diff_summaries, "base"_a, "new"_a, release());

  // These take one sample or plain numbers and keep the GIL, unlike cycle_origin and
  // initial_sample_entry_span, which take a whole profile.
  m.def("kind_name", &norq_profile::kind_name, "sample"_a, "\"exchange\", \"compute\", \"synchronization\" or \"idle\".");
  m.def("duration", &norq_profile::duration, "sample"_a, "Length of a sample in cycles, modulo 2**32.");
  m.def("cycle_origin", &norq_profile::cycle_origin, "profile"_a, release(),
        "The earliest tile entry on the counter circle.");
  m.def("initial_sample_entry_span", &norq_profile::initial_sample_entry_span, "profile"_a, "shared_base"_a,
        release(), "Time from shared_base to the latest tile entry.");
  m.def("cycles_to_ms", &norq_profile::cycles_to_ms, "cycles"_a, "clock_hz"_a,
        "Cycles in milliseconds; 0.0 when clock_hz is 0.");
  m.def("is_exchange_boundary", &norq_profile::is_exchange_boundary, "sample"_a,
        "Exchange steps, and synchronizations marked reason=ExchangeBarrier.");

  m.def(
      "load",
      [](const std::filesystem::path& path, std::optional<unsigned> jobs) {
        // None becomes jobs 0, which load_profile takes as one thread per core; an explicit 0 is
        // refused so that it is not silently read the same way. jobs=4 passes 4 through.
        if (jobs && *jobs == 0) throw std::invalid_argument("jobs: 0 is out of range (expected 1 or more, or None)");
        return norq_profile::io::load_profile(path, {.jobs = jobs.value_or(0)});
      },
      "path"_a, nb::kw_only(), "jobs"_a = nb::none(), release(),
      "Loads a profile file: JSON (.json), zstd-compressed JSON (.json.zst) or the binary format (.norq, "
      "told by its content whatever its name). jobs: threads that read the tiles (default None: one per core); the records are "
      "the same for any number.");
  m.def(
      "_parse_profile_bytes",
      [](nb::bytes data, std::string_view file_name) {
        // The view into the bytes object's buffer is taken while the GIL is held, hence no
        // release() on this binding; the GIL is dropped only for the parse. The buffer stays valid
        // because `data` holds the object for the whole call.
        const std::string_view bytes(data.c_str(), data.size());
        nb::gil_scoped_release unlocked;
        return norq_profile::io::parse_profile_bytes(bytes, file_name);
      },
      "data"_a, "file_name"_a);
  m.def(
      "load_part",
      [](const std::filesystem::path& path) { return norq_profile::io::load_calibration_part(path); }, "path"_a,
      release(), "Loads a calibration part file (what `norq-profile calibrate --emit-part` writes).");
  m.def(
      "_parse_part_bytes",
      [](nb::bytes data, std::string_view file_name) {
        // Same pattern as _parse_profile_bytes: take the buffer with the GIL held, then release it
        // for the parse.
        const std::string_view bytes(data.c_str(), data.size());
        nb::gil_scoped_release unlocked;
        return norq_profile::io::parse_calibration_part(bytes, file_name);
      },
      "data"_a, "file_name"_a);
  m.def(
      "save_part",
      [](const norq_profile::CalibrationPart& part, const std::filesystem::path& path) {
        norq_profile::io::save_calibration_part(part, path);
      },
      "part"_a, "path"_a, release(), "Saves a calibration part file; never leaves a half-written file.");
  m.def(
      "is_part_file", [](const std::filesystem::path& path) { return norq_profile::io::is_calibration_part_file(path); },
      "path"_a, "Whether a file is a calibration part rather than a profile.");
  m.def(
      "load_calibration_database",
      [](const std::filesystem::path& path) { return norq_profile::io::load_calibration_database(path); }, "path"_a,
      release(), "Loads a calibration database file (what `norq-profile calibrate` writes).");
  m.def(
      "save_calibration_database",
      [](const norq_profile::CalibrationDatabase& database, const std::filesystem::path& path) {
        // Wrapped in saved() like save(), so a refused write is OSError and unsavable content
        // ValueError.
        saved([&] { norq_profile::io::save_calibration_database(database, path); });
      },
      "database"_a, "path"_a, release(),
      "Saves a calibration database file, as `norq-profile calibrate` writes it; never leaves a half-written "
      "file.");
  m.def(
      "is_calibration_database_file",
      [](const std::filesystem::path& path) { return norq_profile::io::is_calibration_database_file(path); },
      "path"_a, "Whether a file is a calibration database rather than a profile or a part.");
  m.def("save", &save, "profile"_a, "path"_a, release(),
        "Saves a profile file: .norq the binary format, .zst compressed JSON, anything else JSON. Never leaves a "
        "half-written file.");
  // The defaults live only in this binding, so Python's signature shows them; clock_hz defaults to
  // 1,850,000,000, i.e. 1.85 GHz, and every call still passes the checks in generate().
  m.def("generate", &generate, "tiles"_a = 16, "steps"_a = 200, "seed"_a = 1, "clock_hz"_a = 1'850'000'000,
        "noise_seed"_a = nb::none(), "slow_kernel"_a = nb::none(), "slow_factor"_a = 1.0, "shape"_a = "regular", release(),
        "A synthetic profile: the same one for the same arguments on every platform. tiles and steps "
        "(samples per tile) are 1 to 1,000,000 each, tiles x steps at most 50,000,000. With noise_seed, seed "
        "draws only the program and noise_seed the run-to-run noise (timings, arrivals, idle steps, markers), "
        "so two noise seeds give two runs of one program. slow_kernel (a kernel of the generated profiles, such "
        "as \"gemm-f32\") makes every compute sample of it take slow_factor times as long (above 0, at most "
        "100); ValueError names the kernels for any other. shape is \"regular\" or \"irregular\", norq-profile "
        "generate's --shape: a program of 40 kernels in short, uneven supersteps with busy exchanges.");
}

}  // namespace norq_python
