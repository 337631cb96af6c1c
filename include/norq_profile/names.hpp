// The texts of the enumerations, both ways, and the placeholder texts results show.
#pragma once

#include <norq_package/profile.hpp>
#include <norq_profile/query.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace norq_profile {

// A step whose kernel text is empty, where results name groups.
inline constexpr std::string_view no_kernel_text = "(no kernel)";
// A metadata grouping of a sample without that entry.
inline constexpr std::string_view missing_text = "(missing)";

// The names of an enumeration in enumerator order, so the value is the index.
inline constexpr std::array<std::string_view, 4> step_kind_names{"exchange", "compute", "synchronization", "idle"};
inline constexpr std::array<std::string_view, 3> exchange_activity_kind_names{"send", "receive", "partner_busy"};

// "exchange", "compute", "synchronization", "idle"; "unknown" for a value outside the enumeration.
std::string_view step_kind_name(norq_package::profile::StepKind kind);
// "send", "receive", "partner_busy"; "unknown" outside the enumeration.
std::string_view exchange_activity_kind_name(norq_package::profile::ExchangeActivityKind kind);

// Exact names only: files spell kinds one way.
std::optional<norq_package::profile::StepKind> parse_step_kind(std::string_view text);
std::optional<norq_package::profile::ExchangeActivityKind> parse_exchange_activity_kind(std::string_view text);

// For people typing a name: ASCII case is ignored ("Compute", "COMPUTE").
std::optional<norq_package::profile::StepKind> parse_step_kind_ignoring_case(std::string_view text);

// The query's enumerations as the command line and the JSON results spell them.
inline constexpr std::array<std::string_view, 6> group_by_names{"kind", "kernel", "operation", "phase", "tile", "metadata"};
inline constexpr std::array<std::string_view, 5> sort_by_names{"phase-cycles", "work-cycles", "maximum-cycles", "samples",
                                                               "name"};
std::string_view group_by_name(GroupBy group_by);
std::string_view sort_by_name(SortBy sort_by);
// For people typing a name: ASCII case is ignored and '_' stands for '-' ("work_cycles", "Work-Cycles").
std::optional<GroupBy> parse_group_by(std::string_view text);
std::optional<SortBy> parse_sort_by(std::string_view text);

// Whole-text comparison ignoring ASCII case, the one rule behind every case-insensitive name.
bool equals_ignoring_case(std::string_view left, std::string_view right);

}  // namespace norq_profile
