// Addresses and networks in text: the forms the parser takes, and the texts it refuses with the
// reason and message each gets.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "NetworkExtension/IPNetwork.h"

namespace {

using ne::IPNetwork;
using ne::IPNetworkError;
using Family = IPNetwork::Family;
using Reason = IPNetworkError::Reason;

// Runs tables of texts through IPNetwork::parse, comparing the family, address text and prefix
// length of those it accepts, and the reason, text and message of the IPNetworkError thrown for
// those it refuses. The helpers that turn addresses into bytes and prefix lengths into masks are
// tested on their own; they report bad input with an empty optional or std::out_of_range instead.
// An accepted or refused form is covered by adding a row to its table.
TEST(NEIPNetwork, ParsesEveryFormOfBothFamilies) {
  const struct {
    const char* text;
    IPNetwork expected;
  } cases[] = {
      {"10.77.0.2/24", {Family::ipv4, "10.77.0.2", 24}},
      {"10.77.0.2", {Family::ipv4, "10.77.0.2", 32}},  // one address
      {"0.0.0.0/0", {Family::ipv4, "0.0.0.0", 0}},
      {"255.255.255.255/32", {Family::ipv4, "255.255.255.255", 32}},
      {"10.78.0.1/16", {Family::ipv4, "10.78.0.1", 16}},  // bits beyond the prefix are kept
      {"10.0.0.0/024", {Family::ipv4, "10.0.0.0", 24}},   // up to three digits
      {"10.0.0.0/000", {Family::ipv4, "10.0.0.0", 0}},
      {"fd77::2/64", {Family::ipv6, "fd77::2", 64}},
      {"fd77::2", {Family::ipv6, "fd77::2", 128}},
      {"::/0", {Family::ipv6, "::", 0}},
      {"::1/128", {Family::ipv6, "::1", 128}},
      {"2001:DB8:0:0:0:0:0:1/48", {Family::ipv6, "2001:DB8:0:0:0:0:0:1", 48}},  // kept as written
      {"::ffff:192.0.2.1/96", {Family::ipv6, "::ffff:192.0.2.1", 96}},
      {"1:2:3:4:5:6:7:8/127", {Family::ipv6, "1:2:3:4:5:6:7:8", 127}},
  };
  for (const auto& c : cases) {
    try {
      // Caught per row, so one text that wrongly throws is reported and the remaining rows still
      // run.
      EXPECT_EQ(IPNetwork::parse(c.text), c.expected) << c.text;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

TEST(NEIPNetwork, RefusesWhatIsNoNetworkSayingWhy) {
  const struct {
    const char* text;
    Reason reason;
    const char* message;
  } cases[] = {
      // Prefix lengths out of range or malformed.
      {"10.0.0.0/33", Reason::prefixLength, "has no prefix length from 0 to 32"},
      {"fd77::/129", Reason::prefixLength, "has no prefix length from 0 to 128"},
      {"10.0.0.0/999", Reason::prefixLength, "has no prefix length from 0 to 32"},
      {"10.0.0.0/0024", Reason::prefixLength, "has no prefix length from 0 to 32"},  // four digits
      {"10.0.0.0/18446744073709551616", Reason::prefixLength, "has no prefix length from 0 to 32"},
      {"10.0.0.0/", Reason::prefixLength, "has no prefix length from 0 to 32"},
      {"10.0.0.0/-1", Reason::prefixLength, "has no prefix length from 0 to 32"},
      {"10.0.0.0/+8", Reason::prefixLength, "has no prefix length from 0 to 32"},
      {"fd77::/ 64", Reason::prefixLength, "has no prefix length from 0 to 128"},
      {"fd77::/0x40", Reason::prefixLength, "has no prefix length from 0 to 128"},
      // Junk and addresses that do not parse.
      {"", Reason::address, "is not an IPv4 or IPv6 address"},
      {"/24", Reason::address, "is not an IPv4 or IPv6 address"},
      {"default", Reason::address, "is not an IPv4 or IPv6 address"},
      {"10.77.0", Reason::address, "is not an IPv4 or IPv6 address"},
      {"10.77.0.256/24", Reason::address, "is not an IPv4 or IPv6 address"},
      {"010.77.0.2", Reason::address, "is not an IPv4 or IPv6 address"},  // a leading zero
      {"1.2.3.4.5", Reason::address, "is not an IPv4 or IPv6 address"},
      {"fd77:::2/64", Reason::address, "is not an IPv4 or IPv6 address"},
      {"fe80::1%eth0", Reason::address, "is not an IPv4 or IPv6 address"},  // no zone index
      {"[::1]/128", Reason::address, "is not an IPv4 or IPv6 address"},
      {"1:2:3:4:5:6:7:8:9", Reason::address, "is not an IPv4 or IPv6 address"},
      // Text around a network.
      {" 10.0.0.1", Reason::address, "is not an IPv4 or IPv6 address"},
      {"10.0.0.1 ", Reason::address, "is not an IPv4 or IPv6 address"},
      {"10.0.0.1x/8", Reason::address, "is not an IPv4 or IPv6 address"},
      {"10.0.0.0/24x", Reason::prefixLength, "has no prefix length from 0 to 32"},
      {"10.0.0.0/24/8", Reason::prefixLength, "has no prefix length from 0 to 32"},
      {"::1/64 ", Reason::prefixLength, "has no prefix length from 0 to 128"},
      // A colon anywhere makes the text IPv6, so an IPv4 address before it does not parse.
      {"10.0.0.0/2:4", Reason::address, "is not an IPv4 or IPv6 address"},
  };
  for (const auto& c : cases) {
    try {
      // The result is not needed: reaching the next line already means the text was accepted.
      IPNetwork::parse(c.text);
      ADD_FAILURE() << "\"" << c.text << "\" parsed";
    } catch (const IPNetworkError& e) {
      EXPECT_EQ(e.reason(), c.reason) << c.text;
      // The error carries the input unchanged, surrounding spaces included.
      EXPECT_EQ(e.text(), c.text);
      EXPECT_EQ(std::string(e.what()), "\u201C" + std::string(c.text) + "\u201D " + c.message);
    }
  }
}

TEST(NEIPNetwork, EmbeddedNulIsNoAddress) {
  // The length 11 counts 8 characters of address, the nul and "/8". Cut at the nul, the text would
  // be the valid single address 10.0.0.1.
  const std::string withNul("10.0.0.1\0/8", 11);
  try {
    IPNetwork::parse(withNul);
    ADD_FAILURE() << "parsed";
  } catch (const IPNetworkError& e) {
    EXPECT_EQ(e.reason(), Reason::address);
  }
  // The explicit length 9 keeps the nul inside the text; without it this would be a valid address.
  EXPECT_EQ(ne::parseIPv4(std::string("10.0.0.1\0", 9)), std::nullopt);
  EXPECT_EQ(ne::parseIPv6(std::string("::1\0", 4)), std::nullopt);
}

TEST(NEIPNetwork, AddressesParseToBytesAndFormatBack) {
  EXPECT_EQ(ne::parseIPv4("192.0.2.1"), (ne::IPv4Bytes{192, 0, 2, 1}));
  // Each parser takes its own family only and does not convert between them.
  EXPECT_EQ(ne::parseIPv4("::1"), std::nullopt);
  EXPECT_EQ(ne::parseIPv6("192.0.2.1"), std::nullopt);
  const std::optional<ne::IPv6Bytes> v6 = ne::parseIPv6("2001:DB8:0:0:0:0:0:1");
  ASSERT_TRUE(v6);
  // Bytes are in network order, so the first group, 2001, puts 0x20 in byte 0.
  EXPECT_EQ((*v6)[0], 0x20);
  EXPECT_EQ((*v6)[15], 0x01);
  // Formatting from bytes gives lower case with the zero run shortened, unlike IPNetwork, which
  // keeps the address as written.
  EXPECT_EQ(ne::formatIPv6(*v6), "2001:db8::1");
  EXPECT_EQ(ne::formatIPv4(ne::IPv4Bytes{10, 77, 0, 2}), "10.77.0.2");
  EXPECT_EQ(ne::parseIPv4(std::string(64, '1')), std::nullopt);  // longer than any address
}

TEST(NEIPNetwork, SubnetMasksAndPrefixLengthsAreInverse) {
  // Fixed masks pin the actual values, which the round trip below could not do if both functions
  // shared a mistake. For 23 the bits split as 8 + 8 + 7, and seven high bits make 254.
  const struct {
    int length;
    const char* mask;
  } cases[] = {{0, "0.0.0.0"},        {1, "128.0.0.0"},        {8, "255.0.0.0"},       {23, "255.255.254.0"},
               {24, "255.255.255.0"}, {31, "255.255.255.254"}, {32, "255.255.255.255"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ne::subnetMask(c.length), c.mask) << c.length;
  }
  // Covers all 33 valid lengths, both ends included.
  for (int length = 0; length <= 32; ++length) {
    const std::optional<ne::IPv4Bytes> mask = ne::parseIPv4(ne::subnetMask(length));
    ASSERT_TRUE(mask) << length;
    EXPECT_EQ(ne::prefixLength(*mask), length);
  }
  EXPECT_EQ(ne::prefixLength({255, 0, 255, 0}), std::nullopt);  // not contiguous
  // The first values outside the range on either side must throw rather than be clamped.
  EXPECT_THROW(ne::subnetMask(33), std::out_of_range);
  EXPECT_THROW(ne::subnetMask(-1), std::out_of_range);
}

}  // namespace
