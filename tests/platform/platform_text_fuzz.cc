// Feeds arbitrary bytes to the readers of untrusted text: the image header
// reader, URL unescaping and parsing, format() with a hostile format
// (formats may come from a push payload) and a reply's Set-Cookie. The first
// byte picks the target.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/CookieStorage.h"
#include "platform/Format.h"
#include "platform/ImageHeader.h"
#include "platform/TextDecoding.h"
#include "platform/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const std::size_t length = size - 1;
  const std::string text(reinterpret_cast<const char*>(body), length);
  switch (data[0] % 4) {
    case 0: {
      // An exactly sized copy, so any read past the end is caught.
      std::vector<uint8_t> exact(body, body + length);
      const auto header = platform::readImageHeader(exact.data(), exact.size());
      if (header && (header->width == 0 || header->height == 0)) __builtin_trap();
      break;
    }
    case 1: {
      const auto plain = platform::Url::unescape(text);
      if (plain && platform::Url::unescape(platform::Url::percentEscape(*plain)) != plain) __builtin_trap();
      if (const auto url = platform::Url::parse(text)) {
        (void)url->standardized().text();
        (void)url->lastComponent();
      }
      (void)platform::decodeText(text);
      break;
    }
    case 3: {
      // "<url>\n<Set-Cookie value>", or the value alone from a fixed URL.
      const std::size_t newline = text.find('\n');
      auto from = newline == std::string::npos ? std::nullopt : platform::Url::parse(text.substr(0, newline));
      if (!from) from = platform::Url::parse("http://svc.example/app/kv");
      const std::string header = newline == std::string::npos ? text : text.substr(newline + 1);
      const auto cookie = platform::CookieStorage::parseSetCookie(*from, header, 1.6e9);
      if (cookie && (cookie->name.empty() || cookie->domain.empty() || cookie->domain[0] == '.' ||
                     cookie->path.empty() || cookie->path[0] != '/')) {
        __builtin_trap();
      }
      platform::CookieStorage jar(std::make_shared<platform::VirtualClock>(1.6e9));
      if (jar.setCookieFromHeader(*from, header) != cookie.has_value()) __builtin_trap();
      const std::string sent = jar.cookieHeader(*from);
      if (sent.find_first_of("\r\n") != std::string::npos) __builtin_trap();
      break;
    }
    default: {
      const std::vector<platform::FormatArg> args = {"text", 42, 3.5};
      (void)platform::format(text, args);
      (void)platform::format(text, {});
      break;
    }
  }
  return 0;
}
