#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/output/output_name.h"
#include "engine/http/given_cookies.h"
#include "engine/http/proxy_settings.h"

namespace pixreel {

// The run options whose text must be parsed or read: each keeps the text as
// given and what it gave, set together when the text is set, so that a
// value is parsed once and the two never disagree. A text the parse refuses
// is kept with the reason; the front ends' parser refuses it before.

// -o, --output: the name template.
class TOutputOption {
 public:
  TOutputOption();  // TOutputName::kDefault
  TOutputOption(std::string Text);
  TOutputOption(const char* Text) : TOutputOption(std::string(Text)) {}

  const std::string& Text() const { return text_; }
  operator const std::string&() const { return text_; }
  operator std::string_view() const { return text_; }
  bool operator==(std::string_view Other) const { return text_ == Other; }

  // The parsed template; nullopt when the text is none, with Error() saying why.
  const std::optional<TOutputName>& Name() const { return name_; }
  const std::string& Error() const { return error_; }

 private:
  std::string text_;
  std::optional<TOutputName> name_;
  std::string error_;
};

// -x, --proxy: [http://]HOST:PORT, or empty for none given.
class TProxyOption {
 public:
  TProxyOption() = default;
  TProxyOption(std::string Text);
  TProxyOption(const char* Text) : TProxyOption(std::string(Text)) {}

  const std::string& Text() const { return text_; }
  operator const std::string&() const { return text_; }
  bool operator==(std::string_view Other) const { return text_ == Other; }
  bool empty() const { return text_.empty(); }

  // The proxy; nullopt when the text is empty or no HTTP proxy (ParseProxy).
  const std::optional<TProxySettings>& Settings() const { return settings_; }

 private:
  std::string text_;
  std::optional<TProxySettings> settings_;
};

// -b, --cookie, in the order given: a cookie text is parsed and a cookie
// file read when it is added, once; every run after uses the cookies it held
// then (expiry judged then too).
class TCookieOptions {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;

  TCookieOptions() = default;
  // Each value as Add takes it; one that cannot be read stays among the
  // texts, and the first such one's reason is Error().
  TCookieOptions(std::initializer_list<std::string> Values);

  // Takes Value; false with Error, and Value not taken, when it names a
  // cookie file that cannot be read.
  bool Add(const std::string& Value, std::string& Error);

  // The cookies of every value taken, in order.
  const std::vector<TGivenCookie>& Given() const { return given_; }
  // Why a value given to the constructor could not be read; empty when all were.
  const std::string& Error() const { return error_; }

  // The texts as given.
  const_iterator begin() const { return texts_.begin(); }
  const_iterator end() const { return texts_.end(); }
  bool empty() const { return texts_.empty(); }
  size_t size() const { return texts_.size(); }
  bool operator==(const std::vector<std::string>& Texts) const { return texts_ == Texts; }

 private:
  std::vector<std::string> texts_;
  std::vector<TGivenCookie> given_;
  std::string error_;
};

}  // namespace pixreel
