// Calibration parts as "norq-calibration-part" JSON documents (docs/calibration-part-format.md):
// made on one machine, merged on another, later.
#pragma once

#include <norq_profile/calibration.hpp>
#include <norq_profile_io/profile_file.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace norq_profile::io {

// Deterministic JSON text of a part. Throws std::invalid_argument for a text that is not valid
// UTF-8, since such a file could not be read back.
std::string calibration_part_to_json(const CalibrationPart& part);

// Parses a part document; `file_name` names it in errors. Throws ProfileFormatError, located like
// the profile loader's errors ("part.json:4:17: keys[2].counts[0]: expected ...").
CalibrationPart parse_calibration_part(std::string_view json, std::string_view file_name);

// Reads and parses a part file; an unreadable file is a ProfileFormatError naming it.
CalibrationPart load_calibration_part(const std::filesystem::path& path);

// Written whole or not at all (a temporary beside the file, renamed over it); "-" is standard
// output. Throws support's OutputError (a std::runtime_error) naming the file.
void save_calibration_part(const CalibrationPart& part, const std::filesystem::path& path);

// Whether a file starts as a part document does ({"format": "norq-calibration-part"); false for
// profiles, compressed files and anything unreadable, which the profile loader then explains.
bool is_calibration_part_file(const std::filesystem::path& path);

}  // namespace norq_profile::io
