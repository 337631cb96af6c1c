#include "text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace norq_profile::report::detail;
using namespace std::string_view_literals;

std::string html(std::string_view text) {
  std::string out;
  append_html(out, text);
  return out;
}

TEST(Html, EscapesMarkupAndQuotes) {
  EXPECT_EQ(html("<script>alert('x')</script> & \"q\""),
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;");
  EXPECT_EQ(html("line\nbreak"), "line\nbreak");
  EXPECT_EQ(html("bad\xFE"), "bad\xEF\xBF\xBD");
  // The tools' rule for bad bytes (one U+FFFD per maximal subpart), also next to an escape.
  EXPECT_EQ(html("\xE2\x82<\xC0\xAF\x01"), "\xEF\xBF\xBD&lt;\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Numbers, GroupedAndCompact) {
  EXPECT_EQ(grouped(0), "0");
  EXPECT_EQ(grouped(999), "999");
  EXPECT_EQ(grouped(1000), "1,000");
  EXPECT_EQ(grouped(1234567), "1,234,567");
  EXPECT_EQ(grouped(18446744073709551615ull), "18,446,744,073,709,551,615");
  EXPECT_EQ(compact(0), "0");
  EXPECT_EQ(compact(950), "950");
  EXPECT_EQ(compact(12.5), "12.5");
  EXPECT_EQ(compact(1234), "1.23k");
  EXPECT_EQ(compact(999'600), "1.00M");
  EXPECT_EQ(compact(45'600'000), "45.6M");
  EXPECT_EQ(compact(3.2e9), "3.20G");
}

// What atob() reads back in the page: every padding length, and bytes that are not text.
TEST(Base64, PadsAndEncodesEveryByte) {
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string_view text;
  } cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b'}, "Zm9vYg=="},
      {{0x00, 0xFF, 0xFE, 0x3E, 0x3F}, "AP/+Pj8="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text) << text;
}

}  // namespace
