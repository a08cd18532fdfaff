/*
 * Checks how the language is chosen: from a given word, or from the locale variables when the
 * choice is left open, which is stored as nullopt. The variables are passed in as plain strings,
 * so no test depends on the environment it runs in.
 */
#include "app/frontend/language_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pixreel {
namespace {

TEST(LanguageChoice, LangTakesEnZhOrAuto) {
  struct Case {
    const char* value;
    bool read;
    std::optional<TLanguage> choice;
  };
  // The match is exact, so "ZH" is refused like any unknown word.
  const Case cases[] = {{"en", true, TLanguage::English}, {"zh", true, TLanguage::Chinese},
                        {"auto", true, std::nullopt},     {"fr", false, std::nullopt},
                        {"", false, std::nullopt},        {"ZH", false, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Starts with a value, so "auto" has to clear it to pass.
    std::optional<TLanguage> choice = TLanguage::English;
    std::string error;
    EXPECT_EQ(ReadLanguageChoice(c.value, choice, error), c.read);
    EXPECT_EQ(error, c.read ? "" : " takes en, zh or auto");
    if (c.read) {
      EXPECT_EQ(choice, c.choice);
    }
  }
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
// names the language, as the C library picks the messages' locale.
TEST(LanguageChoice, AutoFollowsTheFirstLocaleVariableThatIsSet) {
  struct Case {
    const char *all, *messages, *lang;
    TLanguage language;
  };
  // nullptr is an unset variable and "" an empty one; both are passed over. C.UTF-8 is neither, so
  // it gives English despite the zh_CN values after it.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, TLanguage::English},
      {nullptr, nullptr, "zh_CN.UTF-8", TLanguage::Chinese},
      {nullptr, nullptr, "zh_TW.Big5", TLanguage::Chinese},
      {nullptr, nullptr, "en_US.UTF-8", TLanguage::English},
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", TLanguage::Chinese},
      {"C.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", TLanguage::English},
      {"", "", "zh_CN.UTF-8", TLanguage::Chinese},
      {"zh_HK", nullptr, "en_GB", TLanguage::Chinese},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.messages ? c.messages : "-") + " " +
                 (c.lang ? c.lang : "-"));
    EXPECT_EQ(LocaleLanguage(c.all, c.messages, c.lang), c.language);
  }
}

}  // namespace
}  // namespace pixreel
