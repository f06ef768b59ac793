/*
 * Checks reading, writing, generating and hashing of UUIDs. Different spellings are parsed and
 * must all print as one canonical text, while near misses must give no value. Generated ids are
 * checked through their text form. The last test measures how evenly the hash spreads ids that
 * differ in few bits, by counting the distinct buckets they reach.
 */
#include "base/uuid.hpp"

#include <functional>
#include <set>
#include <unordered_set>

#include <gtest/gtest.h>

namespace base {
namespace {

// The form to_string writes: lower case with hyphens. The hash test uses it as well.
constexpr const char* kCanonical = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(Uuid, AcceptedTextFormsGiveTheSameValue) {
  const char* forms[] = {
      "0f8fad5b-d9cb-469f-a165-70867728950e",
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "0f8fad5bd9cb469fa16570867728950e",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
      "URN:UUID:0F8FAD5B-d9cb-469f-a165-70867728950e",
  };
  for (const char* form : forms) {
    auto id = Uuid::parse(form);
    // Stops the test here on failure, since id is dereferenced next.
    ASSERT_TRUE(id.has_value()) << form;
    EXPECT_EQ(id->to_string(), kCanonical) << form;
  }
}

TEST(Uuid, MalformedTextIsRefused) {
  const char* bad[] = {
      "",
      "12345",
      "0f8fad5b-d9cb-469f-a165-70867728950",    // one digit short
      "0f8fad5b-d9cb-469f-a165-70867728950e0",  // one digit long
      "0f8fad5bd9cb-469f-a165-70867728950e-",   // hyphens misplaced
      "0f8fad5g-d9cb-469f-a165-70867728950e",   // not hex
      "{0f8fad5b-d9cb-469f-a165-70867728950e",  // unbalanced brace
      "(0f8fad5b-d9cb-469f-a165-70867728950e)",
      "uuid:urn:0f8fad5b-d9cb-469f-a165-70867728950e",
      "{0f8fad5bd9cb469fa16570867728950e}",  // braces need hyphens
      " 0f8fad5b-d9cb-469f-a165-70867728950e",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
  }
  auto r = parse_uuid("nope");
  ASSERT_FALSE(r.ok());
  // The error quotes the refused text, so a caller can tell which id was bad.
  EXPECT_NE(r.error().find("nope"), std::string::npos);
}

TEST(Uuid, GeneratesDistinctVersion4Values) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Uuid id = Uuid::generate_v4();
    std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    // Hyphens stand at 8, 13, 18 and 23, so indexes 14 and 19 are the first digits of the third
    // and fourth groups. The variant's top two bits are 10, which leaves 8, 9, a or b for that
    // digit.
    EXPECT_EQ(text[14], '4');                                          // version
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);  // RFC 4122 variant
    EXPECT_EQ(Uuid::parse(text), id);
    seen.insert(text);
  }
  // A version 4 id has 122 random bits, so a repeat among 200 points to a broken generator, not to
  // chance.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, NormalizesToCanonicalText) {
  EXPECT_EQ(normalize_uuid("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), kCanonical);
  EXPECT_EQ(normalize_uuid("x"), std::nullopt);
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

// Equal ids hash equal; 4,096 ids of each family fill the buckets of a 1,024-bucket mask and of
// a prime-sized table about as random values would (at least 95% of them, where random values
// fill 98%), whichever bytes they differ in.
TEST(Uuid, HashSpreadsIdsThatDifferInFewBytes) {
  const std::hash<Uuid> hash;
  // The two spellings give equal ids, and an unordered container works only if equal keys hash
  // equal.
  EXPECT_EQ(hash(*Uuid::parse(kCanonical)), hash(*Uuid::parse("0F8FAD5BD9CB469FA16570867728950E")));
  // Writes n from byte `at` on, lowest byte first, over a background of 0x5a. Counting to 4,096
  // takes 12 bits, so only the first two of those bytes vary between ids.
  auto with_counter = [](std::size_t at, std::uint32_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes.fill(0x5a);
    for (std::size_t i = 0; i < 4 && at + i < 16; ++i)
      bytes[at + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return Uuid(bytes);
  };
  struct Family {
    const char* name;
    std::function<Uuid(std::uint32_t)> make;
  };
  const Family families[] = {
      {"random", [](std::uint32_t) { return Uuid::generate_v4(); }},
      {"counter in the first bytes", [&](std::uint32_t n) { return with_counter(0, n); }},
      {"counter in the middle", [&](std::uint32_t n) { return with_counter(6, n); }},
      {"counter in the last bytes", [&](std::uint32_t n) { return with_counter(12, n); }},
      {"counter at the end of the first word", [&](std::uint32_t n) { return with_counter(5, n); }},
      {"one bit set in each half", [](std::uint32_t n) {
         // One bit is set in bytes 0 to 7 and one in bytes 8 to 15, giving 64 * 64 = 4,096
         // distinct ids. For n = 200, low is 8 and high is 67: bit 0 of byte 1 and bit 3 of byte
         // 8.
         const std::uint32_t low = n % 64, high = 64 + n / 64 % 64;
         std::array<std::uint8_t, 16> bytes{};
         bytes[low / 8] |= static_cast<std::uint8_t>(1u << (low % 8));
         bytes[high / 8] |= static_cast<std::uint8_t>(1u << (high % 8));
         return Uuid(bytes);
       }},
  };
  constexpr std::uint32_t kIds = 4096;
  constexpr std::size_t kMask = 1023, kPrime = 1031;
  for (const auto& family : families) {
    std::unordered_set<Uuid> ids;
    std::set<std::size_t> masked, modulo;
    // The bound on n ends the loop even if a family repeats itself and never reaches 4,096 ids;
    // the assertion below then reports it.
    for (std::uint32_t n = 0; ids.size() < kIds && n < 16 * kIds; ++n) {
      Uuid id = family.make(n);
      // A repeated id would reach no new bucket, so it is not counted as one of the 4,096.
      if (!ids.insert(id).second) continue;
      masked.insert(hash(id) & kMask);
      modulo.insert(hash(id) % kPrime);
    }
    ASSERT_EQ(ids.size(), kIds) << family.name;
    // Integer arithmetic sets the floors at 972 of 1,024 masked buckets and 979 of 1,031 modulo
    // buckets.
    EXPECT_GE(masked.size(), (kMask + 1) * 95 / 100) << family.name;
    EXPECT_GE(modulo.size(), kPrime * 95 / 100) << family.name;
  }
}

}  // namespace
}  // namespace base
