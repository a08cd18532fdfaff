#include "app/frontend/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/frontend/near_name.h"

namespace pixreel {

namespace {

// getopt_long's value for a flag: its short letter, else one past every
// letter.
constexpr int kFirstLongOnly = 256;

int FlagValue(const TFlag& Flag, size_t Index) {
  return Flag.Shape->Short ? static_cast<unsigned char>(Flag.Shape->Short[1])
                           : kFirstLongOnly + static_cast<int>(Index);
}

const TFlag* FlagOf(const std::vector<TFlag>& Flags, int Value) {
  for (size_t i = 0; i < Flags.size(); ++i)
    if (FlagValue(Flags[i], i) == Value) return &Flags[i];
  return nullptr;
}

// The words for a long argument that getopt matched to no flag: none starts
// so, or several do.
std::string UnknownLong(const std::vector<TFlag>& Flags, std::string_view Arg) {
  const std::string_view name = Arg.substr(0, Arg.find('='));
  std::string matches;
  for (const TFlag& flag : Flags) {
    if (!std::string_view(flag.Shape->Long).starts_with(name)) continue;
    matches += (matches.empty() ? "" : ", ") + std::string(flag.Shape->Long);
  }
  if (matches.find(',') != std::string::npos)
    return "ambiguous option " + std::string(name) + " (" + matches + ")";
  std::vector<std::string> names;
  names.reserve(Flags.size());
  for (const TFlag& flag : Flags) names.emplace_back(flag.Shape->Long);
  const size_t letters = name.size() - std::min<size_t>(name.size(), 2);
  return "unknown option " + std::string(name) + DidYouMean(name, names, NearEdits(letters));
}

std::mutex& GetoptLock() {
  static std::mutex lock;
  return lock;
}

// What getopt_long reads of Flags. "-": every operand comes back in its
// place (so options may follow it, whatever POSIXLY_CORRECT says, and
// nothing is moved); ":": a missing value is told apart from an unknown
// flag, and getopt prints nothing.
struct TGetoptTables {
  std::string Shorts = "-:";
  std::vector<option> Longs;

  explicit TGetoptTables(const std::vector<TFlag>& Flags) {
    Longs.reserve(Flags.size() + 1);
    for (size_t i = 0; i < Flags.size(); ++i) {
      const TFlagShape& shape = *Flags[i].Shape;
      const bool valued = shape.Kind != TValueKind::Switch;
      if (shape.Short) Shorts.append(1, shape.Short[1]).append(valued ? ":" : "");
      Longs.push_back(
          {shape.Long + 2, valued ? required_argument : no_argument, nullptr, FlagValue(Flags[i], i)});
    }
    Longs.push_back({nullptr, 0, nullptr, 0});
  }
};

// Args behind a program name, as copies: getopt may write to argv.
struct TArgv {
  std::vector<std::string> Copies;
  std::vector<char*> Pointers;

  explicit TArgv(const std::vector<std::string>& Args) {
    Copies.reserve(Args.size() + 1);
    Copies.emplace_back("pixreel");
    Copies.insert(Copies.end(), Args.begin(), Args.end());
    Pointers.reserve(Copies.size() + 1);
    for (std::string& copy : Copies) Pointers.push_back(copy.data());
    Pointers.push_back(nullptr);
  }
  int Count() const { return static_cast<int>(Copies.size()); }
};

// What one answer C of getopt_long does: nullopt while the parse goes on.
std::optional<TFlagsParse> TakeAnswer(int C, const std::vector<TFlag>& Flags, const TArgv& Argv,
                                      std::vector<std::string>& Operands, std::string& Error) {
  if (C == 1) {
    Operands.emplace_back(optarg);
  } else if (C == ':') {
    Error = std::string(FlagOf(Flags, optopt)->Shape->Long) + " needs a value";
    return TFlagsParse::Failed;
  } else if (C == '?') {
    if (const TFlag* flag = optopt ? FlagOf(Flags, optopt) : nullptr) {
      // Only a long switch given "=value" comes back known.
      Error = std::string(flag->Shape->Long) + " takes no value";
      return TFlagsParse::Failed;
    }
    Error = optopt ? "unknown option -" + std::string(1, static_cast<char>(optopt))
                   : UnknownLong(Flags, Argv.Pointers[static_cast<size_t>(optind - 1)]);
    return TFlagsParse::Unknown;
  } else if (const TFlag* flag = FlagOf(Flags, C)) {
    std::string problem;
    if (!flag->Take(optarg ? optarg : "", problem)) {
      Error = flag->Shape->Long + problem;
      return TFlagsParse::Failed;
    }
  }
  return std::nullopt;
}

}  // namespace

TFlagsParse ParseFlags(const std::vector<std::string>& Args, const std::vector<TFlag>& Flags,
                       std::vector<std::string>& Operands, std::string& Error, size_t* FirstUsed) {
  const TGetoptTables tables(Flags);
  TArgv argv(Args);
  const std::lock_guard<std::mutex> hold(GetoptLock());
  optind = 0;  // starts afresh, the optstring's mode read again
  opterr = 0;
  const auto end = [&](TFlagsParse Outcome) {
    // Inside a bundle ("-L&") getopt has not moved past the first
    // argument yet: it is in use all the same.
    if (FirstUsed)
      *FirstUsed = std::max<size_t>(Args.empty() ? 0 : 1, optind > 0 ? static_cast<size_t>(optind - 1) : 0);
    return Outcome;
  };
  for (;;) {
    const int c =
        getopt_long(argv.Count(), argv.Pointers.data(), tables.Shorts.c_str(), tables.Longs.data(), nullptr);
    if (c == -1) break;
    if (const std::optional<TFlagsParse> stop = TakeAnswer(c, Flags, argv, Operands, Error))
      return end(*stop);
    if (FirstUsed && optind > 1) return end(TFlagsParse::Parsed);
  }
  // After "--": operands all.
  for (int i = optind; i < argv.Count(); ++i) Operands.emplace_back(argv.Pointers[static_cast<size_t>(i)]);
  return end(TFlagsParse::Parsed);
}

}  // namespace pixreel
