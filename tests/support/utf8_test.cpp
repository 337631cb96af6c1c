/*
 * Tests the UTF-8 helpers. It checks utf8_sequence_length against a table of cases and against
 * reference_length over every lead and second byte. It checks where invalid_utf8_at reports the
 * first bad byte, and how append_utf8_replacing turns each maximal invalid subpart into one
 * replacement sequence. A seeded random run checks that replacing always gives valid text and
 * leaves valid text unchanged.
 */
#include <norq_profile_support/utf8.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

using namespace norq_profile::support;
using namespace std::string_view_literals;

// Expected bytes for each replaced subpart; tests build their expected strings from it.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

// Starts from an empty string, so the result holds only what append_utf8_replacing wrote.
std::string replaced(std::string_view text) {
  std::string out;
  append_utf8_replacing(out, text);
  return out;
}

// A zero or negative count gives an empty string.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Straight from the definition: decode by bit pattern, then reject overlongs, surrogates and
// values above U+10FFFF.
std::size_t reference_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t length;
  std::uint32_t code;
  // Any byte below 0x80, NUL included, is a complete one-byte sequence.
  if (b(0) < 0x80) return 1;
  // The lead's high bits pick the length, and its low bits start the code point: 0xC3 gives length
  // 2 and code 0x03.
  if ((b(0) & 0xE0) == 0xC0) length = 2, code = b(0) & 0x1F;
  else if ((b(0) & 0xF0) == 0xE0) length = 3, code = b(0) & 0x0F;
  else if ((b(0) & 0xF8) == 0xF0) length = 4, code = b(0) & 0x07;
  else return 0;
  // A sequence cut short by the end of the view is invalid, not partial.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    // Each continuation adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
    code = code << 6 | (b(i) & 0x3F);
  }
  // The smallest code point each length may encode, indexed by length. C0 AF decodes to 0x2F,
  // below 0x80, so it is rejected as overlong.
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

TEST(Utf8, SequenceLengths) {
  const struct {
    std::string_view bytes;
    std::size_t length;
  } cases[] = {
      {"", 0},
      {"a", 1},
      {"\0"sv, 1},
      {"\xC3\xA9", 2},          // é
      {"\xE2\x82\xAC", 3},      // €
      {"\xF0\x9F\x98\x80", 4},  // emoji
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\xEF\xBF\xBF", 3},      // U+FFFF
      {"\xC3", 0},              // cut short
      {"\xE2\x82", 0},          // cut short
      {"\x80", 0},              // stray continuation
      {"\xC0\xAF", 0},          // overlong '/'
      {"\xC1\xBF", 0},          // overlong
      {"\xE0\x80\xAF", 0},      // overlong
      {"\xF0\x8F\xBF\xBF", 0},  // overlong
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xED\xBF\xBF", 0},      // surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\xC3\xA9tail", 2},
  };
  // PrintToString shows the failing bytes, escaped.
  for (const auto& c : cases) EXPECT_EQ(utf8_sequence_length(c.bytes), c.length) << testing::PrintToString(c.bytes);
}

TEST(Utf8, SequenceLengthAgreesWithTheDefinition) {
  // Tail bytes sit at and around the continuation range 0x80 to 0xBF, plus ASCII and lead bytes
  // outside it.
  const unsigned char tails[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xFF};
  for (int lead = 0; lead < 256; ++lead) {
    for (int second = 0; second < 256; ++second) {
      for (const unsigned char third : tails) {
        for (const unsigned char fourth : tails) {
          const char bytes[] = {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                                static_cast<char>(fourth)};
          // Every prefix length is tried, so sequences cut short are compared too.
          for (std::size_t size = 1; size <= 4; ++size) {
            const std::string_view text(bytes, size);
            // ASSERT stops the test at the first mismatch, which keeps about 44 million checks
            // from reporting a flood of failures.
            ASSERT_EQ(utf8_sequence_length(text), reference_length(text)) << testing::PrintToString(text);
          }
        }
      }
    }
  }
}

TEST(Utf8, InvalidAt) {
  EXPECT_EQ(invalid_utf8_at(""), std::string_view::npos);
  EXPECT_EQ(invalid_utf8_at("plain ascii text, longer than eight bytes"), std::string_view::npos);
  EXPECT_EQ(invalid_utf8_at("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), std::string_view::npos);
  // The position reported is the truncated sequence's lead byte, not the end of the text.
  EXPECT_EQ(invalid_utf8_at("ab\xC3"), 2u);
  EXPECT_EQ(invalid_utf8_at("\xFF"), 0u);
  EXPECT_EQ(invalid_utf8_at("\xC3\xA9\xED\xA0\x80"), 2u);
  EXPECT_EQ(invalid_utf8_at(repeat("abcdefgh", 5) + "\x80"), 40u);
  // Seven two-byte sequences fill 14 bytes and 'x' takes index 14, so the bad C0 is at 15.
  EXPECT_EQ(invalid_utf8_at(repeat("\xC3\xA9", 7) + "x\xC0\xAF"), 15u);
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("caf\xC3"));
  EXPECT_TRUE(is_valid_utf8("nul\0byte"sv));
}

TEST(Utf8, ReplacesMaximalSubparts) {
  EXPECT_EQ(replaced(""), "");
  EXPECT_EQ(replaced("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(replaced("a\xFF" "b"), std::string("a") + std::string(fffd) + "b");
  // A lead byte and the continuations that could still have completed it: one U+FFFD.
  EXPECT_EQ(replaced("\xE2\x82" "A"), std::string(fffd) + "A");
  EXPECT_EQ(replaced("\xF0\x9F\x98"), fffd);
  EXPECT_EQ(replaced("\xF0\x9F\x98" "\xF0\x9F\x98\x80"), std::string(fffd) + "\xF0\x9F\x98\x80");
  // Bytes that can start nothing, or a second byte out of range: one U+FFFD each.
  EXPECT_EQ(replaced("\xC0\xAF"), repeat(fffd, 2));
  // A0 is out of range after ED, so all three bytes are replaced one by one.
  EXPECT_EQ(replaced("\xED\xA0\x80"), repeat(fffd, 3));
  EXPECT_EQ(replaced("\xF4\x90\x80\x80"), repeat(fffd, 4));
  EXPECT_EQ(replaced("\x80\x80"), repeat(fffd, 2));
  // The example of the Unicode Standard, table 3-8.
  EXPECT_EQ(replaced("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
            std::string("a") + repeat(fffd, 3) + "b" + std::string(fffd) + "c" + repeat(fffd, 2) + "d");
}

TEST(Utf8, ReplacingAlwaysGivesValidTextAndKeepsValidText) {
  // The fixed seed makes any failing input reproducible.
  std::mt19937 random(7);
  const unsigned char alphabet[] = {'a', 0x00, 0x7F, 0x80, 0x8F, 0x90, 0xA0, 0xBF, 0xC0, 0xC2,
                                    0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = static_cast<char>(alphabet[random() % std::size(alphabet)]);
    const std::string out = replaced(text);
    ASSERT_TRUE(is_valid_utf8(out)) << testing::PrintToString(text);
    // Invalid input must always come out changed.
    if (is_valid_utf8(text)) ASSERT_EQ(out, text);
    else ASSERT_NE(out, text);
    // Appends, never replaces what is there.
    std::string appended = "prefix";
    // Checks that existing content is kept and the output only appended after it.
    append_utf8_replacing(appended, text);
    ASSERT_EQ(appended, "prefix" + out);
  }
}

}  // namespace
