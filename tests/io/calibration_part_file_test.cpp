/*
 * Tests the calibration part reader and writer. A sample part must survive write and read
 * unchanged, and its written text must be stable. Malformed documents must fail with a
 * ProfileFormatError whose text is compared whole. Saved files must be recognised as parts but not
 * profiles.
 */
#include <norq_profile_io/calibration_part_file.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace norq_profile;

// Each counts entry pairs a cycle value with how often it occurred, as the zero_count and
// wide_cycles cases show. Cycle values ascend within a key, and keys ascend by kernel, then
// dimensions. 4'294'967'295 is the largest cycle value accepted, and a dimension value with quotes
// exercises escaping.
CalibrationPart sample_part() {
  return {.profile_count = 3,
          .clock_hz = 1'850'000'000,
          .keys = {{.key = {.kernel = "add", .dimensions = {}}, .counts = {{219, 1}, {222, 2}}},
                   {.key = {.kernel = "gemm", .dimensions = {{"shape", "8x8"}, {"type", "f16 \"quoted\""}}},
                    .counts = {{4'294'967'295u, 7}}}}};
}

TEST(CalibrationPartFile, RoundTripsExactly) {
  const CalibrationPart part = sample_part();
  const std::string json = io::calibration_part_to_json(part);
  EXPECT_EQ(io::parse_calibration_part(json, "part.json"), part);
  EXPECT_EQ(io::calibration_part_to_json(io::parse_calibration_part(json, "part.json")), json);
  // A default-constructed part must also round trip, covering a part with no keys.
  const CalibrationPart empty;
  EXPECT_EQ(io::parse_calibration_part(io::calibration_part_to_json(empty), "empty.json"), empty);
}

// One rejected document: name becomes the test's suffix, json is the input, and message is the
// exact error text.
struct BadPart {
  const char* name;
  std::string json;
  std::string message;
};

class CalibrationPartErrors : public testing::TestWithParam<BadPart> {};

// Parsing successfully fails the case; only ProfileFormatError is caught, and its text must match
// exactly.
TEST_P(CalibrationPartErrors, AreLocated) {
  try {
    io::parse_calibration_part(GetParam().json, "part.json");
    FAIL() << "accepted";
  } catch (const io::ProfileFormatError& error) {
    EXPECT_EQ(error.what(), GetParam().message);
  }
}

// head is 85 characters, ending just before keys; for example "extra" after head plus an empty
// keys array starts at column 98.
const std::string head = R"({"format": "norq-calibration-part", "version": 1, "clock_hz": 5, "profile_count": 1, )";

// Counts must be at least 1 and strictly ascending in cycles, so an equal pair is refused like a
// descending one. A part with profile_count 0 may not hold any keys. The lambda turns each name
// into the test name.
INSTANTIATE_TEST_SUITE_P(
    Documents, CalibrationPartErrors,
    testing::Values(
        BadPart{"empty", "", "part.json:1:1: the file is empty (expected a calibration part)"},
        BadPart{"truncated", head + R"("keys": [)",
                "part.json:1:95: unexpected end of file (expected the rest of the document; is the file truncated?)"},
        BadPart{"trailing", head + R"("keys": []} x)", "part.json:1:98: expected the end of the document after its object"},
        BadPart{"version", R"({"format": "norq-calibration-part", "version": 2})",
                "part.json:1:48: version: version 2 is not supported (expected 1)"},
        BadPart{"profile", R"({"format": "norq-profile", "version": 1})",
                "part.json:1:12: format: expected \"norq-calibration-part\" (is this a calibration part?)"},
        BadPart{"unknown_field", head + R"("keys": [], "extra": 1})",
                "part.json:1:98: extra: unknown field \"extra\" (expected format, version, clock_hz, profile_count or keys)"},
        BadPart{"missing_field", R"({"format": "norq-calibration-part", "version": 1, "keys": []})",
                "part.json:1:62: missing field \"clock_hz\""},
        BadPart{"zero_count", head + R"("keys": [{"kernel": "k", "dimensions": {}, "counts": [[3, 0]]}]})",
                "part.json:1:140: keys[0].counts[0]: a count of 0 (expected at least 1)"},
        BadPart{"unordered_counts",
                head + R"("keys": [{"kernel": "k", "dimensions": {}, "counts": [[3, 1], [3, 1]]}]})",
                "part.json:1:148: keys[0].counts[1]: cycles out of order or repeated (expected ascending values)"},
        BadPart{"unordered_keys",
                head + R"("keys": [{"kernel": "k", "dimensions": {}, "counts": [[3, 1]]}, )" +
                    R"({"kernel": "a", "dimensions": {}, "counts": [[3, 1]]}]})",
                "part.json:1:150: keys[1]: keys out of order or repeated (expected ascending kernel, then dimensions)"},
        BadPart{"wide_cycles", head + R"("keys": [{"kernel": "k", "dimensions": {}, "counts": [[4294967296, 1]]}]})",
                "part.json:1:140: keys[0].counts[0]: cycles above 4294967295"},
        BadPart{"text_number", head + R"("keys": [{"kernel": 7, "dimensions": {}, "counts": [[3, 1]]}]})",
                "part.json:1:106: keys[0].kernel: expected a string"},
        BadPart{"keys_without_profiles",
                R"({"format": "norq-calibration-part", "version": 1, "clock_hz": 5, "profile_count": 0, )"
                R"("keys": [{"kernel": "k", "dimensions": {}, "counts": [[3, 1]]}]})",
                "part.json:1:83: profile_count: 0 profiles cannot have measured keys"}),
    [](const testing::TestParamInfo<BadPart>& info) { return std::string(info.param.name); });

// A saved part must load back equal. A profile file is refused by its format, a missing file
// answers false, and loading that missing file throws ProfileFormatError.
TEST(CalibrationPartFile, FilesAreToldFromProfilesAndSavedWhole) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("norq-part-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const CalibrationPart part = sample_part();
  io::save_calibration_part(part, dir / "part.json");
  EXPECT_TRUE(io::is_calibration_part_file(dir / "part.json"));
  EXPECT_EQ(io::load_calibration_part(dir / "part.json"), part);
  std::ofstream(dir / "profile.json") << R"({"format": "norq-profile", "version": 1})";
  EXPECT_FALSE(io::is_calibration_part_file(dir / "profile.json"));
  EXPECT_FALSE(io::is_calibration_part_file(dir / "missing.json"));
  EXPECT_THROW(io::load_calibration_part(dir / "missing.json"), io::ProfileFormatError);
  std::filesystem::remove_all(dir);
}

}  // namespace
