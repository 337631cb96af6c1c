// Calibration databases as "norq-calibration-database" JSON documents (docs/cli.md, `calibrate`):
// what `calibrate` writes, read back to compare two builds' costs.
#pragma once

#include <norq_profile/calibration.hpp>
#include <norq_profile_io/profile_file.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace norq_profile::io {

// The JSON text `calibrate --format json` writes. Texts that are not valid UTF-8 get U+FFFD in
// place of their bad bytes, as in every JSON output; every other database reads back equal.
std::string calibration_database_to_json(const CalibrationDatabase& database);

// Parses a database document; `file_name` names it in errors. Throws ProfileFormatError, located
// like the profile loader's errors ("db.json:9:24: measurements[0].samples: ..."). Refuses what
// no calibration gives: measurements out of key order or repeated, 0 samples, and cycles that
// break minimum <= median <= p95 <= maximum.
CalibrationDatabase parse_calibration_database(std::string_view json, std::string_view file_name);

// Reads and parses a database file; an unreadable file is a ProfileFormatError naming it.
CalibrationDatabase load_calibration_database(const std::filesystem::path& path);

// Written whole or not at all (a temporary beside the file, renamed over it); "-" is standard
// output. Throws support's OutputError (a std::runtime_error) naming the file.
void save_calibration_database(const CalibrationDatabase& database, const std::filesystem::path& path);

// Whether a file starts as a database document does ({"format": "norq-calibration-database");
// false for profiles, parts, compressed files and anything unreadable.
bool is_calibration_database_file(const std::filesystem::path& path);

}  // namespace norq_profile::io
