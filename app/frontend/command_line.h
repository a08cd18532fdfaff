#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/run/options/flag_row.h"

namespace pixreel {

// One flag as the command-line parser sees it: its row's names and value
// kind, and what takes its value.
struct TFlag {
  const TFlagShape* Shape = nullptr;
  // The value (a switch gets ""); false with the error's words after the
  // flag's name in Error.
  std::function<bool(const std::string& Value, std::string& Error)> Take;
};

// Each of Rows, taking its values into Target (which must outlive the flags).
template <typename TTarget>
std::vector<TFlag> BindFlags(const std::vector<TFlagRow<TTarget>>& Rows, TTarget& Target) {
  std::vector<TFlag> flags;
  flags.reserve(Rows.size());
  for (const TFlagRow<TTarget>& row : Rows) {
    flags.push_back({&row, [&row, &Target](const std::string& Value, std::string& Error) {
                       return row.Apply(Target, Value, Error);
                     }});
  }
  return flags;
}

// What ParseFlags made of a command line.
enum class TFlagsParse {
  Parsed,   // every flag taken; the other arguments are in Operands
  Unknown,  // an argument names no flag (or more than one); Error says which
  Failed,   // a flag without its value, or with one it refuses; Error says why
};

// Reads Args (without the program name) as getopt_long does, over Flags:
// short flags bundled ("-Lf") and with their value attached ("-j16") or in
// the next argument ("-j 16", also last in a bundle: "-Lj 16"), long ones
// as "--name=value" or "--name value" (or shortened while unambiguous),
// options before and after the operands, and "--" ends them. The other
// arguments go to Operands in order. Stops at the first problem, with Error
// a line that names the flag: "--jobs needs a value", "--jobs needs a number
// from 1 to 64", "--location takes no value", "unknown option -z", and for
// a long name near a flag's "unknown option --coutn; did you mean --count?".
//
// With FirstUsed it reads only as far as the first argument reaches (the
// argument, and the next when that is its value) and tells how many it read.
// getopt keeps its state in globals: parses are serialised.
TFlagsParse ParseFlags(const std::vector<std::string>& Args, const std::vector<TFlag>& Flags,
                       std::vector<std::string>& Operands, std::string& Error, size_t* FirstUsed = nullptr);

}  // namespace pixreel
