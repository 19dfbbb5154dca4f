#include "core/config/GatewayClient.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

// Reads an optionally signed decimal integer at text[*pos] the way stream
// extraction would (leading blanks skipped, stops at the first character
// that cannot continue the number). False when there is no number or it
// does not fit 32 bits.
bool readInt(const std::string& text, std::size_t* pos, int32_t* out) {
  std::size_t i = *pos;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == digits) return false;
  errno = 0;
  long long value = std::strtoll(text.substr(start, i - start).c_str(), nullptr, 10);
  if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return false;
  *out = static_cast<int32_t>(value);
  *pos = i;
  return true;
}

}  // namespace

GatewayClient::Version::Version(const std::string& text) {
  std::size_t dot = text.find('.');
  std::string spaced = text;
  if (dot != std::string::npos) spaced[dot] = ' ';
  std::size_t pos = 0;
  int32_t maj = 0;
  if (!readInt(spaced, &pos, &maj)) return;  // 0.0
  if (dot == std::string::npos) {
    // A bare integer: N.0 when nothing but blanks follows it.
    for (std::size_t i = pos; i < spaced.size(); ++i)
      if (!std::isspace(static_cast<unsigned char>(spaced[i]))) return;
    major = maj;
    return;
  }
  if (pos > dot) return;  // no digit before the dot (".5"): unparsable
  int32_t min = 0;
  readInt(spaced, &pos, &min);  // "3." reads as 3.0
  major = maj;
  minor = min;
}

bool GatewayClient::Version::atLeast(int32_t a, int32_t b) const { return major > a || (major == a && minor >= b); }

bool GatewayClient::Version::atMost(int32_t a, int32_t b) const {
  if (b == std::numeric_limits<int32_t>::max()) return major <= a;
  return !atLeast(a, b + 1);
}

GatewayClient::GatewayClient() = default;

GatewayClient::GatewayClient(uint32_t id_, const std::string& stunAddress_, int32_t stunPort_,
                             const std::string& turnAddress_, int32_t turnPort_, const std::string& turnUsername_,
                             const std::string& turnPassword_, const std::string& relayIp_, int32_t relayPort_,
                             int32_t relayPortTLS_)
    : id(id_),
      stunAddress(stunAddress_),
      stunPort(stunPort_),
      turnAddress(turnAddress_),
      turnPort(turnPort_),
      turnUsername(turnUsername_),
      turnPassword(turnPassword_),
      relayIp(relayIp_),
      relayPort(relayPort_),
      relayPortTLS(relayPortTLS_) {}

void GatewayClient::setVersion(const std::string& text) { version = Version(text); }

bool GatewayClient::hasForward() const {
  // A gateway found on the LAN is reached only there, whatever its version.
  return forwardPort != 0 && !forwardAddress.empty() && (version.atLeast(3, 0) || !localForward || foundOnLan);
}

bool GatewayClient::operator!=(const GatewayClient& o) const {
  return id != o.id || stunAddress != o.stunAddress || stunPort != o.stunPort || turnAddress != o.turnAddress ||
         turnPort != o.turnPort || turnUsername != o.turnUsername || turnPassword != o.turnPassword ||
         relayIp != o.relayIp || relayPort != o.relayPort || relayPortTLS != o.relayPortTLS ||
         forwardAddress != o.forwardAddress || forwardPort != o.forwardPort || atLeastVersion3 != o.atLeastVersion3 ||
         localForward != o.localForward || version.major != o.version.major || version.minor != o.version.minor ||
         mac != o.mac || foundOnLan != o.foundOnLan;
}
