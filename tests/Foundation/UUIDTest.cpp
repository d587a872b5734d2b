// UUID text forms and random identifiers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Foundation/UUID.h"

namespace {

using fnd::UUID;

// Checks that UUID text parses to sixteen bytes and formats back, and that default-constructed
// identifiers carry the right version and variant bits. The tests share kBytes, the binary form of
// the sample text, with digit pairs stored in written order: E6 is byte 0 and 5F is byte 15. A
// refused text comes back as an empty optional, so the rejection tests look at has_value() and the
// others compare bytes or text.
constexpr UUID::Bytes kBytes = {0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A,
                                0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F};

TEST(FoundationUUID, FromStringAcceptsEitherCase) {
  for (const char* text : {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                           "e621E1F8-c36C-495a-93Fc-0C247a3e6E5f"}) {
    SCOPED_TRACE(text);
    const std::optional<UUID> uuid = UUID::fromString(text);
    ASSERT_TRUE(uuid.has_value());
    EXPECT_EQ(uuid->bytes(), kBytes);
    // The output is upper case whatever the input's case, so the original spelling is not kept.
    EXPECT_EQ(uuid->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  }
  EXPECT_EQ(UUID::fromString("00000000-0000-0000-0000-000000000000")->bytes(), UUID::Bytes{});
  EXPECT_EQ(UUID::fromString("ffffffff-ffff-ffff-ffff-ffffffffffff")->uuidString(),
            "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
}

TEST(FoundationUUID, FromStringRejectsOtherText) {
  // Entries holding a nul need std::string with an explicit length, since a plain literal would be
  // cut there. Several wrong texts are still 36 bytes long, such as the one ending in a two-byte
  // character, so a length check alone cannot refuse them.
  const std::string cases[] = {
      "",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5",     // one digit short
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",   // one digit long
      "E621E1F8C36C495A93FC0C247A3E6E5F",        // no hyphens
      "E621E1F8-C36C-495A-93FC0-C247A3E6E5F",    // hyphen moved
      "E621E1F8+C36C-495A-93FC-0C247A3E6E5F",    // another separator
      "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",  // braces
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",    // not hex
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5 ",    // trailing space
      " E621E1F8-C36C-495A-93FC-0C247A3E6E5",    // leading space
      "0x21E1F8-C36C-495A-93FC-0C247A3E6E5F",    // hex prefix
      "+621E1F8-C36C-495A-93FC-0C247A3E6E5F",    // sign
      "E621E1F8-C36C-495A-93FC-0C247A3E6E\xc3\x9f",
      std::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5\0", 36),
      std::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5F\0", 37),
      std::string("E621\0E1F8-C36C-495A-93FC-0C247A3E6E5F", 37),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_FALSE(UUID::fromString(text).has_value());
  }
}

// A parse that read past the view's end would see the valid text that follows it in the buffer.
TEST(FoundationUUID, FromStringReadsOnlyItsView) {
  const std::string buffer = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  // The missing 36th digit is still in the buffer just after the view.
  EXPECT_FALSE(UUID::fromString(std::string_view(buffer).substr(0, 35)).has_value());
  const std::string padded = "xE621E1F8-C36C-495A-93FC-0C247A3E6E5Fx";
  EXPECT_EQ(UUID::fromString(std::string_view(padded).substr(1, 36))->bytes(), kBytes);
}

TEST(FoundationUUID, RandomIdentifiersAreVersion4AndRoundTrip) {
  std::set<UUID> seen;
  for (int i = 0; i < 100; ++i) {
    const UUID uuid;
    // The version is the high half of byte 6; in kBytes that byte is 0x49, giving 4.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4) << uuid.uuidString();
    EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80) << uuid.uuidString();  // RFC 4122 variant
    const std::string text = uuid.uuidString();
    // Sixteen bytes make 32 digits, plus 4 hyphens.
    ASSERT_EQ(text.size(), 36u);
    for (char ch : text) EXPECT_TRUE(ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << text;
    EXPECT_EQ(UUID::fromString(text), uuid);
    seen.insert(uuid);
  }
  // The set drops duplicates, so a size of 100 means no identifier was repeated.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
