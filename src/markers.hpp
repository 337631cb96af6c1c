// Internal: which compute steps did no work. Every analysis that counts compute work asks here, so
// the phases, the summary and the tiles all leave out the same steps.
#pragma once

#include <norq_profile/clock.hpp>
#include <norq_profile/metadata_names.hpp>

#include "equals.hpp"

#include <algorithm>

namespace norq_profile::detail {

// The marker a repeated block leaves behind. Whatever its kind, it also hides the boundary that
// follows it from the compute before it.
inline bool is_repeat_marker(const CycleSample& sample) {
  return equals(sample.step.kernel, metadata_names::repeat_remainder_kernel);
}

inline bool is_inactive(const CycleSample& sample) {
  return std::any_of(sample.step.metadata.begin(), sample.step.metadata.end(), [](const ProfileMetadata& entry) {
    return equals(entry.name, metadata_names::active) && equals(entry.value, metadata_names::inactive_value);
  });
}

// A compute step that did no work.
inline bool is_marker(const CycleSample& sample) { return is_repeat_marker(sample) || is_inactive(sample); }

}  // namespace norq_profile::detail
