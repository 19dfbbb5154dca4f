#pragma once

#include <string>

namespace platform {

// Why a UrlConnection failed: a code of the kinds below and a text for logs.
struct UrlError {
  static constexpr int kCancelled = -999;
  static constexpr int kBadUrl = -1000;
  static constexpr int kTimedOut = -1001;
  static constexpr int kCannotConnect = -1004;
  static constexpr int kConnectionLost = -1005;  // a reset, or the answer was cut short
  static constexpr int kTooManyRedirects = -1007;
  static constexpr int kBadServerResponse = -1011;
  static constexpr int kSecureConnectionFailed = -1200;     // the TLS handshake failed
  static constexpr int kServerCertificateUntrusted = -1202;  // unknown CA, wrong name, expired

  int code = 0;
  std::string text;
};

}  // namespace platform
