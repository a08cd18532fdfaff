/*
 * Settles the language of the front ends' texts, from the flag's value or from the locale
 * variables.
 */
#include "app/frontend/language_choice.h"

#include <string_view>

namespace pixreel {

bool ReadLanguageChoice(const std::string& Value, std::optional<TLanguage>& Out, std::string& Error) {
  if (Value == "zh") {
    Out = TLanguage::Chinese;
  } else if (Value == "en") {
    Out = TLanguage::English;
  } else if (Value == "auto") {
    // Clears a language set by an earlier --lang, so the last one wins.
    Out.reset();
  } else {
    Error = " takes en, zh or auto";
    return false;
  }
  return true;
}

TLanguage LocaleLanguage(const char* LcAll, const char* LcMessages, const char* Lang) {
  for (const char* name : {LcAll, LcMessages, Lang}) {
    if (name == nullptr || *name == '\0') continue;
    // The first non-empty variable decides alone: LC_ALL "C" gives English even when LANG is
    // "zh_CN".
    return std::string_view(name).starts_with("zh") ? TLanguage::Chinese : TLanguage::English;
  }
  return TLanguage::English;
}

}  // namespace pixreel
