// The texts of a series: its URLs and the numbers put into them.
#include "app/run/series/series.h"

#include "base/int_reader.h"
#include "base/text.h"

namespace pixreel {

std::string ZeroPad(const std::string& Text, int Width) {
  std::string r = Text;
  while (static_cast<int>(r.size()) < Width) r.insert(r.begin(), '0');
  return r;
}

int32_t ReadCount(const std::string& Text) { return StrToIntDef(Text, 0); }

std::string NumberText(int32_t N, bool Padding, int32_t Index, int32_t Width) {
  std::string number = IntToStr(Index);
  if (Padding) number = ZeroPad(number, Width > 0 ? Width : static_cast<int>(IntToStr(N).size()));
  return number;
}

std::string UrlAt(const std::string& Pattern, int32_t N, bool Padding, int32_t Index, int32_t Width) {
  static const std::string marker = "(*)";
  const std::string number = NumberText(N, Padding, Index, Width);
  std::string url;
  size_t from = 0;
  for (size_t at; (at = Pattern.find(marker, from)) != std::string::npos; from = at + marker.size()) {
    url.append(Pattern, from, at - from);
    url += number;
  }
  url.append(Pattern, from, std::string::npos);
  return url;
}

}  // namespace pixreel
