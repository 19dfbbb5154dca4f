/*
 * Reads Set-Cookie values into cookies, keeps them in one list under a mutex and builds the Cookie
 * header for a URL from those that fit. A received value goes through parseSetCookie, which
 * settles scope and expiry, and then through setCookie, which normalises the cookie and replaces,
 * appends or removes. Expiry is held as absolute wall seconds, so a later question needs just a
 * comparison with the clock. The clock is read before the mutex is taken, which keeps calls into
 * the main loop outside the lock. The list's order matters: it breaks ties between paths of equal
 * length.
 */
#include "platform/CookieStorage.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <utility>

#include "platform/AsciiLower.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace platform {

namespace {

// Max-Age beyond this (about 31 million years) counts as this: the sum with
// the wall time stays exact.
constexpr double kLongestMaxAge = 1e15;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Text made up of blanks alone gives an empty string, since begin runs up to end first.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A name or value that would break the Cookie header it goes into.
bool unfitForHeader(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters. As it is they pass, while a tab is refused.
    const auto byte = static_cast<unsigned char>(c);
    return c == ';' || byte < 0x20 || byte == 0x7f;
  });
}

bool isIpAddress(const std::string& host) {
  if (!host.empty() && host.front() == '[') return true;
  in_addr v4;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

// The host as cookies compare it: lower case, no brackets taken off (an
// IPv6 literal only ever matches itself).
std::string canonicalHost(const Url& url) { return asciiLower(url.host()); }

// Whether `domain` covers `host`: the same name, or a parent of a host name.
bool domainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  // The tail must begin right after a dot: "example.com" covers "a.example.com" but not
  // "badexample.com". The size test comes first because the later offsets subtract the lengths.
  return host.size() > domain.size() && !domain.empty() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.' && !isIpAddress(host);
}

// Whether the cookie path `cookiePath` covers the request path, segment-wise.
bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  // The equal-length test has to come first, so that the index after it stays inside requestPath.
  // The cookie path must not be empty because back() reads it; setCookie sees to that by storing
  // "/" instead. A path "/app/" covers "/app/kv" through its final slash, but not "/app".
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         requestPath[cookiePath.size()] == '/';
}

// A URL without a path asks for the root, so cookies scoped to "/" still match it.
std::string requestPath(const Url& url) { return url.path().empty() ? "/" : url.path(); }

// The folder of the request path: what a cookie without Path is scoped to.
std::string defaultPath(const Url& url) {
  const std::string& path = url.path();
  if (path.empty() || path[0] != '/') return "/";
  const std::size_t last = path.rfind('/');
  // "/app/login" gives "/app" and "/app/" gives "/app" too, while "/login" gives "/", since
  // cutting at position 0 would leave nothing.
  return last == 0 ? "/" : path.substr(0, last);
}

// The dates servers write in Expires (RFC 1123, RFC 850 with a two-digit
// year, asctime and their variants): fields found by their shape among the
// tokens, in any order.
std::optional<double> parseCookieDate(const std::string& text) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  // The colon (0x3a) is left out on purpose of the ranges, so "08:49:37" stays one token. Comma,
  // space and '-' are in them, so "06-Nov-94" falls into three.
  auto isDelimiter = [](unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
           (c >= 0x7b && c <= 0x7e);
  };
  // Each field is taken by the first token that fits it and is then closed to later ones. In "Sun,
  // 06 Nov 1994 08:49:37 GMT" the tokens "Sun" and "GMT" fit nothing and are passed over, so a
  // zone name has no effect on the result.
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t end = i;
    while (end < text.size() && !isDelimiter(static_cast<unsigned char>(text[end]))) ++end;
    const std::string token = text.substr(i, end - i);
    i = end;
    if (token.empty()) continue;
    // Leading digits (at most `most`), then anything; the count read.
    auto digits = [&](std::size_t from, std::size_t most, int& value) {
      std::size_t n = 0;
      value = 0;
      while (from + n < token.size() && n < most && std::isdigit(static_cast<unsigned char>(token[from + n]))) {
        value = value * 10 + (token[from + n] - '0');
        ++n;
      }
      return n;
    };
    int value = 0;
    // One or two digits for each part, with a colon after the first two. A token that fails part
    // way sets nothing and goes on to the tests below.
    if (!hour) {
      int h, m, s;
      std::size_t at = 0, n;
      if ((n = digits(at, 2, h)) > 0 && at + n < token.size() && token[at + n] == ':') {
        at += n + 1;
        if ((n = digits(at, 2, m)) > 0 && at + n < token.size() && token[at + n] == ':') {
          at += n + 1;
          if ((n = digits(at, 2, s)) > 0 &&
              (at + n == token.size() || !std::isdigit(static_cast<unsigned char>(token[at + n])))) {
            hour = h, minute = m, second = s;
            continue;
          }
        }
      }
    }
    if (!day) {
      const std::size_t n = digits(0, 2, value);
      // A third digit rules the token out as a day, which leaves "1994" for the year. With
      // "06-Nov-94" the order decides: 06 is the day because it comes first, and 94 then finds the
      // day taken.
      if (n > 0 && (n == token.size() || !std::isdigit(static_cast<unsigned char>(token[n])))) {
        day = value;
        continue;
      }
    }
    if (!month && token.size() >= 3) {
      const std::string prefix = asciiLower(token.substr(0, 3));
      const auto found = std::find(std::begin(kMonths), std::end(kMonths), prefix);
      // Three letters are enough, so "November" counts as "nov".
      if (found != std::end(kMonths)) {
        month = static_cast<int>(found - std::begin(kMonths)) + 1;
        continue;
      }
    }
    if (!year) {
      const std::size_t n = digits(0, 4, value);
      if (n >= 2 && (n == token.size() || !std::isdigit(static_cast<unsigned char>(token[n])))) {
        year = value;
        continue;
      }
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  int y = *year;
  // Two-digit years split at 70: 94 becomes 1994 and 37 becomes 2037. Three-digit years stay as
  // they are and fail the 1601 limit below.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  // No lower limits are needed for the time, as digits cannot yield a negative number.
  if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::tm fields{};
  fields.tm_year = y - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  fields.tm_sec = *second;
  // Takes the fields as UTC, whatever zone the host is in, and normalises them in place, which the
  // next check relies on.
  const time_t seconds = timegm(&fields);
  // timegm rolls 31 April on to 1 May: such a date does not exist.
  if (fields.tm_mday != *day) return std::nullopt;
  return static_cast<double>(seconds);
}

