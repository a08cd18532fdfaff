#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace pixreel {

// Where Firefox keeps its profiles and which one a run reads the cookies
// of (--cookies-from-browser firefox[:PROFILE]).

// What profiles.ini lists, its relative paths made whole under the
// profiles' folder.
struct TFirefoxProfiles {
  struct TProfile {
    std::string Name;
    std::string Folder;
    bool Default = false;  // Default=1
  };
  std::vector<TProfile> Profiles;  // the [Profile*] sections, in file order
  // The folder the first [Install*] section's Default= names; empty when none
  // does. Firefox since version 67 keeps its default there, one per install.
  std::string InstallDefault;
};

// profiles.ini's text; Root is the folder it lies in. Lines that are no
// "[section]" and no "key=value" are skipped.
TFirefoxProfiles ParseProfilesIni(std::string_view Text, const std::string& Root);

// The default profile's folder: the install's default, else the profile
// marked Default=1, else the only one; empty when none of those is.
std::string DefaultFirefoxProfile(const TFirefoxProfiles& Profiles);

// Firefox's folder of profiles under Home: Home/.mozilla/firefox.
std::string FirefoxFolder(const std::string& Home);

// The folder of the profile Profile names under Home: empty for the
// default one, a value holding "/" a profile's folder itself, any other a
// profile's Name in profiles.ini. The folder must hold cookies.sqlite.
// False with Error saying what was looked for and where.
bool FindFirefoxProfile(const std::string& Home, const std::string& Profile, std::string& Folder,
                        std::string& Error);

// --cookies-from-browser's value, "firefox" or "firefox:PROFILE": the
// profile's folder as FindFirefoxProfile finds it. False with the error's
// words after the flag (": found no ..."), escaped for showing; another
// browser's name is refused.
bool ReadBrowserCookiesValue(const std::string& Value, const std::string& Home, std::string& Folder,
                             std::string& Error);

}  // namespace pixreel
