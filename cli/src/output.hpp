// Where results go, and how loading shows its progress.
#pragma once

#include <norq_profile_support/output_file.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace norq_cli {

// Results are written whole or not at all (norq_profile_support/output_file.hpp): standard output
// for an empty path or "-", a device or FIFO in place, a file (or a link's target) replaced only
// once complete. A reader that went away is a BrokenPipe, which ends a command quietly.
using norq_profile::support::BrokenPipe;
using norq_profile::support::OutputError;
using norq_profile::support::write_output;

// What main returns: `status`, or 2 when what stdio still holds for standard output (help, version)
// cannot be written or standard output cannot be closed. A reader that went away is no error.
int close_standard_output(int status);

// Whether a table may be coloured: standard output is a terminal that `output` ("" or "-") writes
// to, and NO_COLOR is unset or empty.
bool colour_wanted(const std::string& output);

// Progress of loading one file, on standard error, only when that is a terminal and the file is
// large enough to keep someone waiting. The line is cleared when loading ends, also by an error.
class LoadProgress {
 public:
  explicit LoadProgress(std::string file);
  ~LoadProgress();
  LoadProgress(const LoadProgress&) = delete;
  LoadProgress& operator=(const LoadProgress&) = delete;

  // For the loader; empty when nothing is to be shown.
  std::function<void(std::uint64_t, std::uint64_t)> callback();

 private:
  std::string file_;
  bool terminal_ = false;
  int shown_ = -1;  // percentage on screen, -1 before the first
};

}  // namespace norq_cli
