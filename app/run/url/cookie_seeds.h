#pragma once
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/http/given_cookies.h"

namespace pixreel {

// The run's -b cookies, put into the jar for the hosts the run fetches
// from: once per host and run (the secure ones once more for its first
// https URL), so that a cookie the server has set since stays as it set it.
class TCookieSeeds {
 public:
  // A new run with these cookies: no host has had any yet.
  void Start(std::vector<TGivenCookie> Cookies);
  // The cookies that go to Url's host into Jar, unless given already.
  void GiveFor(const std::string& Url, TRoom& Jar);

 private:
  std::vector<TGivenCookie> cookies_;
  std::set<std::pair<std::string, bool>> given_to_;  // host, secure ones: given to it this run
};

}  // namespace pixreel
