/*
 * Checks how timestamps are written, read and converted. Civil dates built with the at helper
 * serve as expected values, so the tests lean on from_civil, which is itself checked against known
 * texts around the epoch and leap days. The parsing tables pair each text with a UTC time or with
 * no value, and the same reader functions are used to confirm that written text comes back
 * unchanged.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

// Short form of from_civil for the tables below; the fields are taken as UTC.
Timestamp at(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
             std::uint32_t ns = 0) {
  return Timestamp::from_civil(y, mo, d, h, mi, s, ns);
}

TEST(Time, WritesTheFewestFractionDigitsThatHoldTheValue) {
  struct Case {
    std::uint32_t nanos;
    const char* offset_form;
    const char* z_form;
  };
  // Half a second is written as .500, not .5, because fractions grow in steps of three digits:
  // 1'000 nanoseconds need six and a single nanosecond needs nine.
  const Case cases[] = {
      {0, "2025-03-04T05:06:07+00:00", "2025-03-04T05:06:07Z"},
      {250'000'000, "2025-03-04T05:06:07.250+00:00", "2025-03-04T05:06:07.250Z"},
      {500'000'000, "2025-03-04T05:06:07.500+00:00", "2025-03-04T05:06:07.500Z"},
      {1'000, "2025-03-04T05:06:07.000001+00:00", "2025-03-04T05:06:07.000001Z"},
      {123'456'000, "2025-03-04T05:06:07.123456+00:00", "2025-03-04T05:06:07.123456Z"},
      {1, "2025-03-04T05:06:07.000000001+00:00", "2025-03-04T05:06:07.000000001Z"},
      {123'456'789, "2025-03-04T05:06:07.123456789+00:00", "2025-03-04T05:06:07.123456789Z"},
  };
  for (const auto& c : cases) {
    Timestamp t = at(2025, 3, 4, 5, 6, 7, c.nanos);
    EXPECT_EQ(to_rfc3339(t), c.offset_form);
    EXPECT_EQ(to_rfc3339_z(t), c.z_form);
    // What we write, we read back unchanged.
    EXPECT_EQ(parse_rfc3339(c.offset_form), t);
    // Comparing the optional with a plain timestamp also fails when nothing was parsed.
    EXPECT_EQ(parse_rfc3339(c.z_form), t);
  }
}

TEST(Time, CivilConversionAcrossEpochAndLeapDays) {
  EXPECT_EQ(to_rfc3339_z(Timestamp{0, 0}), "1970-01-01T00:00:00Z");
  // One second before the epoch must fall on the previous day, which plain division rounding
  // toward zero would miss.
  EXPECT_EQ(to_rfc3339_z(Timestamp{-1, 0}), "1969-12-31T23:59:59Z");
  EXPECT_EQ(to_rfc3339_z(at(2024, 2, 29, 23, 59, 59)), "2024-02-29T23:59:59Z");
  // 2000 is divisible by 400 and so has a leap day, unlike other century years such as 1900.
  EXPECT_EQ(to_rfc3339_z(at(2000, 3, 1, 0, 0, 0)), "2000-03-01T00:00:00Z");
  EXPECT_EQ(to_rfc3339_z(at(9999, 12, 31, 23, 59, 59)), "9999-12-31T23:59:59Z");
  EXPECT_EQ(to_rfc3339_z(at(1, 1, 1, 0, 0, 0)), "0001-01-01T00:00:00Z");
}

TEST(Time, CellTimeReaderTriesTheThreeFormsInOrder) {
  struct Case {
    const char* text;
    // No value means that the text must be refused by all the forms.
    std::optional<Timestamp> expected;
  };
  const Case cases[] = {
      // RFC 3339, any offset, converted to UTC
      {"2024-05-01T10:00:00+02:00", at(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01T10:00:00Z", at(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01t10:00:00z", at(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T10:00:00-05:30", at(2024, 5, 1, 15, 30, 0)},
      {"2024-05-01T00:30:00+01:00", at(2024, 4, 30, 23, 30, 0)},
      {"2024-05-01T10:00:00.5+00:00", at(2024, 5, 1, 10, 0, 0, 500'000'000)},
      {"2024-05-01T10:00:00.1234567891+00:00", at(2024, 5, 1, 10, 0, 0, 123'456'789)},
      // space-separated with an offset whose minutes may be left out
      {"2024-05-01 10:00:00+08", at(2024, 5, 1, 2, 0, 0)},
      {"2024-05-01 10:00:00+0800", at(2024, 5, 1, 2, 0, 0)},
      {"2024-05-01 10:00:00+08:00", at(2024, 5, 1, 2, 0, 0)},
      {"2024-05-01 10:00:00.25-01", at(2024, 5, 1, 11, 0, 0, 250'000'000)},
      // space-separated without offset: UTC
      {"2024-05-01 10:00:00", at(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01 10:00:00.123456789", at(2024, 5, 1, 10, 0, 0, 123'456'789)},
      // nothing fits
      {"2024-05-01T10:00:00", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-02-30 10:00:00", std::nullopt},
      {"2023-02-29T10:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T10:60:00Z", std::nullopt},
      {"2024-13-01T10:00:00Z", std::nullopt},
      {"2024-05-01T10:00:00.Z", std::nullopt},
      {"2024-05-01T10:00:00+0200", std::nullopt},
      {"2024-05-01 10:00:00 ", std::nullopt},
      {"2024-05-01T10:00:00+02:00x", std::nullopt},
      // only years 1..9999 in UTC: anything else would be written as a text no reader takes
      {"0001-01-01T00:00:00Z", at(1, 1, 1, 0, 0, 0)},
      {"9999-12-31T23:59:59Z", at(9999, 12, 31, 23, 59, 59)},
      {"0001-01-01T00:30:00+01:00", std::nullopt},
      {"0000-06-01T00:00:00Z", std::nullopt},
      {"0001-01-01 00:00:00+01", std::nullopt},
      {"9999-12-31T23:30:00-01:00", std::nullopt},
  };
  for (const auto& c : cases) {
    // An offset is subtracted to reach UTC: 10:00 at -05:30 becomes 15:30, and 00:30 at +01:00
    // falls on the day before. The year limits apply after that step, so a local time in year 1
    // can still be refused.
    EXPECT_EQ(parse_cell_time(c.text), c.expected) << c.text;
  }
}

TEST(Time, Rfc3339ReaderRefusesTheSpaceSeparatedOffsetForms) {
  // The space itself is not the reason for refusal: the first text lacks the offset's minutes, the
  // second the whole offset.
  EXPECT_EQ(parse_rfc3339("2024-05-01 10:00:00+08"), std::nullopt);
  EXPECT_EQ(parse_rfc3339("2024-05-01 10:00:00"), std::nullopt);
  EXPECT_EQ(parse_rfc3339("2024-05-01T10:00:00+02:00"), at(2024, 5, 1, 8, 0, 0));
}

TEST(Time, ChronoConversionRoundTrips) {
  Timestamp t = at(2024, 5, 1, 10, 0, 0, 42);
  EXPECT_EQ(Timestamp::from_sys(t.to_sys()), t);
  // Nanoseconds count forward from the second even before the epoch, so this is -4.000000001 s.
  // Splitting it again gives -4 and a remainder of -1, which must be carried back to -5 and
  // 999'999'999.
  Timestamp before_epoch{-5, 999'999'999};
  EXPECT_EQ(Timestamp::from_sys(before_epoch.to_sys()), before_epoch);
  Timestamp now = Timestamp::now();
  // Only a lower bound can be tested, and it relies on the machine's clock being set.
  EXPECT_GT(now, at(2024, 1, 1, 0, 0, 0));
}

}  // namespace
}  // namespace base
