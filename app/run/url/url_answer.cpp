#include "app/run/url/url_answer.h"

#include "engine/http/response.h"
#include "engine/http/status_codes.h"

namespace pixreel {

TAnswer AnswerTo(const TFetchPolicy& Policy, const TResponse& Response) {
  const int32_t status = Response.StatusCode;
  TAnswer answer;
  answer.Redirect = Policy.FollowRedirects && IsRedirectStatus(status) && !Response.Location.empty();
  // --until-missing: an error page is a miss, not a file, or a server
  // whose missing pages have a body would never end the series.
  const bool refuses = Policy.FailOnHttpError || Policy.UntilMissing;
  answer.StatusFails = refuses && Response.HasStatus() && !Response.Successful();
  return answer;
}

}  // namespace pixreel
