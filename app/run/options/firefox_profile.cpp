#include "app/run/options/firefox_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/bounded_file.h"
#include "base/shown_text.h"
#include "base/text.h"

namespace pixreel {

namespace {

// profiles.ini lists a few profiles; a larger file is no Firefox's.
constexpr size_t kMaxProfilesIni = size_t{1} << 20;

bool IsFolder(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string UnderRoot(const std::string& Root, const std::string& Path, bool Relative) {
  return Relative ? Root + "/" + Path : Path;
}

bool ReadProfilesIni(const std::string& Path, std::string& Text, std::string& Why) {
  // O_NONBLOCK: a FIFO must not hang the open; it is refused as no file.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    Why = std::strerror(errno);
    return false;
  }
  const bool read = ReadBoundedFile(fd, true, kMaxProfilesIni, Text, Why);
  ::close(fd);
  return read;
}

// A [Profile*] section's keys, its Path as written.
struct TIniProfile {
  std::string Name;
  std::string Path;
  bool Relative = true;  // Firefox writes IsRelative=1 unless told a whole path
  bool Default = false;
};

// What the sections of profiles.ini say that a run needs.
struct TIniSections {
  std::vector<TIniProfile> Profiles;
  std::string InstallDefault;  // the first [Install*] section's Default=
};

// Reads profiles.ini a line at a time into its sections.
class TIniReader {
 public:
  void Line(const std::string& Line) {
    if (Line.size() >= 2 && Line.front() == '[' && Line.back() == ']') {
      Open(std::string_view(Line).substr(1, Line.size() - 2));
      return;
    }
    const size_t eq = Line.find('=');
    if (eq == std::string::npos || kind_ == TKind::Other) return;
    Take(Trim(std::string_view(Line).substr(0, eq)), Trim(std::string_view(Line).substr(eq + 1)));
  }
  TIniSections& Read() { return read_; }

 private:
  enum class TKind { Other, Profile, Install };

  void Open(std::string_view Section) {
    kind_ = TKind::Other;
    if (Section.starts_with("Profile")) {
      kind_ = TKind::Profile;
      read_.Profiles.emplace_back();
    } else if (Section.starts_with("Install") && !install_seen_) {
      kind_ = TKind::Install;
      install_seen_ = true;
    }
  }

  void Take(const std::string& Key, const std::string& Value) {
    if (kind_ == TKind::Install) {
      if (Key == "Default") read_.InstallDefault = Value;
      return;
    }
    TIniProfile& p = read_.Profiles.back();
    if (Key == "Name") p.Name = Value;
    if (Key == "Path") p.Path = Value;
    if (Key == "IsRelative") p.Relative = Value != "0";
    if (Key == "Default") p.Default = Value == "1";
  }

  TIniSections read_;
  TKind kind_ = TKind::Other;
  bool install_seen_ = false;
};

TIniSections ReadIniSections(std::string_view Text) {
  TIniReader reader;
  for (size_t at = 0; at <= Text.size();) {
    size_t end = Text.find('\n', at);
    if (end == std::string_view::npos) end = Text.size();
    reader.Line(Trim(Text.substr(at, end - at)));
    at = end + 1;
  }
  return std::move(reader.Read());
}

}  // namespace

TFirefoxProfiles ParseProfilesIni(std::string_view Text, const std::string& Root) {
  const TIniSections read = ReadIniSections(Text);
  const std::string& install_default = read.InstallDefault;
  TFirefoxProfiles out;
  for (const TIniProfile& p : read.Profiles) {
    if (p.Path.empty()) continue;
    out.Profiles.push_back({p.Name, UnderRoot(Root, p.Path, p.Relative), p.Default});
    // The install's Default= is a profile's Path as that profile writes it.
    if (!install_default.empty() && p.Path == install_default)
      out.InstallDefault = out.Profiles.back().Folder;
  }
  if (!install_default.empty() && out.InstallDefault.empty())
    out.InstallDefault = UnderRoot(Root, install_default, !install_default.starts_with('/'));
  return out;
}

std::string DefaultFirefoxProfile(const TFirefoxProfiles& Profiles) {
  if (!Profiles.InstallDefault.empty()) return Profiles.InstallDefault;
  for (const TFirefoxProfiles::TProfile& p : Profiles.Profiles)
    if (p.Default) return p.Folder;
  if (Profiles.Profiles.size() == 1) return Profiles.Profiles.front().Folder;
  return {};
}

std::string FirefoxFolder(const std::string& Home) { return Home + "/.mozilla/firefox"; }

bool FindFirefoxProfile(const std::string& Home, const std::string& Profile, std::string& Folder,
                        std::string& Error) {
  std::string folder;
  if (Profile.find('/') != std::string::npos) {
    folder = Profile;
    if (!IsFolder(folder)) {
      Error = "found no Firefox profile folder " + folder;
      return false;
    }
  } else {
    if (Home.empty()) {
      Error = "found no Firefox: HOME is not set, and Firefox's profiles lie under it";
      return false;
    }
    const std::string root = FirefoxFolder(Home);
    if (!IsFolder(root)) {
      Error = "found no Firefox: no folder " + root;
      return false;
    }
    const std::string ini = root + "/profiles.ini";
    std::string text, why;
    if (!ReadProfilesIni(ini, text, why)) {
      Error = "found no Firefox profiles: cannot read " + ini + ": " + why;
      return false;
    }
    const TFirefoxProfiles profiles = ParseProfilesIni(text, root);
    if (Profile.empty()) {
      folder = DefaultFirefoxProfile(profiles);
      if (folder.empty()) {
        Error = "found no default Firefox profile in " + ini + " (name one: firefox:NAME)";
        return false;
      }
    } else {
      std::string names;
      for (const TFirefoxProfiles::TProfile& p : profiles.Profiles) {
        if (p.Name == Profile) folder = p.Folder;
        names += (names.empty() ? "" : ", ") + p.Name;
      }
      if (folder.empty()) {
        Error = "found no Firefox profile named " + Profile + " in " + ini +
                (names.empty() ? std::string(" (it names none)") : " (it names " + names + ")");
        return false;
      }
    }
  }
  if (!IsRegularFile(folder + "/cookies.sqlite")) {
    Error = "found no cookies.sqlite in the Firefox profile " + folder;
    return false;
  }
  Folder = folder;
  return true;
}

bool ReadBrowserCookiesValue(const std::string& Value, const std::string& Home, std::string& Folder,
                             std::string& Error) {
  const size_t colon = Value.find(':');
  if (!SameTextAscii(std::string_view(Value).substr(0, colon), "firefox")) {
    Error = " reads Firefox's cookies only: firefox or firefox:PROFILE";
    return false;
  }
  const std::string profile = colon == std::string::npos ? std::string() : Value.substr(colon + 1);
  if (FindFirefoxProfile(Home, profile, Folder, Error)) return true;
  // A name or a path from the user or profiles.ini may hold any byte.
  Error = ": " + ShownText(Error);
  return false;
}

}  // namespace pixreel
