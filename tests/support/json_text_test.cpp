/*
 * Checks append_json_string in its Plain and ForHtml modes. It does this first with exact expected
 * literals, then with a random round trip: each literal must be valid UTF-8, and it must read back
 * through the strict decode below to the text that append_utf8_replacing produces from the same
 * input. ForHtml output must also hold no markup characters and no line or paragraph separator.
 */
#include <norq_profile_support/json_text.hpp>
#include <norq_profile_support/utf8.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace {

using namespace norq_profile::support;
using namespace std::string_view_literals;

std::string json(std::string_view text, JsonText mode = JsonText::Plain) {
  std::string out;
  append_json_string(out, text, mode);
  return out;
}

void append_code_point(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A strict reader of the literals append_json_string writes (no surrogate pairs: it writes none).
std::string decode(std::string_view literal) {
  EXPECT_GE(literal.size(), 2u);
  EXPECT_EQ(literal.front(), '"');
  EXPECT_EQ(literal.back(), '"');
  std::string out;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    const char c = literal[i];
    // Any raw control byte or bare quote inside the literal means an escape was missed.
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == '"') << "unescaped at " << i;
    if (c != '\\') {
      out += c;
      continue;
    }
    const char e = literal[++i];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u':
        append_code_point(out, static_cast<std::uint32_t>(std::stoul(std::string(literal.substr(i + 1, 4)), nullptr, 16)));
        i += 4;
        break;
      default: ADD_FAILURE() << "bad escape " << e;
    }
  }
  return out;
}

TEST(JsonString, EscapesAndReplacesMalformedBytes) {
  EXPECT_EQ(json("plain"), "\"plain\"");
  EXPECT_EQ(json(""), "\"\"");
  EXPECT_EQ(json("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  EXPECT_EQ(json("\b\f\r\x1b\x7f"), "\"\\b\\f\\r\\u001b\\u007f\"");
  EXPECT_EQ(json("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(json("x\xFFy\xC3"), "\"x\xEF\xBF\xBDy\xEF\xBF\xBD\"");
  // A truncated sequence right before a quote becomes one replacement, followed by the escaped
  // quote.
  EXPECT_EQ(json("\xE2\x82\"", JsonText::Plain), "\"\xEF\xBF\xBD\\\"\"");
  EXPECT_EQ(json("nul\0byte"sv), "\"nul\\u0000byte\"");
  EXPECT_EQ(json("/"), "\"/\"");
}

TEST(JsonString, C1ControlsAreEscapedAndTheRestOfLatin1IsNot) {
  EXPECT_EQ(json("\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F"), "\"\\u0080\\u0085\\u009b\\u009f\"");
  EXPECT_EQ(json("\xC2\xA0\xC2\xA9"), "\"\xC2\xA0\xC2\xA9\"");
}

TEST(JsonString, ForHtmlEscapesMarkupAndLineSeparators) {
  EXPECT_EQ(json("</script><!-- & -->", JsonText::ForHtml), "\"\\u003c/script\\u003e\\u003c!-- \\u0026 --\\u003e\"");
  // In Plain mode markup passes through as is; only ForHtml escapes it.
  EXPECT_EQ(json("</script>"), "\"</script>\"");
  EXPECT_EQ(json("a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", JsonText::ForHtml), "\"a\\u2028b\\u2029c\"");
  EXPECT_EQ(json("a\xE2\x80\xA8" "b\xE2\x80\xA9" "c"), "\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\"");
  // Neighbours of the two separators must not be escaped.
  EXPECT_EQ(json("\xE2\x80\xA7\xE2\x80\xAA", JsonText::ForHtml), "\"\xE2\x80\xA7\xE2\x80\xAA\"");
}

TEST(JsonString, AppendsToWhatIsThere) {
  // The function appends to the string and never clears what is already there.
  std::string out = "[";
  append_json_string(out, "a");
  out += ',';
  append_json_string(out, "b", JsonText::ForHtml);
  EXPECT_EQ(out, "[\"a\",\"b\"");
}

TEST(JsonString, ReadsBackAsTheReplacedText) {
  // The fixed seed makes the 20000 random strings the same on every run.
  std::mt19937 random(11);
  const unsigned char alphabet[] = {'a', '"', '\\', '<', '>', '&', '\n', 0x00, 0x1F, 0x7F, 0x80, 0x85, 0xA0, 0xA8,
                                    0xBF, 0xC2, 0xC3, 0xE0, 0xE2, 0xED, 0xF0, 0xF4, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 20, ' ');
    for (char& c : text) c = static_cast<char>(alphabet[random() % std::size(alphabet)]);
    std::string expected;
    append_utf8_replacing(expected, text);
    for (const JsonText mode : {JsonText::Plain, JsonText::ForHtml}) {
      const std::string literal = json(text, mode);
      ASSERT_TRUE(is_valid_utf8(literal)) << testing::PrintToString(text);
      ASSERT_EQ(decode(literal), expected) << testing::PrintToString(text);
      if (mode == JsonText::ForHtml) {
        ASSERT_EQ(literal.find_first_of("<>&"), std::string::npos);
        ASSERT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
        ASSERT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
      }
    }
  }
}

}  // namespace
