/*
 * Holds one table of the environment variables and their help, and lays it out as usage text.
 * ManualPageText walks the same table, so a row added here reaches both the usage text and the
 * manual page.
 */
#include "app/frontend/environment_rows.h"

#include "app/frontend/usage_layout.h"
#include "app/run/options/proxy_environment.h"
#include "app/run/options/trust_environment.h"
#include "base/codepage.h"

namespace pixreel {

namespace {

template <size_t N>
std::vector<const char*> Names(const std::array<const char*, N>& Variables) {
  // Copies the pointers, not the characters, so the strings must outlive the static table.
  return {Variables.begin(), Variables.end()};
}

}  // namespace

const std::vector<TEnvironmentRow>& EnvironmentRows() {
  static const std::vector<TEnvironmentRow> rows = {
      {Names(kHttpProxyVariables), "the proxy of http URLs, without -x"},
      {Names(kHttpsProxyVariables), "the proxy of https URLs, without -x"},
      {Names(kNoProxyVariables), "hosts reached without a proxy, without --noproxy"},
      {{kCaFileVariable}, "a CA file trusted beside the system's store"},
      {{kCodePageVariable},
       "the code page of texts (GBK, ...); unset: the\n"
       "locale's charset (LC_ALL, LC_CTYPE, LANG)"},
      {{"LC_ALL", "LC_MESSAGES", "LANG"},
       "the language of --lang auto, the first one set:\n"
       "Chinese where it starts with zh, else English"},
  };
  return rows;
}

std::string EnvironmentUsage() {
  std::string usage;
  for (const TEnvironmentRow& row : EnvironmentRows()) {
    std::string names = "  ";
    // A size of 2 is the bare indent, so the first name gets no comma: "  LC_ALL, LC_MESSAGES,
    // LANG".
    for (const char* name : row.Names) names.append(names.size() > 2 ? ", " : "").append(name);
    usage += UsageLines(std::move(names), row.Help);
  }
  return usage;
}

}  // namespace pixreel
