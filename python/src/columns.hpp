// Table columns drawn from the descriptions of the result records: one column per field of a
// record's flat form, in the description's order and under its machine name. Numbers go straight
// into the buffers numpy and Arrow take over, texts are dictionary encoded, name/value pairs
// become Arrow map buffers. Python only wraps the buffers into a DataFrame or a Table.
#pragma once

#include "bindings.hpp"

#include <norq_profile/fields.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace norq_python {

using norq_profile::fields::Unit;

template <class T>
struct Numbers {
  std::vector<T> values;
  std::vector<std::uint8_t> valid;  // 0 where the value is absent; filled only for optional columns
};

// bool columns, one byte a row as numpy and Arrow take them.
struct Flags : Numbers<std::uint8_t> {};

// Dictionary-encoded texts. The dictionary owns its texts, so that a row may be a temporary.
struct Texts {
  std::vector<std::int32_t> codes;
  std::vector<std::string_view> uniques;                     // views into `owned`, by code
  std::deque<std::string> owned;                             // a deque, so that views stay put
  std::unordered_map<std::string_view, std::int32_t> index;  // views into `owned`
  std::int32_t last = -1;

  // An absent text (an optional record missing) is code -1, which pandas and Arrow read as null.
  void add_absent() { codes.push_back(-1); }

  // Neighbouring rows mostly repeat a text: the previous row's code is tried before the hash.
  void add(std::string_view text) { codes.push_back(last = code(text, last)); }

  std::int32_t code(std::string_view text, std::int32_t guess) {
    if (guess >= 0 && uniques[static_cast<std::size_t>(guess)] == text) return guess;
    const auto found = index.find(text);
    if (found != index.end()) return found->second;
    const auto added = static_cast<std::int32_t>(uniques.size());
    uniques.push_back(owned.emplace_back(text));
    index.emplace(uniques.back(), added);
    return added;
  }
};

// A list of (name, value) pairs per row. Rows mostly list the same names in the same order, so
// each entry's guess is the code at its position in the previous row.
struct Pairs {
  std::vector<std::int32_t> offsets{0};
  Texts names;
  Texts values;
  std::vector<std::int32_t> name_guess;
  std::vector<std::int32_t> value_guess;

  template <class Entries>
  void add(const Entries& entries) {
    std::size_t position = 0;
    for (const auto& entry : entries) {
      if (position == name_guess.size()) {
        name_guess.push_back(-1);
        value_guess.push_back(-1);
      }
      if constexpr (requires { entry.first; }) {
        add(entry.first, entry.second, position++);
      } else {
        add(entry.name, entry.value, position++);
      }
    }
    if (names.codes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw std::length_error("more than 2^31 name/value pairs in one table column");
    }
    offsets.push_back(static_cast<std::int32_t>(names.codes.size()));
  }

 private:
  void add(std::string_view name, std::string_view value, std::size_t position) {
    names.codes.push_back(name_guess[position] = names.code(name, name_guess[position]));
    values.codes.push_back(value_guess[position] = values.code(value, value_guess[position]));
  }
};

using Data = std::variant<Numbers<std::int64_t>, Numbers<std::uint32_t>, Numbers<std::uint64_t>,
                          Numbers<double>, Flags, Texts, Pairs>;

struct Column {
  std::string name;
  bool optional = false;
  Data data;
};

// Each column as (name, type, buffers...); norq_profile._tables knows the types.
nb::list to_python(std::deque<Column>& columns, bool for_pandas);

namespace columns_detail {

template <class T>
struct Leaf {
  using type = T;
  static const T* of(const T* value) { return value; }
};
template <class T>
struct Leaf<std::optional<T>> {
  using type = T;
  static const T* of(const std::optional<T>* value) { return value != nullptr && *value ? &**value : nullptr; }
};

template <class T>
constexpr bool is_pairs = std::is_same_v<T, std::map<std::string, std::string>> ||
                          std::is_same_v<T, std::vector<norq_profile::MetadataEntry>>;

// The one rule for the type of a column. Offsets and cycle counts are int64, so that the
// difference of two never wraps (they stay far below 2^63); other counts keep their width, and
// signed numbers (changes between two runs) are int64.
template <class T>
Data storage_for(Unit unit) {
  if constexpr (std::is_same_v<T, std::string>) {
    return Texts{};
  } else if constexpr (is_pairs<T>) {
    return Pairs{};
  } else if constexpr (std::is_same_v<T, bool>) {
    return Flags{};
  } else if constexpr (std::is_floating_point_v<T>) {
    return Numbers<double>{};
  } else {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 8, "a field type the tables do not know");
    if (std::is_signed_v<T> || unit == Unit::Offset || unit == Unit::Cycles) return Numbers<std::int64_t>{};
    if constexpr (sizeof(T) <= 4) {
      return Numbers<std::uint32_t>{};
    } else {
      return Numbers<std::uint64_t>{};
    }
  }
}

