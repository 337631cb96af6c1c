/*
 * Converts between enum values and their texts using arrays of names indexed by each enum's
 * numeric value. Printing looks a value up by index. Parsing scans the array for the first text
 * that matches: exactly for step and activity kinds, ignoring case for one step-kind parser, and
 * loosely, ignoring case and '_' versus '-', for group-by and sort-by names.
 */
#include <norq_profile/names.hpp>

#include <cstddef>

namespace norq_profile {

using norq_package::profile::ExchangeActivityKind;
using norq_package::profile::StepKind;

namespace {

template <typename Enum, std::size_t N>
std::string_view name_of(Enum value, const std::array<std::string_view, N>& names) {
  const auto index = static_cast<std::size_t>(value);
  // A value past the array's end, as a cast can produce, prints as unknown instead of indexing
  // past the array.
  return index < N ? names[index] : std::string_view("unknown");
}

template <typename Enum, std::size_t N, typename Equal>
std::optional<Enum> find(std::string_view text, const std::array<std::string_view, N>& names, Equal equal) {
  for (std::size_t i = 0; i < N; ++i) {
    // The index of the first match becomes the value, so each names array has to list its texts in
    // enum order.
    if (equal(names[i], text)) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

bool exactly(std::string_view a, std::string_view b) { return a == b; }

// Only ASCII A to Z are lowered; every other byte compares as it is.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool loosely(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Both sides map '_' to '-' and lower their case, so Sort_By matches sort-by. The lengths must
    // already agree.
    const char x = a[i] == '_' ? '-' : lower(a[i]);
    const char y = b[i] == '_' ? '-' : lower(b[i]);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool equals_ignoring_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (lower(left[i]) != lower(right[i])) return false;
  }
  return true;
}

std::string_view step_kind_name(StepKind kind) { return name_of(kind, step_kind_names); }

std::string_view exchange_activity_kind_name(ExchangeActivityKind kind) {
  return name_of(kind, exchange_activity_kind_names);
}

std::optional<StepKind> parse_step_kind(std::string_view text) {
  return find<StepKind>(text, step_kind_names, exactly);
}

std::optional<ExchangeActivityKind> parse_exchange_activity_kind(std::string_view text) {
  return find<ExchangeActivityKind>(text, exchange_activity_kind_names, exactly);
}

std::string_view group_by_name(GroupBy group_by) { return name_of(group_by, group_by_names); }
std::string_view sort_by_name(SortBy sort_by) { return name_of(sort_by, sort_by_names); }
std::optional<GroupBy> parse_group_by(std::string_view text) { return find<GroupBy>(text, group_by_names, loosely); }
std::optional<SortBy> parse_sort_by(std::string_view text) { return find<SortBy>(text, sort_by_names, loosely); }

std::optional<StepKind> parse_step_kind_ignoring_case(std::string_view text) {
  return find<StepKind>(text, step_kind_names, equals_ignoring_case);
}

}  // namespace norq_profile
