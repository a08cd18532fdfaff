#pragma once
#include <string>

#include "base/codepage.h"

namespace pixreel::test {

// Restores the process's code page when a test that changed it ends.
class CodePageGuard {
 public:
  CodePageGuard() : saved_(CodePage()) {}
  explicit CodePageGuard(const std::string& name) : CodePageGuard() { SetCodePage(name); }
  ~CodePageGuard() { SetCodePage(saved_); }
  CodePageGuard(const CodePageGuard&) = delete;
  CodePageGuard& operator=(const CodePageGuard&) = delete;

 private:
  std::string saved_;
};

}  // namespace pixreel::test
