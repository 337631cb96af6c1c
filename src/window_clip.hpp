// The sources' name for the public window rule.
#pragma once

#include <norq_profile/window.hpp>

namespace norq_profile::detail {

using WindowClip = norq_profile::ResolvedWindow;

}  // namespace norq_profile::detail
