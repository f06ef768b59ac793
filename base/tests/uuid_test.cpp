#include "base/uuid.hpp"

#include <set>

#include <gtest/gtest.h>

namespace base {
namespace {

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
  EXPECT_NE(r.error().find("nope"), std::string::npos);
}

TEST(Uuid, GeneratesDistinctVersion4Values) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Uuid id = Uuid::generate_v4();
    std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');                                          // version
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);  // RFC 4122 variant
    EXPECT_EQ(Uuid::parse(text), id);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, NormalizesToCanonicalText) {
  EXPECT_EQ(normalize_uuid("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), kCanonical);
  EXPECT_EQ(normalize_uuid("x"), std::nullopt);
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace base
