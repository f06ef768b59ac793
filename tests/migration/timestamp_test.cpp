#include <gtest/gtest.h>

#include <sstream>

#include "src/migration/timestamp.hpp"

namespace ulvane::db_migration {
namespace {

TEST(NormalizeTimestamp, Forms) {
  struct Case {
    std::optional<std::string> input;
    std::optional<std::string> expected;
    bool warns;
  };
  const Case cases[] = {
      // RFC 3339 text stays as it is, whatever its offset.
      {"2024-01-15T10:30:00+08:00", "2024-01-15T10:30:00+08:00", false},
      {"2024-01-15T10:30:00Z", "2024-01-15T10:30:00Z", false},
      {"2024-01-15T10:30:00.123456789-05:30", "2024-01-15T10:30:00.123456789-05:30", false},
      {"2024-01-15 10:30:00+08:00", "2024-01-15 10:30:00+08:00", false},
      // With an offset: converted to UTC, across the date line too.
      {"2024-01-15 10:30:00+08", "2024-01-15T02:30:00+00:00", false},
      {"2024-01-15 10:30:00.5+08", "2024-01-15T02:30:00.500+00:00", false},
      {"2024-01-01 03:00:00+0530", "2023-12-31T21:30:00+00:00", false},
      {"2024-02-28 22:00:00-03", "2024-02-29T01:00:00+00:00", false},
      // Without an offset: taken as UTC; the fraction keeps 3, 6 or 9 digits, or none when zero.
      {"2024-01-15 10:30:00", "2024-01-15T10:30:00+00:00", false},
      {"2024-01-15 10:30:00.000", "2024-01-15T10:30:00+00:00", false},
      {"2024-01-15 10:30:00.12", "2024-01-15T10:30:00.120+00:00", false},
      {"2024-01-15 10:30:00.123456", "2024-01-15T10:30:00.123456+00:00", false},
      {"2024-01-15 10:30:00.1234567", "2024-01-15T10:30:00.123456700+00:00", false},
      // Anything else stays, with a warning.
      {"not a date", "not a date", true},
      {"2024-13-01 10:00:00", "2024-13-01 10:00:00", true},
      {"2024-02-30 10:00:00", "2024-02-30 10:00:00", true},
      {"2024-01-15 10:30:00+08:00:00", "2024-01-15 10:30:00+08:00:00", true},
      {"", "", true},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.value_or("<null>"));
    std::ostringstream warn;
    EXPECT_EQ(normalize_timestamp(c.input, warn), c.expected);
    if (c.warns) {
      EXPECT_EQ(warn.str(),
                "[db_migration] ⚠️  Could not normalize timestamp: " + *c.input + "\n");
    } else {
      EXPECT_EQ(warn.str(), "");
    }
  }
}

}  // namespace
}  // namespace ulvane::db_migration
