/*
 * Checks a result type that holds a value or an error text, using two small digit parsers as
 * callers. An error made in parse_digit travels up through sum_digits, and context is put in front
 * of it.
 */
#include "base/result.hpp"

#include <memory>

#include <gtest/gtest.h>

namespace base {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail("not a digit: '{}'", c);
  return c - '0';
}

Result<int> sum_digits(std::string_view text) {
  int sum = 0;
  for (char c : text) {
    auto digit = parse_digit(c);
    // Returns the error to the caller at once, so *digit is read only on success: "1x3" stops at
    // 'x'.
    ULV_TRY(digit);
    sum += *digit;
  }
  return sum;
}

TEST(Result, CarriesValueOrErrorWithContext) {
  auto good = sum_digits("123");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 6);

  auto bad = sum_digits("1x3").with_context("reading the count");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "reading the count: not a digit: 'x'");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, HoldsMoveOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  // A unique_ptr cannot be copied, so the value has to be moved out of the result.
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);

  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> failed = fail("disk full");
  EXPECT_EQ(std::move(failed).with_context("saving").error(), "saving: disk full");
}

}  // namespace
}  // namespace base
