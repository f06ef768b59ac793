#include "base/unicode_text.hpp"

#include <gtest/gtest.h>

TEST(UnicodeText, LowerAndTrim) {
  EXPECT_EQ(base::to_lower_unicode("ÄÖÜ Straße İ"), "äöü straße i̇");
  EXPECT_EQ(base::to_lower_unicode("MiXeD 123"), "mixed 123");
  EXPECT_EQ(base::trim_unicode_whitespace("\u00a0\t x y \n\u2003"), "x y");
  EXPECT_EQ(base::trim_unicode_whitespace(" \t\r\n"), "");
  // Invalid bytes are kept as text, never taken for white space.
  EXPECT_EQ(base::trim_unicode_whitespace(" \xff x\xc3 "), "\xff x\xc3");
}