// Max-Age: an optional '-' and digits, nothing else.
std::optional<double> parseMaxAge(const std::string& text) {
  // Skips one '-'. Both "" and "-" then have no digits left and give no value.
  std::size_t at = text.empty() || text[0] != '-' ? 0 : 1;
  if (at == text.size()) return std::nullopt;
  double seconds = 0;
  for (; at < text.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
    // Limiting at each digit, not at the end, keeps an endless run of digits from growing to
    // infinity.
    seconds = std::min(kLongestMaxAge, seconds * 10 + (text[at] - '0'));
  }
  return text[0] == '-' ? -seconds : seconds;
}

// The moment of expiry itself already counts as expired. A cookie without an expiry never does.
bool expired(const Cookie& cookie, double wallNow) { return cookie.expires && *cookie.expires <= wallNow; }

// The clock of whichever main loop is current when asked, so the shared jar
// follows a test's virtual clock; the host's clock when there is none.
class CurrentLoopClock : public Clock {
 public:
  // The loop held for the call keeps its clock alive.
  double now() const override {
    const auto loop = MainLoop::current();
    return loop ? loop->clock().now() : real_.now();
  }
  double wallTime() const override {
    const auto loop = MainLoop::current();
    return loop ? loop->clock().wallTime() : real_.wallTime();
  }
  bool isVirtual() const override {
    const auto loop = MainLoop::current();
    return loop ? loop->clock().isVirtual() : false;
  }

 private:
  RealClock real_;
};

}  // namespace

CookieStorage::CookieStorage(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

CookieStorage& CookieStorage::shared() {
  // Never destroyed: the network thread may still store a cookie during exit.
  static CookieStorage* const jar = new CookieStorage(std::make_shared<CurrentLoopClock>());
  return *jar;
}

void CookieStorage::setCookie(const Cookie& given) {
  if (given.name.empty() || unfitForHeader(given.name) || unfitForHeader(given.value)) return;
  Cookie cookie = given;
  cookie.domain = asciiLower(cookie.domain);
  // Takes off one leading dot so that the domain compares equal to the form parseSetCookie gives.
  // hostOnly stays as the caller set it: ".example.com" with hostOnly true goes to "example.com"
  // alone.
  if (!cookie.domain.empty() && cookie.domain[0] == '.') cookie.domain.erase(0, 1);
  if (cookie.path.empty() || cookie.path[0] != '/') cookie.path = "/";
  const double wallNow = clock_->wallTime();
  std::lock_guard<std::mutex> lock(mutex_);
  // hostOnly and secure are no part of the identity, so a host-only cookie and a domain-wide one
  // with the same name, domain and path replace each other.
  const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& kept) {
    return kept.name == cookie.name && kept.domain == cookie.domain && kept.path == cookie.path;
  });
  // This is how a server deletes a cookie: Max-Age=0 arrives here with an expiry of 0.0 and takes
  // the stored one with it.
  if (expired(cookie, wallNow)) {
    if (same != cookies_.end()) cookies_.erase(same);
  } else if (same != cookies_.end()) {
    *same = std::move(cookie);  // keeps the older one's place in the order
  } else {
    cookies_.push_back(std::move(cookie));
  }
}

bool CookieStorage::setCookieFromHeader(const Url& from, const std::string& headerValue) {
  auto cookie = parseSetCookie(from, headerValue, clock_->wallTime());
  if (!cookie) return false;
  setCookie(*cookie);
  // True means the value was accepted, which includes one already expired that merely removed its
  // match.
  return true;
}

