// Any bytes given to the calibration database reader either give a database that keeps what the
// reader promises and writes back to the same bytes every time, or a ProfileFormatError. Nothing
// else may escape.
#include <norq_profile_io/calibration_database_file.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norq_profile;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CalibrationDatabase database;
  try {
    database = io::parse_calibration_database(bytes, "fuzz-database.json");
  } catch (const io::ProfileFormatError&) {
    return 0;
  }
  for (std::size_t i = 0; i < database.measurements.size(); ++i) {
    const CalibrationMeasurement& m = database.measurements[i];
    const bool ordered = i == 0 || database.measurements[i - 1].key < m.key;
    if (!ordered || m.samples == 0 || m.minimum_cycles > m.median_cycles || m.median_cycles > m.p95_cycles ||
        m.p95_cycles > m.maximum_cycles) {
      std::fprintf(stderr, "accepted a broken measurement %zu\n", i);
      std::abort();
    }
  }
  const std::string json = io::calibration_database_to_json(database);
  try {
    const CalibrationDatabase again = io::parse_calibration_database(json, "round-trip.json");
    if (again != database || io::calibration_database_to_json(again) != json) {
      std::fputs("round trip changed the database\n", stderr);
      std::abort();
    }
  } catch (const io::ProfileFormatError& error) {
    std::fprintf(stderr, "round trip rejected: %s\n", error.what());
    std::abort();
  }
  return 0;
}
