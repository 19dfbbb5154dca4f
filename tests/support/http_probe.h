// Reference clients for checking HTTP peers: curl, and a raw request whose
// answer is read until the server closes the connection.
#ifndef TESTS_SUPPORT_HTTP_PROBE_H_
#define TESTS_SUPPORT_HTTP_PROBE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

// Runs curl -sS with the arguments (60 s at most); its standard output and
// error land in *out. Returns curl's exit status.
int runCurl(const TempDir& scratch, std::vector<std::string> args, std::string* out);

// Benchmarks' peer: the seconds curl -sS with the arguments took, -1 when it
// failed. Its output goes where the arguments say.
double curlSeconds(std::vector<std::string> args);

// Writes a curl config at `path` that fetches `url` `count` times into
// /dev/null (for `curl --config path`); returns path.
std::string writeCurlUrlList(const std::string& path, const std::string& url, int count);

// Sends `request` to 127.0.0.1:port and returns every byte received until
// the server closes. *closed is false when it did not close within 20 s or
// the exchange failed.
std::string exchangeUntilClose(int port, const std::string& request, bool* closed);

// The same over TLS (the server's certificate is not checked).
struct TlsExchange {
  std::string later;        // sent once laterAfter bytes arrived, when set
  size_t laterAfter = 0;
  size_t atMost = SIZE_MAX;  // once that many arrived the client closes at once
};
std::string tlsExchangeUntilClose(int port, const std::string& request, bool* closed,
                                  const TlsExchange& script = {});

// One request with Connection: close to 127.0.0.1:port; *answer gets the
// reply's body as sent. Returns the status code, or -1 when the exchange
// failed or the reply was no HTTP.
int simpleExchange(int port, const std::string& method, const std::string& target,
                   const std::string& body, std::string* answer = nullptr);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_HTTP_PROBE_H_
