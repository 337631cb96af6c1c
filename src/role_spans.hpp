// Internal: the cycles of an event window covered by each role of its activities. Every figure is
// the length of a union of intervals (simultaneous: send + receive - their union; idle: the window
// less the union of all), so the intervals are sorted once by start and one pass without branches
// measures all five unions, where a sweep over sorted starts and ends would branch on every event.
#pragma once

#include <norq_profile/clock.hpp>
#include <norq_profile/exchange.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norq_profile::detail {

// Keeps its buffers from call to call, so a pass over many steps allocates only for the largest.
class RoleSpans {
 public:
  RoleSpans() = default;
  RoleSpans(const RoleSpans&) = delete;
  RoleSpans& operator=(const RoleSpans&) = delete;

  // Activities by kind, each counted whether or not any of it lies in the window; other values
  // of the kind count under index 3.
  using KindCounts = std::array<std::size_t, 4>;

  // Send, receive and partner-busy cycles of [from, event_cycles), with `kinds` counted.
  ExchangeRoleCycles roles(std::span<const ProfileExchangeActivity> activities, std::uint64_t event_cycles,
                           std::uint64_t from, KindCounts& kinds) {
    if (from >= event_cycles) {
      for (const ProfileExchangeActivity& activity : activities) ++kinds[kind_index(activity)];
      return {};
    }
    const std::span<const std::uint64_t> sorted = collect(activities, event_cycles, from, kinds, /*partner_busy=*/true);
    // The roles follow one another at random in start order, so each interval picks its role's
    // union by index: selecting by compare was compiled to a branch on the role.
    std::array<Union, 3> own;
    Union transfer;
    Union covered;
    for (const std::uint64_t key : sorted) {
      const std::uint64_t start = key >> shift;
      const std::size_t at = key & position_mask;
      const std::uint64_t end = ends_[at];
      const std::uint8_t role = roles_[at];
      own[role].add(start, end);
      // An end of 0 adds nothing to a union.
      transfer.add(start, end & (std::uint64_t{0} - (role < 2 ? 1u : 0u)));
      covered.add(start, end);
    }
    return {.send = own[0].length,
            .receive = own[1].length,
            .simultaneous = own[0].length + own[1].length - transfer.length,
            .partner_busy = own[2].length,
            .idle = event_cycles - from - covered.length};
  }

  // Cycles of [0, event_cycles) in which the tile sent, received or both.
  std::uint64_t transfer_cycles(std::span<const ProfileExchangeActivity> activities, std::uint64_t event_cycles) {
    KindCounts kinds{};
    const std::span<const std::uint64_t> sorted = collect(activities, event_cycles, 0, kinds, /*partner_busy=*/false);
    Union transfer;
    for (const std::uint64_t key : sorted) transfer.add(key >> shift, ends_[key & position_mask]);
    return transfer.length;
  }

 private:
  // The length of a union of intervals met in order of their starts, without branches: each adds
  // the part of it past the furthest end so far.
  struct Union {
    std::uint64_t reach = 0;
    std::uint64_t length = 0;

    void add(std::uint64_t start, std::uint64_t end) {
      const std::uint64_t from = std::max(start, reach);
      length += end > from ? end - from : 0;
      reach = std::max(reach, end);
    }
  };

  static std::size_t kind_index(const ProfileExchangeActivity& activity) {
    return std::min<std::size_t>(static_cast<std::size_t>(activity.kind), 3);
  }

  // An interval's start above its place in the buffers, so that sorting compares single words.
  static constexpr int shift = 32;
  static constexpr std::uint64_t position_mask = (std::uint64_t{1} << shift) - 1;

  // The intervals of the counted roles cut to [from, event_cycles), counted from `from` and sorted
  // by start; empty ones dropped. Returns their keys in that order.
  std::span<const std::uint64_t> collect(std::span<const ProfileExchangeActivity> activities,
                                         std::uint64_t event_cycles, std::uint64_t from, KindCounts& kinds,
                                         bool partner_busy) {
    if (activities.size() > capacity_) {
      capacity_ = activities.size();
      heap_keys_.resize(capacity_);
      heap_ends_.resize(capacity_);
      heap_roles_.resize(capacity_);
      keys_ = heap_keys_.data();
      ends_ = heap_ends_.data();
      roles_ = heap_roles_.data();
    }
    const std::size_t roles = partner_busy ? 3 : 2;
    std::size_t count = 0;
    // Every activity is written and only those kept are counted: whether one is kept depends on
    // the data, and a branch on it mispredicts.
    for (const ProfileExchangeActivity& activity : activities) {
      const std::size_t index = kind_index(activity);
      ++kinds[index];
      const std::uint64_t start = std::clamp<std::uint64_t>(activity.start_cycle, from, event_cycles);
      const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, event_cycles);
      keys_[count] = (start - from) << shift | count;
      ends_[count] = static_cast<std::uint32_t>(end - from);
      roles_[count] = static_cast<std::uint8_t>(index);
      count += index < roles && end > start ? 1 : 0;
    }
    // A step holds a handful of intervals. Placing each by counting the keys below it costs more
    // compares than an insertion sort, but none of them branches, and the insertion sort's
    // mispredictions (about one per key) were most of the step's time.
    if (count <= inline_capacity) {
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t key = keys_[i];
        std::size_t rank = 0;
        for (std::size_t j = 0; j < count; ++j) rank += keys_[j] < key ? 1 : 0;
        ranked_[rank] = key;
      }
      return {ranked_.data(), count};
    }
    std::sort(keys_, keys_ + count);
    return {keys_, count};
  }

  static constexpr std::size_t inline_capacity = 32;

  std::size_t capacity_ = inline_capacity;
  // Per kept interval, in the order met: its start and place, end and role. The keys of a step
  // with few intervals are placed in `ranked_` in start order, those of larger ones sorted in place.
  std::array<std::uint64_t, inline_capacity> ranked_;
  std::array<std::uint64_t, inline_capacity> inline_keys_;
  std::array<std::uint32_t, inline_capacity> inline_ends_;
  std::array<std::uint8_t, inline_capacity> inline_roles_;
  std::vector<std::uint64_t> heap_keys_;
  std::vector<std::uint32_t> heap_ends_;
  std::vector<std::uint8_t> heap_roles_;
  std::uint64_t* keys_ = inline_keys_.data();
  std::uint32_t* ends_ = inline_ends_.data();
  std::uint8_t* roles_ = inline_roles_.data();
};

}  // namespace norq_profile::detail
