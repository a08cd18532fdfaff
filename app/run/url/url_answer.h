#pragma once

namespace pixreel {

struct TResponse;

// What a try of a URL makes of a response, by options fixed before the
// fetch. Decided once per try: the worker decides it when the head has
// been read (to skip a body not worth reading) and records it for the
// run's thread, which reads the record instead of deciding again.
struct TFetchPolicy {
  bool FollowRedirects = false;  // -L
  bool FailOnHttpError = false;  // -f
  bool UntilMissing = false;     // --until-missing
};

struct TAnswer {
  // -L and a redirect with a Location: the next hop is fetched instead.
  bool Redirect = false;
  // -f (or --until-missing) and a status other than 2xx: nothing of the
  // response is kept.
  bool StatusFails = false;

  bool SkipsBody() const { return Redirect || StatusFails; }
};

// A pure function of the response's status and Location.
TAnswer AnswerTo(const TFetchPolicy& Policy, const TResponse& Response);

}  // namespace pixreel
