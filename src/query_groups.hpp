// The groups of a query with every matched sample's length, for analyses that need the
// distributions and not only their summaries.
#pragma once

#include <norq_profile/query.hpp>

#include <cstdint>
#include <vector>

namespace norq_profile::detail {

struct QueryGroup {
  GroupSummary row;
  std::vector<std::uint32_t> lengths;  // ascending
};

struct QueryGroups {
  QueryReport totals;  // everything but the groups and the listed samples
  std::vector<QueryGroup> groups;  // in order of first match; the query's order and limit are not applied
};

QueryGroups query_groups(const ProfileReport& report, const Query& query);

// Ascending, in linear time for long lists.
void sort_lengths(std::vector<std::uint32_t>& lengths, std::vector<std::uint32_t>& scratch);

}  // namespace norq_profile::detail
