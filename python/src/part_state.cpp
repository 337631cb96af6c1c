// Pickle states of calibration parts: the documented part file format, so that Dask moves what
// `norq-profile calibrate --emit-part` writes and a state is checked as a part file is.
#include "bindings.hpp"

#include <norq_profile_io/calibration_part_file.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace norq_python {

using norq_profile::CalibrationCounts;
using norq_profile::CalibrationPart;

namespace {

CalibrationPart parsed(std::string_view state, std::string_view what) {
  try {
    return norq_profile::io::parse_calibration_part(state, what);
  } catch (const norq_profile::io::ProfileFormatError& error) {
    throw std::invalid_argument(error.what());
  }
}

}  // namespace

std::string part_state(const CalibrationPart& part) { return norq_profile::io::calibration_part_to_json(part); }

CalibrationPart part_from_state(std::string_view state) { return parsed(state, "CalibrationPart state"); }

// A key alone travels as a part of one key.
std::string counts_state(const CalibrationCounts& counts) {
  return norq_profile::io::calibration_part_to_json({.profile_count = 1, .clock_hz = 0, .keys = {counts}});
}

CalibrationCounts counts_from_state(std::string_view state) {
  CalibrationPart part = parsed(state, "CalibrationCounts state");
  if (part.keys.size() != 1) {
    throw std::invalid_argument("CalibrationCounts state: " + std::to_string(part.keys.size()) +
                                " keys (expected exactly one)");
  }
  return std::move(part.keys.front());
}

}  // namespace norq_python
