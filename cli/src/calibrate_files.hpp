// Calibration over many files, streamed: each worker loads one file at a time into a part of its
// own, and the parts are merged at the end, so memory holds about one profile per worker.
#pragma once

#include <norq_profile/calibration.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norq_cli {

struct CalibrationProgress {
  std::size_t files_done = 0;
  std::size_t file_count = 0;
  std::uint64_t samples = 0;  // read from profiles so far
  double seconds = 0.0;
};

// Profiles and part files in any mix; `jobs` workers (at least 1). The result is the same
// whatever the order, the number of jobs and the split into parts. Throws the first error met
// (by file order among the files read): a file that cannot be read names itself, and a clock
// mismatch names two files with their clocks. `progress` is called after each file, from one
// thread at a time.
norq_profile::CalibrationPart calibrate_files(const std::vector<std::string>& files, unsigned jobs,
                                              const std::function<void(const CalibrationProgress&)>& progress);

}  // namespace norq_cli
