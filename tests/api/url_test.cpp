/*
 * Checks three URL helpers against literal pairs of input and output: percent encoding, the
 * removal of trailing slashes, and the text made for an HTTP status.
 */
#include "src/api/url.hpp"

#include <gtest/gtest.h>

namespace ulvane::api {
namespace {

TEST(PercentEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a&b #1", "a%26b%20%231"},
      {"x=1+2%", "x%3D1%2B2%25"},
      {"a/b?c", "a%2Fb%3Fc"},
      {"\xC3\xA9", "%C3%A9"},                              // é
      {"\xE4\xB8\xAD\xE6\x96\x87", "%E4%B8%AD%E6%96%87"},  // 中文
      {"\xFF\x00", "%FF"},  // a stray byte is encoded like any other (the NUL ends the literal)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
  }
  // The explicit length carries the NUL past the point where a plain literal would end, so all
  // three bytes reach the encoder and the middle one comes out as %00.
  EXPECT_EQ(percent_encode(std::string_view("a\0b", 3)), "a%00b");
}

TEST(TrimTrailingSlashes, RemovesAllOfThem) {
  EXPECT_EQ(trim_trailing_slashes("http://localhost:3000"), "http://localhost:3000");
  EXPECT_EQ(trim_trailing_slashes("http://localhost:3000/"), "http://localhost:3000");
  EXPECT_EQ(trim_trailing_slashes("http://localhost:3000///"), "http://localhost:3000");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
}

TEST(StatusText, NumberAndReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(422), "422 Unprocessable Entity");
  // A number without a registered phrase still gives a text, with a placeholder after it.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace ulvane::api
