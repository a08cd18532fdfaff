/*
 * Checks two helpers on host names: the test for lying below a domain, and the removal of the
 * brackets around an address.
 */
#include <gtest/gtest.h>

#include "base/host_name.h"

namespace pixreel {
namespace {

TEST(HostName, UnderADomainMeansAtALabelBoundaryBelowIt) {
  struct Case {
    const char* host;
    const char* domain;
    bool under;
  };
  // A matching ending is not enough, the byte before it must be a dot: "com" ends in "m" but has
  // "o" there, and "badexample.com" has "d". The dot alone suffices, so ".example.com" passes with
  // nothing before it.
  const Case cases[] = {
      {"a.example.com", "example.com", true},
      {"a.b.example.com", "example.com", true},
      {"a.b.example.com", "b.example.com", true},
      {"example.com", "example.com", false},  // the domain itself: the caller's own rule
      {"badexample.com", "example.com", false},
      {".example.com", "example.com", true},
      {"example.com", "a.example.com", false},
      {"a.example.com", "", false},  // no domain is no dot's right side
      {"a.", "", true},
      {"A.EXAMPLE.COM", "example.com", false},  // bytes as they are
      {"com", "m", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LiesUnderDomain(c.host, c.domain), c.under) << c.host << " " << c.domain;
}

TEST(HostName, BracketsComeOffOnlyInPairs) {
  // One pair comes off at most, so "[[::1]]" keeps its inner brackets.
  const std::pair<const char*, const char*> cases[] = {
      {"[::1]", "::1"}, {"[]", ""}, {"[", "["},           {"]", "]"}, {"[::1", "[::1"},
      {"::1]", "::1]"}, {"h", "h"}, {"[[::1]]", "[::1]"}, {"", ""},
  };
  for (auto [host, want] : cases) EXPECT_EQ(Unbracketed(host), want) << host;
}

}  // namespace
}  // namespace pixreel
