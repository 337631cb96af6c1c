// Handing finished columns over to Python, and the table of every sample of a profile.
#include "columns.hpp"

#include <nanobind/ndarray.h>

#include <norq_profile/timeline.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace norq_python {

namespace {

// A numpy array that owns the vector's buffer, without copying it.
template <class Out, class T>
nb::object numpy(std::vector<T>&& values) {
  static_assert(sizeof(Out) == sizeof(T));
  auto owned = std::make_unique<std::vector<T>>(std::move(values));
  // numpy wants a valid pointer even for an empty array.
  if (owned->capacity() == 0) owned->reserve(1);
  const std::size_t size = owned->size();
  auto* data = reinterpret_cast<Out*>(owned->data());
  nb::capsule owner(owned.get(), [](void* p) noexcept { delete static_cast<std::vector<T>*>(p); });
  owned.release();
  return nb::cast(nb::ndarray<nb::numpy, Out, nb::ndim<1>>(data, {size}, owner));
}

nb::str text(std::string_view value) {
  // Profiles may carry bytes that are not UTF-8; show them replaced rather than fail the table.
  PyObject* object = PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
  if (object == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(object);
}

nb::list texts(const std::vector<std::string_view>& values) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
  if (list == nullptr) throw nb::python_error();
  nb::list result = nb::steal<nb::list>(list);
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), text(values[i]).release().ptr());
  }
  return result;
}

// Per row a dict of the pairs; a repeated name keeps its first value, as metadata look-ups do.
nb::list dicts(const Pairs& pairs) {
  const nb::list names = texts(pairs.names.uniques);
  const nb::list values = texts(pairs.values.uniques);
  const std::size_t rows = pairs.offsets.size() - 1;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(rows));
  if (list == nullptr) throw nb::python_error();
  nb::list result = nb::steal<nb::list>(list);
  for (std::size_t row = 0; row < rows; ++row) {
    nb::dict dict;
    for (auto at = static_cast<std::size_t>(pairs.offsets[row]); at < static_cast<std::size_t>(pairs.offsets[row + 1]);
         ++at) {
      PyObject* name = PyList_GET_ITEM(names.ptr(), pairs.names.codes[at]);
      PyObject* value = PyList_GET_ITEM(values.ptr(), pairs.values.codes[at]);
      if (PyDict_SetDefault(dict.ptr(), name, value) == nullptr) throw nb::python_error();
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(row), dict.release().ptr());
  }
  return result;
}

// The texts of `texts.codes` in Arrow's string layout, int32 offsets and the bytes, so that Arrow
// takes them as they are instead of gathering them from the dictionary.
nb::tuple arrow_strings(const Texts& texts) {
  std::vector<std::int32_t> offsets;
  std::vector<std::uint8_t> bytes;
  {
    nb::gil_scoped_release unlocked;
    const std::vector<std::string_view>& uniques = texts.uniques;
    std::size_t total = 0;
    for (const std::int32_t code : texts.codes) total += uniques[static_cast<std::size_t>(code)].size();
    if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw std::length_error("more than 2 GiB of name/value text in one table column");
    }
    offsets.reserve(texts.codes.size() + 1);
    offsets.push_back(0);
    bytes.resize(total);
    std::size_t at = 0;
    for (const std::int32_t code : texts.codes) {
      const std::string_view text = uniques[static_cast<std::size_t>(code)];
      std::memcpy(bytes.data() + at, text.data(), text.size());
      at += text.size();
      offsets.push_back(static_cast<std::int32_t>(at));
    }
  }
  return nb::make_tuple(numpy<std::int32_t>(std::move(offsets)), numpy<std::uint8_t>(std::move(bytes)));
}

}  // namespace

nb::list to_python(std::deque<Column>& columns, bool for_pandas) {
  nb::list out;
  for (Column& column : columns) {
    nb::str name = text(column.name);
    std::visit(
        [&](auto& data) {
          using Kind = std::decay_t<decltype(data)>;
          if constexpr (std::is_same_v<Kind, Texts>) {
            out.append(nb::make_tuple(name, "category", numpy<std::int32_t>(std::move(data.codes)), texts(data.uniques)));
          } else if constexpr (std::is_same_v<Kind, Pairs>) {
            if (for_pandas) {
              out.append(nb::make_tuple(name, "objects", dicts(data)));
            } else {
              out.append(nb::make_tuple(name, "map", numpy<std::int32_t>(std::move(data.offsets)),
                                        arrow_strings(data.names), arrow_strings(data.values)));
            }
          } else {
            // 0/1 bytes read as numpy bools.
            using Out = std::conditional_t<std::is_same_v<Kind, Flags>, bool,
                                           typename decltype(data.values)::value_type>;
            nb::object values = numpy<Out>(std::move(data.values));
            if (column.optional) {
              out.append(nb::make_tuple(name, "optional", values, numpy<bool>(std::move(data.valid))));
            } else {
              out.append(nb::make_tuple(name, "array", values));
            }
          }
        },
        column.data);
  }
  return out;
}

