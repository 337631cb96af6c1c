// Shared declarations of the extension's translation units.
#pragma once

#include <nanobind/nanobind.h>
#include <norq_profile/norq_profile.hpp>

#include <string>
#include <string_view>
#include <vector>

// Record lists are bound as types of their own, not copied to Python lists: profile lists stay
// editable in place, result lists stay cheap to hand around and carry to_pandas()/to_arrow().
NB_MAKE_OPAQUE(std::vector<norq_package::profile::TileProfile>)
NB_MAKE_OPAQUE(std::vector<norq_package::profile::CycleSample>)
NB_MAKE_OPAQUE(std::vector<norq_package::profile::ProfileMetadata>)
NB_MAKE_OPAQUE(std::vector<norq_package::profile::ProfileExchangeActivity>)
NB_MAKE_OPAQUE(std::vector<norq_profile::GroupSummary>)
NB_MAKE_OPAQUE(std::vector<norq_profile::SampleRecord>)
NB_MAKE_OPAQUE(std::vector<norq_profile::ExchangeBoundary>)
NB_MAKE_OPAQUE(std::vector<norq_profile::phases::KernelWork>)
NB_MAKE_OPAQUE(std::vector<norq_profile::phases::PhaseWork>)
NB_MAKE_OPAQUE(std::vector<norq_profile::CalibrationMeasurement>)
NB_MAKE_OPAQUE(std::vector<norq_profile::CycleCount>)
NB_MAKE_OPAQUE(std::vector<norq_profile::CalibrationCounts>)
NB_MAKE_OPAQUE(std::vector<norq_profile::KindShare>)
NB_MAKE_OPAQUE(std::vector<norq_profile::KernelShare>)
NB_MAKE_OPAQUE(std::vector<norq_profile::Finding>)
NB_MAKE_OPAQUE(std::vector<norq_profile::GroupChange>)
NB_MAKE_OPAQUE(std::vector<norq_profile::CalibrationChange>)
NB_MAKE_OPAQUE(std::vector<norq_profile::ShareChange>)
NB_MAKE_OPAQUE(std::vector<norq_profile::TileWork>)
NB_MAKE_OPAQUE(std::vector<norq_profile::PhaseBalance>)

namespace norq_python {

namespace nb = nanobind;

void bind_records(nb::module_& module);
void bind_results(nb::module_& module);
void bind_analyses(nb::module_& module);

// Every sample of a profile with a length on the time line, as the columns of a SampleRecord table.
nb::list profile_sample_columns(const norq_profile::ProfileReport& report, bool shared_clock, bool for_pandas);

// Pickle states of calibration parts, which Dask moves between processes: the part file format.
// Reading a state throws std::invalid_argument with the part reader's located message.
std::string part_state(const norq_profile::CalibrationPart& part);
norq_profile::CalibrationPart part_from_state(std::string_view state);
std::string counts_state(const norq_profile::CalibrationCounts& counts);
norq_profile::CalibrationCounts counts_from_state(std::string_view state);

// Calls norq_profile._tables.<function>(self, *args), where the frames are put together.
nb::object table_call(const char* function, nb::handle self, nb::tuple args = nb::tuple());

}  // namespace norq_python
