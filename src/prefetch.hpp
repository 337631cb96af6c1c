// Internal: loads what a pass over a tile will read a few samples before it gets there. The
// records of a tile lie in one array that streams from memory well enough, but the metadata and
// activity lists they point to were allocated step by step across all tiles, so each one sits on a
// line of its own and would stall the pass for a full memory round trip; every text too long to
// sit inside its string is another allocation again.
//
// Every helper is always inlined: a function whose only effect is a prefetch counts as having
// none, and the compiler may drop calls to it.
#pragma once

#include <norq_profile/clock.hpp>

#include <algorithm>
#include <cstddef>
#include <span>

namespace norq_profile::detail {

// Samples between asking for a record and asking for the lists it points to, and again between
// that and reading them: enough to cover a memory round trip at a few nanoseconds per sample.
inline constexpr std::size_t prefetch_distance = 16;

namespace prefetch_lines {

constexpr std::size_t line = 64;
// A longer list pays its first misses and streams the rest.
constexpr std::size_t most_lines = 8;

[[gnu::always_inline]] inline void bytes(const void* first, std::size_t size) {
  const char* at = static_cast<const char*>(first);
  const std::size_t lines = std::min((size + line - 1) / line, most_lines);
  for (std::size_t i = 0; i < lines; ++i) __builtin_prefetch(at + i * line);
}

template <class T>
[[gnu::always_inline]] inline void list(std::span<const T> items) {
  if (!items.empty()) bytes(items.data(), items.size_bytes());
}

}  // namespace prefetch_lines

// The lines of the record that every pass reads: the step's kind, and the counter values.
[[gnu::always_inline]] inline void prefetch_record(const CycleSample& sample) {
  __builtin_prefetch(&sample.step.kind);
  __builtin_prefetch(&sample.start_cycle);
}

// What finding boundaries reads: a synchronization's metadata, which says whether it is one.
[[gnu::always_inline]] inline void prefetch_barrier_lists(const CycleSample& sample) {
  if (sample.step.kind == StepKind::Synchronization) prefetch_lines::list(std::span(sample.step.metadata));
}

// That, and an exchange's activities, which its roles are made of.
[[gnu::always_inline]] inline void prefetch_boundary_lists(const CycleSample& sample) {
  if (sample.step.kind == StepKind::Exchange) {
    prefetch_lines::list(std::span(sample.step.exchange_activities));
  } else {
    prefetch_barrier_lists(sample);
  }
}

// Those, and a compute step's metadata, which says whether it did any work.
[[gnu::always_inline]] inline void prefetch_step_lists(const CycleSample& sample) {
  if (sample.step.kind == StepKind::Compute) {
    prefetch_lines::list(std::span(sample.step.metadata));
  } else {
    prefetch_boundary_lists(sample);
  }
}

// Calls `visit` on each of `samples` in list order, or from the last to the first, with `lists`
// (one of the above) asked for the samples ahead.
template <class Lists, class Visit>
void for_each_sample(std::span<const CycleSample> samples, Lists lists, Visit&& visit) {
  const std::size_t count = samples.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 2 * prefetch_distance < count) prefetch_record(samples[i + 2 * prefetch_distance]);
    if (i + prefetch_distance < count) lists(samples[i + prefetch_distance]);
    visit(samples[i]);
  }
}

template <class Lists, class Visit>
void for_each_sample_reversed(std::span<const CycleSample> samples, Lists lists, Visit&& visit) {
  for (std::size_t left = samples.size(); left > 0; --left) {
    const std::size_t i = left - 1;
    if (i >= 2 * prefetch_distance) prefetch_record(samples[i - 2 * prefetch_distance]);
    if (i >= prefetch_distance) lists(samples[i - prefetch_distance]);
    visit(samples[i]);
  }
}

// Passes that read the metadata of only the samples they keep ask for it once they know the sample
// is kept: asking for all of it would slow a pass that keeps few.

// Samples ahead of the one being read: the list first, then, once the list is near, its texts.
inline constexpr std::size_t list_distance = 8;
inline constexpr std::size_t text_distance = 4;
// Entries asked for per step; longer lists are rare and read their tail as they come.
inline constexpr std::size_t entries_ahead = 8;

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
