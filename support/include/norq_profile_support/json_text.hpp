// JSON string literals, the same everywhere a tool writes JSON.
#pragma once

#include <string>
#include <string_view>

namespace norq_profile::support {

// Plain: JSON text for files and standard output.
// ForHtml: also safe inside an HTML <script> element: '<', '>' and '&' become \u003c, \u003e and
// \u0026 (so no "</script>" or "<!--" can appear), and U+2028 / U+2029 become \u2028 / \u2029.
enum class JsonText { Plain, ForHtml };

// Appends a JSON string literal, quotes included: '"' and '\' escaped; \b \f \n \r \t for those
// controls; every other control character (U+0000..U+001F, U+007F and the C1 controls
// U+0080..U+009F) as \u00XX with lower-case hex digits; malformed UTF-8 replaced by U+FFFD under
// the rule of append_utf8_replacing. Everything else is copied as UTF-8. The result is valid JSON
// (RFC 8259) and valid UTF-8 whatever the input bytes.
void append_json_string(std::string& out, std::string_view text, JsonText mode = JsonText::Plain);

}  // namespace norq_profile::support
