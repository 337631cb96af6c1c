// HTML escaping and number formatting for the HTML report and the trace export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norq_profile::report::detail {

// Text safe inside HTML elements and quoted attributes; malformed UTF-8 becomes U+FFFD by the
// tools' one rule (norq_profile_support/utf8.hpp). JSON strings: norq_profile_support/json_text.hpp.
void append_html(std::string& out, std::string_view text);

// 1234567 -> "1,234,567".
std::string grouped(std::uint64_t value);

// 1234567 -> "1.23M": three significant digits for axis labels and bar captions.
std::string compact(double value);

// Standard base64 with padding, as the page's script reads it back with atob(): bytes in a page
// that needs no escaping and costs a third more than the bytes themselves.
std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace norq_profile::report::detail
