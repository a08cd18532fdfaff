#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace pixreel {

class TRoot;
using TLogEvent = std::function<void(TRoot* Sender, const std::u16string& Text)>;

// Base of the visitor and the cookie jar: a log hook and its switch.
class TRoot {
 public:
  TRoot() = default;
  virtual ~TRoot() = default;
  TRoot(const TRoot&) = delete;
  TRoot& operator=(const TRoot&) = delete;

  TLogEvent OnLog;
  bool FLogEnabled = true;

  // Someone listens: a text that costs something to compose is composed
  // only then.
  bool Logging() const { return OnLog && FLogEnabled; }

  void Log(const std::u16string& Text);
  // A byte string in the code page, converted to UTF-16 on the way out.
  void Log(const std::string& Text);

  static std::string FormatNow(const std::string& Pattern);
};

// Tokens yyyy MM dd HH nn ss zzz, each zero-padded; other bytes stand for
// themselves.
std::string FormatDateTime(const std::string& Pattern, std::chrono::system_clock::time_point When);
// The current local time as the 17 digits of "yyyyMMddHHnnsszzz".
std::string TimeStamp();

}  // namespace pixreel
