// A step's metadata list lives in an allocation of its own, and every text too long to sit inside
// its string in another, so a pass over the samples in order would wait on each in turn. Passes
// that read the metadata of the samples they keep ask for it a few samples ahead, once they know
// the sample is kept: asking for all of it would slow a pass that keeps few.
#pragma once

#include <norq_package/profile.hpp>

#include <algorithm>
#include <cstddef>

namespace norq_profile::detail {

// Samples ahead of the one being read: the list first, then, once the list is near, its texts.
inline constexpr std::size_t list_distance = 8;
inline constexpr std::size_t text_distance = 4;
// Entries asked for per step; longer lists are rare and read their tail as they come.
inline constexpr std::size_t entries_ahead = 8;

// Always inlined: a function whose only effect is a prefetch counts as having none, and calls to
// it are dropped.
[[gnu::always_inline]] inline void prefetch_list(const norq_package::profile::ProfileStep& step) {
  const std::size_t count = std::min(step.metadata.size(), entries_ahead);
  for (std::size_t i = 0; i < count; ++i) __builtin_prefetch(&step.metadata[i]);
}

[[gnu::always_inline]] inline void prefetch_texts(const norq_package::profile::ProfileStep& step) {
  const std::size_t count = std::min(step.metadata.size(), entries_ahead);
  for (std::size_t i = 0; i < count; ++i) {
    __builtin_prefetch(step.metadata[i].name.data());
    __builtin_prefetch(step.metadata[i].value.data());
  }
}

// The sample records themselves, further ahead: each spans a few cache lines, and the hardware's
// own prefetching falls behind a pass that does little per sample.
inline constexpr std::size_t sample_distance = 2 * list_distance;

[[gnu::always_inline]] inline void prefetch_sample(const norq_package::profile::CycleSample& sample) {
  const auto* bytes = reinterpret_cast<const char*>(&sample);
  for (std::size_t offset = 0; offset < sizeof sample; offset += 64) __builtin_prefetch(bytes + offset);
}

}  // namespace norq_profile::detail