std::string CookieStorage::cookieHeader(const Url& to) const {
  const std::string host = canonicalHost(to);
  const std::string path = requestPath(to);
  const bool secureChannel = asciiLower(to.scheme()) == "https";
  const double wallNow = clock_->wallTime();
  // Points into cookies_, so it is filled after the purge below, which moves elements, and is used
  // only while the lock is held.
  std::vector<const Cookie*> sent;
  std::lock_guard<std::mutex> lock(mutex_);
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                [&](const Cookie& cookie) { return expired(cookie, wallNow); }),
                 cookies_.end());
  for (const Cookie& cookie : cookies_) {
    // A host-only cookie needs the very same name; the others also go to names below their domain.
    const bool hostFits = cookie.hostOnly ? host == cookie.domain : domainMatches(host, cookie.domain);
    if (hostFits && pathMatches(path, cookie.path) && (!cookie.secure || secureChannel)) sent.push_back(&cookie);
  }
  // Longest path first; among equals, the one stored first.
  std::stable_sort(sent.begin(), sent.end(),
                   [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
  std::string header;
  for (const Cookie* cookie : sent) {
    if (!header.empty()) header += "; ";
    header += cookie->name + "=" + cookie->value;
  }
  return header;
}

std::vector<Cookie> CookieStorage::cookies() const {
  const double wallNow = clock_->wallTime();
  std::lock_guard<std::mutex> lock(mutex_);
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                [&](const Cookie& cookie) { return expired(cookie, wallNow); }),
                 cookies_.end());
  return cookies_;
}

// Compares with the stored form: the domain must be given in lower case and without its leading
// dot, or nothing is removed.
void CookieStorage::remove(const std::string& name, const std::string& domain, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                [&](const Cookie& cookie) {
                                  return cookie.name == name && cookie.domain == domain && cookie.path == path;
                                }),
                 cookies_.end());
}

void CookieStorage::removeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  cookies_.clear();
}

std::optional<Cookie> CookieStorage::parseSetCookie(const Url& from, const std::string& headerValue,
                                                    double wallNow) {
  const std::size_t pairEnd = headerValue.find(';');
  const std::string pair = headerValue.substr(0, pairEnd);
  // The first '=' splits the pair, so "a=b=c" has the value "b=c". An empty value is allowed, an
  // empty name is not.
  const std::size_t equals = pair.find('=');
  if (equals == std::string::npos) return std::nullopt;
  Cookie cookie;
  cookie.name = trimmed(pair.substr(0, equals));
  cookie.value = trimmed(pair.substr(equals + 1));
  if (cookie.name.empty() || unfitForHeader(cookie.name) || unfitForHeader(cookie.value)) return std::nullopt;

  // Collected first and settled after the loop, because attributes come in any order. When one is
  // repeated the last usable one counts; an unreadable Max-Age or Expires leaves an earlier one
  // standing.
  std::optional<double> maxAge, expires;
  std::optional<std::string> domain, path;
  std::size_t at = pairEnd;
  while (at != std::string::npos) {
    const std::size_t next = headerValue.find(';', at + 1);
    // From just after one ';' up to the next. For "id=7; Path=/app; Secure" the rounds see "
    // Path=/app" and " Secure"; the last one takes the rest of the text and ends the loop.
    const std::string attribute = headerValue.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    at = next;
    const std::size_t eq = attribute.find('=');
    const std::string name = asciiLower(trimmed(attribute.substr(0, eq)));
    const std::string value = eq == std::string::npos ? "" : trimmed(attribute.substr(eq + 1));
    if (name == "max-age") {
      if (auto seconds = parseMaxAge(value)) maxAge = seconds;
    } else if (name == "expires") {
      if (auto date = parseCookieDate(value)) expires = date;
    } else if (name == "domain") {
      // A value of "." becomes empty here and is later treated as if no Domain had been given.
      if (!value.empty()) domain = asciiLower(value[0] == '.' ? value.substr(1) : value);
    } else if (name == "path") {
      path = value.empty() || value[0] != '/' ? defaultPath(from) : value;
    } else if (name == "secure") {
      cookie.secure = true;
    }
  }

  // Max-Age wins over Expires; zero or less is already past.
  if (maxAge) {
    // Made absolute here: Max-Age=60 read at wall time 1000 expires at 1060. For zero or less, 0.0
    // lies before any present wall time.
    cookie.expires = *maxAge <= 0 ? 0.0 : wallNow + *maxAge;
  } else if (expires) {
    cookie.expires = expires;
  }
  const std::string host = canonicalHost(from);
  if (domain && !domain->empty()) {
    // One leading dot is already gone, so a dot here means there were two. From "a.example.com",
    // Domain=example.com is accepted and Domain=b.example.com refused.
    if ((*domain)[0] == '.' || !domainMatches(host, *domain)) return std::nullopt;
    cookie.domain = *domain;
    cookie.hostOnly = false;
  } else {
    // No name to scope a cookie to.
    if (host.empty() || host[0] == '.') return std::nullopt;
    cookie.domain = host;
    cookie.hostOnly = true;
  }
  cookie.path = path ? *path : defaultPath(from);
  return cookie;
}

}  // namespace platform
