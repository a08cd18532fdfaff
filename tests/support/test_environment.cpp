// Linked into every test program.
#include <cstdlib>
#include <initializer_list>

namespace {

// The run honours the user's proxy variables as curl does. Tests reach only
// 127.0.0.1 and check request heads as sent, so a developer's proxy must not
// reach them: every test program drops those variables before its tests
// start, and so do the programs it starts. A test that wants a proxy sets
// one itself.
const bool kProxyVariablesDropped = [] {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
  return true;
}();

// Both front ends read the user's config file: a developer's must not reach
// the tests either. A test that wants one makes its own folder.
const bool kConfigFileDropped = [] {
  ::setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
  return true;
}();

}  // namespace