template <class V>
concept PairList = std::ranges::range<V> && (requires(const std::ranges::range_value_t<V>& entry) {
                     entry.name;
                     entry.value;
                   } || requires(const std::ranges::range_value_t<V>& entry) {
                     entry.first;
                     entry.second;
                   });

}  // namespace columns_detail

// Adds one row's value to a column; nullptr is an absent value. A column takes the value types
// that read as its own: views for texts, any list of name/value entries for pairs.
template <class Storage, class V>
void put(Storage& storage, const V* value, bool optional) {
  if constexpr (std::is_same_v<Storage, Texts>) {
    if constexpr (std::is_convertible_v<const V&, std::string_view>) {
      if (value != nullptr) {
        storage.add(*value);
      } else {
        storage.add_absent();
      }
    }
  } else if constexpr (std::is_same_v<Storage, Pairs>) {
    if constexpr (columns_detail::PairList<V>) {
      if (value != nullptr) {
        storage.add(*value);
      } else {
        storage.add(std::span<const norq_profile::MetadataEntry>());
      }
    }
  } else if constexpr (std::is_arithmetic_v<V>) {
    using Out = typename decltype(storage.values)::value_type;
    storage.values.push_back(value != nullptr ? static_cast<Out>(*value) : Out{});
    if (optional) storage.valid.push_back(value != nullptr ? 1 : 0);
  }
}

template <class Row>
using Fill = std::function<void(std::span<const Row>)>;

// Reads every column from the records themselves, through the description's getter.
struct FromRecords {
  template <class Root, class Field, class Get, class Storage>
  Fill<Root> operator()(const Field&, Get get, Storage& storage, bool optional) const {
    using Leaf = columns_detail::Leaf<typename Field::member_type>;
    return [get, &storage, optional](std::span<const Root> rows) {
      for (const Root& row : rows) put(storage, Leaf::of(get(row)), optional);
    };
  }
};

// The columns of the flat form of `Root`, filled a span of rows at a time. The rows are `Root`
// records, or any `Row` that `Read` knows how to read the record's fields from:
// `read.template operator()<Row>(field, get, storage, optional)` gives the fill of one column.
template <class Root, class Row = Root>
class ColumnSet {
 public:
  template <class Read = FromRecords>
  explicit ColumnSet(std::size_t rows, Read read = {}) {
    norq_profile::fields::for_each_column<Root>([&](const std::string& name, const std::string&, const auto& field,
                                                    auto get) {
      using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
      using T = typename columns_detail::Leaf<Member>::type;
      // Optional when the field is, or when an optional record on its way is: that record is
      // absent from a blank root.
      const Root blank{};
      const bool optional = !std::is_same_v<Member, T> || get(blank) == nullptr;
      Column& column = columns_.emplace_back(Column{name, optional, columns_detail::storage_for<T>(field.unit)});
      std::visit(
          [&](auto& storage) {
            reserve(storage, rows, optional);
            fills_.push_back(read.template operator()<Row>(field, get, storage, optional));
          },
          column.data);
    });
  }

  void append(std::span<const Row> rows) {
    for (const auto& fill : fills_) fill(rows);
  }

  nb::list to_python(bool for_pandas) { return norq_python::to_python(columns_, for_pandas); }

 private:
  template <class Storage>
  static void reserve(Storage& storage, std::size_t rows, bool optional) {
    if constexpr (std::is_same_v<Storage, Texts>) {
      storage.codes.reserve(rows);
    } else if constexpr (std::is_same_v<Storage, Pairs>) {
      storage.offsets.reserve(rows + 1);
    } else {
      storage.values.reserve(rows);
      if (optional) storage.valid.reserve(rows);
    }
  }

  std::deque<Column> columns_;  // a deque, so that the fills' references stay put
  std::vector<Fill<Row>> fills_;
};

// Rows a column set takes at a time: few enough that they stay in cache from one column to the next.
inline constexpr std::size_t batch_rows = 1024;

// The table of a list of results; built without the GIL, which the rows do not need.
template <class Row>
nb::list result_columns(const std::vector<Row>& rows, bool for_pandas) {
  std::optional<ColumnSet<Row>> columns;
  {
    nb::gil_scoped_release unlocked;
    columns.emplace(rows.size());
    const std::span<const Row> all(rows);
    for (std::size_t at = 0; at < all.size(); at += batch_rows) {
      columns->append(all.subspan(at, std::min(batch_rows, all.size() - at)));
    }
  }
  return columns->to_python(for_pandas);
}

}  // namespace norq_python
