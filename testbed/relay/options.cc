/*
 * Turns the command line into an Options and supplies the usage text. parseOptions tries each
 * argument first as name=value and then as a bare flag, and stops at the first one that is unknown
 * or has a bad value. Settings that are not named keep the defaults of the struct, except the
 * address, which is set to loopback before the loop. A failed parse can leave earlier arguments
 * already stored in *out.
 */
#include "options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace relay {

namespace {

// Parses a whole decimal number in [low, high].
bool parseNumber(const char* text, long low, long high, int* out) {
  // strtol on empty text returns 0 with end at the terminator, which the checks below would accept
  // as a number.
  if (*text == '\0') return false;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // The test of *end refuses trailing text such as "80x", and the range is checked while the value
  // is still a long.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

// When arg is "name=value", points *value at the value.
bool matchValue(const char* arg, const char* name, const char** value) {
  size_t n = strlen(name);
  // The '=' test keeps "--port" from matching "--ports-file=x", where the next character is 's'.
  if (strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  *value = arg + n + 1;
  return true;
}

}  // namespace

const char* usageText() {
  return "usage: testbed-relay --port=N [--ports-file=FILE] [--address=IPV4] [--lifetime=SECONDS] [--no-lifetime]\n"
         "         [--lock-delay-ms=MS] [--drop-before-lock] [--split-writes]\n"
         "         [--oversized-frame] [--pseudo-tls]\n";
}

bool parseOptions(int argc, char** argv, Options* out, std::string* error) {
  out->address = htonl(INADDR_LOOPBACK);
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = nullptr;
    if (matchValue(arg, "--port", &value)) {
      if (!parseNumber(value, 0, 65535, &out->port)) {
        *error = std::string("bad port: ") + value;
        return false;
      }
    } else if (matchValue(arg, "--ports-file", &value)) {
      out->portsFile = value;
    } else if (matchValue(arg, "--address", &value)) {
      in_addr parsed;
      if (inet_pton(AF_INET, value, &parsed) != 1) {
        *error = std::string("bad address: ") + value;
        return false;
      }
      out->address = parsed.s_addr;
    } else if (matchValue(arg, "--lifetime", &value)) {
      if (!parseNumber(value, 1, 86400, &out->lifetimeSeconds)) {
        *error = std::string("bad lifetime: ") + value;
        return false;
      }
    } else if (matchValue(arg, "--lock-delay-ms", &value)) {
      if (!parseNumber(value, 0, 600000, &out->lockDelayMs)) {
        *error = std::string("bad lock delay: ") + value;
        return false;
      }
    } else if (strcmp(arg, "--no-lifetime") == 0) {
      out->sendLifetime = false;
    } else if (strcmp(arg, "--drop-before-lock") == 0) {
      out->dropBeforeLock = true;
    } else if (strcmp(arg, "--split-writes") == 0) {
      out->splitWrites = true;
    } else if (strcmp(arg, "--oversized-frame") == 0) {
      out->oversizedFrame = true;
    } else if (strcmp(arg, "--pseudo-tls") == 0) {
      out->pseudoTls = true;
    } else {
      *error = std::string("unknown argument: ") + arg;
      return false;
    }
  }
  // The port starts at -1 and parseNumber accepts nothing below 0, so a negative value means the
  // option was not given.
  if (out->port < 0) {
    *error = "--port is required";
    return false;
  }
  return true;
}

}  // namespace relay
