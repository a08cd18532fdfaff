#include "engine/http/uri_reference.h"

#include <optional>

#include "base/split_url.h"
#include "base/text.h"

namespace pixreel {

namespace {

// The five components of RFC 3986 appendix B; a component that is absent
// differs from one that is empty ("http://h?" has an empty query).
struct TUriParts {
  std::optional<std::string> Scheme, Authority, Query, Fragment;
  std::string Path;
};

TUriParts SplitUri(std::string_view s) {
  TUriParts u;
  if (size_t colon = s.find_first_of(":/?#");
      colon != std::string_view::npos && colon > 0 && s[colon] == ':') {
    u.Scheme = std::string(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    const size_t end = s.find_first_of("/?#");
    u.Authority = std::string(s.substr(0, end));
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  }
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    u.Fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    u.Query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  u.Path = std::string(s);
  return u;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string("/") : in.substr(3);
      const size_t last = out.rfind('/');
      out.resize(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const size_t next = in.find('/', 1);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

// RFC 3986 section 5.2.3.
std::string MergePaths(const TUriParts& Base, const std::string& Path) {
  if (Base.Authority && Base.Path.empty()) return "/" + Path;
  const size_t slash = Base.Path.rfind('/');
  return slash == std::string::npos ? Path : Base.Path.substr(0, slash + 1) + Path;
}

std::string Compose(const TUriParts& u) {
  std::string s;
  if (u.Scheme) s += *u.Scheme + ":";
  if (u.Authority) s += "//" + *u.Authority;
  // A path that starts with "//" would read back as an authority (RFC 3986
  // section 3.3): "/." before it keeps it a path and names the same one.
  if (!u.Authority && u.Path.starts_with("//")) s += "/.";
  s += u.Path;
  if (u.Query) s += "?" + *u.Query;
  if (u.Fragment) s += "#" + *u.Fragment;
  return s;
}

}  // namespace

std::string ResolveReference(const std::string& Base, const std::string& Reference) {
  // A base without both a scheme and an authority is a URL as typed
  // ("h:81/g", "h/p?u=http://x"): "://" elsewhere in it names neither.
  const std::string typed = Trim(Base);
  TUriParts base = SplitUri(typed);
  if (!base.Scheme || !base.Authority) base = SplitUri("http://" + typed);
  const TUriParts r = SplitUri(Reference);
  TUriParts t;
  if (r.Scheme) {
    t = r;
    t.Path = RemoveDotSegments(r.Path);
  } else {
    if (r.Authority) {
      t.Authority = r.Authority;
      t.Path = RemoveDotSegments(r.Path);
      t.Query = r.Query;
    } else {
      if (r.Path.empty()) {
        t.Path = base.Path;
        t.Query = r.Query ? r.Query : base.Query;
      } else {
        t.Path = RemoveDotSegments(r.Path.starts_with('/') ? r.Path : MergePaths(base, r.Path));
        t.Query = r.Query;
      }
      t.Authority = base.Authority;
    }
    t.Scheme = base.Scheme;
  }
  t.Fragment = r.Fragment;
  // An http URL names its root as "/".
  if (t.Authority && t.Path.empty()) t.Path = "/";
  return Compose(t);
}

bool HasHttpScheme(std::string_view Url) {
  const std::optional<std::string> scheme = SplitUri(Url).Scheme;
  return scheme && (SameTextAscii(*scheme, "http") || SameTextAscii(*scheme, "https"));
}

bool HasHost(std::string_view Url) {
  const std::optional<std::string> authority = SplitUri(Url).Authority;
  // The host as SplitUrl reads it, the one the fetch would go to.
  return authority && !SplitAuthority(*authority).Host.empty();
}

std::string RefererFor(const std::string& From, const std::string& To) {
  if (SplitUrl(From).Protocol == "https" && SplitUrl(To).Protocol != "https") return std::string();
  std::string referer = From.substr(0, From.find('#'));
  // The userinfo as SplitUrl finds it, with its "@".
  const TAuthority authority = SplitAuthority(UrlAuthority(referer));
  if (authority.UserInfo)
    referer.erase(static_cast<size_t>(authority.UserInfo->data() - referer.data()),
                  authority.UserInfo->size() + 1);
  return referer;
}

}  // namespace pixreel
