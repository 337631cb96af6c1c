// Metadata names and texts that mean something to the analyses; everything else is free-form.
#pragma once

#include <string_view>

namespace norq_profile::metadata_names {

// Useful work of a step, and the work the hardware did for it (group statistics).
inline constexpr std::string_view useful_cycles = "usefulCycles";
inline constexpr std::string_view physical_work_cycles = "physicalWorkCycles";

// A synchronization with reason=ExchangeBarrier closes an exchange like an exchange step.
inline constexpr std::string_view reason = "reason";
inline constexpr std::string_view exchange_barrier = "ExchangeBarrier";

// A compute step with active=false did no work.
inline constexpr std::string_view active = "active";
inline constexpr std::string_view inactive_value = "false";

// Calls folded into one step (calibration divides by them).
inline constexpr std::string_view invocations = "invocations";
inline constexpr std::string_view uniform_invocations = "uniformInvocations";

// Measurement notes, never part of a calibration key.
inline constexpr std::string_view value = "value";
inline constexpr std::string_view work_estimate_basis = "workEstimateBasis";
inline constexpr std::string_view uniform_true = "true";

// The kernel text of the marker a repeated block leaves behind: no work, and it hides the
// boundary before it.
inline constexpr std::string_view repeat_remainder_kernel = "repeat-remainder";

}  // namespace norq_profile::metadata_names
