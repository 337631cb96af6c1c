// The sources' name for the public time-line rule.
#pragma once

#include <norq_profile/timeline.hpp>

namespace norq_profile::detail {

using norq_profile::make_timeline;
using norq_profile::Placement;
using norq_profile::Timeline;

}  // namespace norq_profile::detail
