// Calibration: cycles per kernel call, per kernel and metadata combination, over profiles of one build.
#pragma once

#include <norq_profile/clock.hpp>
#include <norq_profile/query.hpp>

#include <compare>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norq_profile {

// Ordered by kernel, then by the (name, value) pairs of the dimensions, a proper prefix first.
struct CalibrationKey {
  std::string kernel;
  Dimensions dimensions;

  friend bool operator==(const CalibrationKey&, const CalibrationKey&) = default;
  friend std::strong_ordering operator<=>(const CalibrationKey&, const CalibrationKey&) = default;
};

struct CalibrationMeasurement {
  CalibrationKey key;
  std::uint64_t samples = 0;
  std::uint32_t minimum_cycles = 0;
  std::uint32_t median_cycles = 0;
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;

  friend bool operator==(const CalibrationMeasurement&, const CalibrationMeasurement&) = default;
};

struct CalibrationDatabase {
  std::uint32_t schema_version = 1;
  std::string target;
  std::string build_id;
  std::uint64_t clock_hz = 0;
  std::vector<CalibrationMeasurement> measurements;  // ascending key order

  friend bool operator==(const CalibrationDatabase&, const CalibrationDatabase&) = default;
};

// what() is "at least one profile is required" or "profile clock frequencies differ".
class CalibrationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

CalibrationDatabase calibrate_profiles(std::span<const ProfileReport> reports,
                                       std::string_view target, std::string_view build_id);

// A calibration can also be built a profile at a time, in parts that merge: for any split of a
// list of profiles into parts, added and merged in any order, finish_calibration gives exactly
// what calibrate_profiles gives for the whole list. A part keeps each key's distinct
// cycles-per-call values with their counts, so it is far smaller than the samples it saw.

// One distinct cycles-per-call value of a key and how many calls took it.
struct CycleCount {
  std::uint32_t cycles = 0;
  std::uint64_t count = 0;

  friend bool operator==(const CycleCount&, const CycleCount&) = default;
};

struct CalibrationCounts {
  CalibrationKey key;
  std::vector<CycleCount> counts;  // ascending cycles, each count above 0

  friend bool operator==(const CalibrationCounts&, const CalibrationCounts&) = default;
};

struct CalibrationPart {
  std::uint64_t profile_count = 0;       // profiles added, over all merged parts
  std::uint64_t clock_hz = 0;            // theirs; unset while profile_count is 0
  std::vector<CalibrationCounts> keys;   // ascending key order

  friend bool operator==(const CalibrationPart&, const CalibrationPart&) = default;
};

// Adds one profile's calls. Throws CalibrationError "profile clock frequencies differ" (leaving
// `part` as it was) when its clock is not the one of the profiles already in `part`.
void add_profile(CalibrationPart& part, const ProfileReport& report);

// Adds everything `other` holds; the same clock check, the same message.
void merge_parts(CalibrationPart& part, const CalibrationPart& other);

// The database of every profile in `part`. Throws CalibrationError "at least one profile is
// required" when it holds none.
CalibrationDatabase finish_calibration(const CalibrationPart& part, std::string_view target,
                                       std::string_view build_id);

}  // namespace norq_profile
