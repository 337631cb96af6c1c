// Whole-text comparison against a name whose length is known when compiling: the compiler turns it
// into a few word compares instead of a library call, and these run for every sample.
#pragma once

#include <cstring>
#include <string_view>

namespace norq_profile::detail {

inline bool equals(std::string_view text, std::string_view name) {
  return text.size() == name.size() && std::memcmp(text.data(), name.data(), name.size()) == 0;
}

}  // namespace norq_profile::detail
