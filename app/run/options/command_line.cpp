#include "app/run/options/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <mutex>
#include <string_view>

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
  return "unknown option " + std::string(name);
}

std::mutex& GetoptLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

TFlagsParse ParseFlags(const std::vector<std::string>& Args, const std::vector<TFlag>& Flags,
                       std::vector<std::string>& Operands, std::string& Error, size_t* FirstUsed) {
  // "-": every operand comes back in its place (so options may follow it,
  // whatever POSIXLY_CORRECT says, and nothing is moved); ":": a missing
  // value is told apart from an unknown flag, and getopt prints nothing.
  std::string shorts = "-:";
  std::vector<option> longs;
  longs.reserve(Flags.size() + 1);
  for (size_t i = 0; i < Flags.size(); ++i) {
    const TFlagShape& shape = *Flags[i].Shape;
    const bool valued = shape.Kind != TValueKind::Switch;
    if (shape.Short) shorts.append(1, shape.Short[1]).append(valued ? ":" : "");
    longs.push_back(
        {shape.Long + 2, valued ? required_argument : no_argument, nullptr, FlagValue(Flags[i], i)});
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  // getopt may write to argv: it gets copies.
  std::vector<std::string> copies;
  copies.reserve(Args.size() + 1);
  copies.emplace_back("pixreel");
  copies.insert(copies.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& copy : copies) argv.push_back(copy.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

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
    const int c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    if (c == 1) {
      Operands.emplace_back(optarg);
    } else if (c == ':') {
      Error = std::string(FlagOf(Flags, optopt)->Shape->Long) + " needs a value";
      return end(TFlagsParse::Failed);
    } else if (c == '?') {
      if (const TFlag* flag = optopt ? FlagOf(Flags, optopt) : nullptr) {
        // Only a long switch given "=value" comes back known.
        Error = std::string(flag->Shape->Long) + " takes no value";
        return end(TFlagsParse::Failed);
      }
      Error = optopt ? "unknown option -" + std::string(1, static_cast<char>(optopt))
                     : UnknownLong(Flags, argv[static_cast<size_t>(optind - 1)]);
      return end(TFlagsParse::Unknown);
    } else if (const TFlag* flag = FlagOf(Flags, c)) {
      std::string problem;
      if (!flag->Take(optarg ? optarg : "", problem)) {
        Error = flag->Shape->Long + problem;
        return end(TFlagsParse::Failed);
      }
    }
    if (FirstUsed && optind > 1) return end(TFlagsParse::Parsed);
  }
  // After "--": operands all.
  for (int i = optind; i < argc; ++i) Operands.emplace_back(argv[static_cast<size_t>(i)]);
  return end(TFlagsParse::Parsed);
}

}  // namespace pixreel
