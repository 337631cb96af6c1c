// Any bytes given as a binary profile either give a profile or a ProfileFormatError: damaged
// frames, sizes, indices, counts or texts must never crash, over-read or exhaust memory. The magic
// is put in front of every input, so that each one reaches the binary reader; the seeds in
// fuzz/corpus/fuzz_load_binary are .norq files without their first 8 bytes.
#include <norq_profile_io/profile_file.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes("\x89NQP\r\n\x1a\n", 8);
  bytes.append(reinterpret_cast<const char*>(data), size);
  try {
    (void)norq_profile::io::parse_profile_bytes(bytes, "fuzz.norq");
  } catch (const norq_profile::io::ProfileFormatError&) {
  }
  return 0;
}
