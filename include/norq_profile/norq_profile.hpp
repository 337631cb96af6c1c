// Everything norq-profile offers: profile records, clock and time line, queries, exchange, phases,
// calibration, the profile summary, the tiles, comparisons of two runs, and the names and field
// descriptions every front end shares.
#pragma once

#include <norq_package/profile.hpp>
#include <norq_profile/calibration.hpp>
#include <norq_profile/clock.hpp>
#include <norq_profile/diff.hpp>
#include <norq_profile/exchange.hpp>
#include <norq_profile/fields.hpp>
#include <norq_profile/metadata_names.hpp>
#include <norq_profile/names.hpp>
#include <norq_profile/phases.hpp>
#include <norq_profile/query.hpp>
#include <norq_profile/summary.hpp>
#include <norq_profile/tiles.hpp>
#include <norq_profile/timeline.hpp>
#include <norq_profile/window.hpp>
