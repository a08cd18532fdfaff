#include "app/run/options/firefox_profile.h"

#include <gtest/gtest.h>

#include <string>

namespace pixreel {
namespace {

// Which folder profiles.ini makes the default: the first install's
// Default=, else the profile marked Default=1, else the only one.
TEST(FirefoxProfile, DefaultProfileByTheRulesOfProfilesIni) {
  const std::string root = "/h/.mozilla/firefox";
  struct Case {
    const char* ini;
    std::string folder;
  } cases[] = {
      {"[Install1]\nDefault=b.x\n[Install2]\nDefault=a.x\n"
       "[Profile0]\nPath=a.x\nDefault=1\n[Profile1]\nPath=b.x\n",
       root + "/b.x"},
      {"[Install1]\nDefault=/elsewhere/p\n[Profile0]\nPath=a.x\nDefault=1\n", "/elsewhere/p"},
      {"[Profile0]\nPath=a.x\n[Profile1]\r\nPath=b.x\r\nDefault=1\r\n", root + "/b.x"},
      {"[Profile0]\nIsRelative=0\nPath=/abs/a\n", "/abs/a"},
      {"[General]\nDefault=1\nPath=g\n[Profile0]\nName=a\nPath=a.x\n", root + "/a.x"},
      {"[Profile0]\nPath=a.x\n[Profile1]\nPath=b.x\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    EXPECT_EQ(DefaultFirefoxProfile(ParseProfilesIni(c.ini, root)), c.folder);
  }
}

}  // namespace
}  // namespace pixreel
