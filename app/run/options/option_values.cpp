/*
 * Turns option text into parsed values at construction or when a value is added, so later readers
 * use the stored result.
 */
#include "app/run/options/option_values.h"

#include <ctime>

#include "engine/http/proxy_rules.h"

namespace pixreel {

TOutputOption::TOutputOption() : TOutputOption(std::string(TOutputName::kDefault)) {}

TOutputOption::TOutputOption(std::string Text) : text_(std::move(Text)) {
  name_ = TOutputName::Parse(text_, error_);
}

TProxyOption::TProxyOption(std::string Text) : text_(std::move(Text)) {
  if (TProxySettings proxy; !text_.empty() && ParseProxy(text_, proxy)) settings_ = proxy;
}

TCookieOptions::TCookieOptions(std::initializer_list<std::string> Values) {
  for (const std::string& value : Values) {
    std::string error;
    if (Add(value, error)) continue;
    // A refused value still joins the texts in its given place, while error_ keeps the first
    // reason and drops later ones.
    texts_.push_back(value);
    if (error_.empty()) error_ = error;
  }
}

bool TCookieOptions::Add(const std::string& Value, std::string& Error) {
  if (!LoadGivenCookies({Value}, std::time(nullptr), given_, Error)) return false;
  texts_.push_back(Value);
  return true;
}

}  // namespace pixreel
