#pragma once
#include <optional>
#include <string>

namespace pixreel {

// The languages the front ends' own texts come in.
enum class TLanguage { English, Chinese };

// What --lang takes, on either front end: "en", "zh", or "auto" (Out left
// empty: the system's language decides). False, with the words after the
// flag's name in Error, for anything else.
bool ReadLanguageChoice(const std::string& Value, std::optional<TLanguage>& Out, std::string& Error);

// The language of a locale's messages as the C library picks them: the
// first of LcAll, LcMessages and Lang that is set and not empty (nullptr:
// unset) names it; Chinese when that starts with "zh", else English.
TLanguage LocaleLanguage(const char* LcAll, const char* LcMessages, const char* Lang);

}  // namespace pixreel
