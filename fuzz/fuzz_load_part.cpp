// Any bytes given to the calibration part reader either give a part that writes back to an equal
// part and merges and finishes cleanly, or a ProfileFormatError. Nothing else may escape.
#include <norq_profile_io/calibration_part_file.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  norq_profile::CalibrationPart part;
  try {
    part = norq_profile::io::parse_calibration_part(bytes, "fuzz-part.json");
  } catch (const norq_profile::io::ProfileFormatError&) {
    return 0;
  }
  try {
    if (norq_profile::io::parse_calibration_part(norq_profile::io::calibration_part_to_json(part), "round-trip.json") !=
        part) {
      std::fputs("round trip changed the part\n", stderr);
      std::abort();
    }
  } catch (const norq_profile::io::ProfileFormatError& error) {
    std::fprintf(stderr, "round trip rejected: %s\n", error.what());
    std::abort();
  }
  // An accepted part merges with itself and finishes; only an empty one may refuse to finish.
  norq_profile::CalibrationPart doubled = part;
  norq_profile::merge_parts(doubled, part);
  try {
    const auto database = norq_profile::finish_calibration(doubled, "t", "b");
    if (database.measurements.size() != part.keys.size()) std::abort();
  } catch (const norq_profile::CalibrationError&) {
    if (part.profile_count != 0) std::abort();
  }
  return 0;
}