namespace {

using norq_profile::Candidate;
using norq_profile::SampleRecord;

// How the fields of a SampleRecord read straight from the profile: what
// norq_profile::sample_record() copies, with the texts viewed in place, so that a table of millions
// of samples copies none of them. A field not known here is read through sample_record() itself,
// a row at a time: right, only slower.
struct FromSamples {
  template <class Row, class Field, class Get, class Storage>
  Fill<Candidate> operator()(const Field& field, Get get, Storage& storage, bool optional) const {
    using Member = typename Field::member_type;
    const auto each = [&storage, optional](auto read) -> Fill<Candidate> {
      return [&storage, optional, read](std::span<const Candidate> rows) {
        for (const Candidate& row : rows) {
          const auto& value = read(row);
          put(storage, &value, optional);
        }
      };
    };
    if constexpr (std::is_same_v<typename Field::record_type, SampleRecord>) {
      const auto member = field.member;
      if constexpr (std::is_same_v<Member, std::uint32_t>) {
        if (member == &SampleRecord::physical_tile) return each([](const Candidate& c) { return c.tile; });
        if (member == &SampleRecord::duration) return each([](const Candidate& c) { return c.duration; });
        if (member == &SampleRecord::phase) return each([](const Candidate& c) { return c.sample->step.phase; });
        if (member == &SampleRecord::epoch) return each([](const Candidate& c) { return c.sample->step.epoch; });
      } else if constexpr (std::is_same_v<Member, std::uint64_t>) {
        if (member == &SampleRecord::offset) return each([](const Candidate& c) { return c.offset; });
      } else if constexpr (std::is_same_v<Member, std::string>) {
        if (member == &SampleRecord::kind) return each([](const Candidate& c) { return norq_profile::kind_name(*c.sample); });
        if (member == &SampleRecord::operation) {
          return each([](const Candidate& c) { return std::string_view(c.sample->step.operation); });
        }
        if (member == &SampleRecord::kernel) {
          return each([](const Candidate& c) { return std::string_view(c.sample->step.kernel); });
        }
      } else if constexpr (std::is_same_v<Member, std::vector<norq_profile::MetadataEntry>>) {
        if (member == &SampleRecord::metadata) {
          return each([](const Candidate& c) -> const auto& { return c.sample->step.metadata; });
        }
      }
    }
    using Leaf = columns_detail::Leaf<Member>;
    return [get, &storage, optional](std::span<const Candidate> rows) {
      for (const Candidate& row : rows) {
        const SampleRecord record = norq_profile::sample_record(row);
        put(storage, Leaf::of(get(record)), optional);
      }
    };
  }
};

}  // namespace

nb::list profile_sample_columns(const norq_profile::ProfileReport& report, bool shared_clock, bool for_pandas) {
  std::optional<ColumnSet<SampleRecord, Candidate>> columns;
  {
    nb::gil_scoped_release unlocked;
    std::size_t samples = 0;
    for (const auto& tile : report.tiles) samples += tile.samples.size();
    columns.emplace(samples, FromSamples{});
    const norq_profile::Timeline timeline = norq_profile::make_timeline(report, shared_clock);
    std::vector<Candidate> batch;
    batch.reserve(batch_rows);
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        const norq_profile::Placement placed = timeline.place_cropped(sample);
        // As in a query: a sample with nothing on this time line is no row.
        if (placed.length() == 0) continue;
        batch.push_back({.tile = tile.physical_tile,
                         .offset = placed.start,
                         .duration = static_cast<std::uint32_t>(placed.length()),
                         .sample = &sample});
        if (batch.size() == batch_rows) {
          columns->append(batch);
          batch.clear();
        }
      }
    }
    columns->append(batch);
  }
  return columns->to_python(for_pandas);
}

}  // namespace norq_python
