// Where a reader hands what it reads, so that loading and converting share one reader per format.
#pragma once

#include <norq_package/profile.hpp>

#include <cstdint>

namespace norq_profile::io::detail {

// Every tile in file order, whole, then the header's fields once the document has ended (a JSON
// document may give clock_hz after its tiles).
class ProfileSink {
 public:
  virtual ~ProfileSink() = default;
  virtual void tile(norq_package::profile::TileProfile&& tile) = 0;
  virtual void finish(std::uint64_t clock_hz) = 0;
};

}  // namespace norq_profile::io::detail
