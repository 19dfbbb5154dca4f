/*
 * Computes the hashes and the text of a Digest reply: digestAuthorization builds the response from
 * nested md5Hex calls, and makeClientNonce supplies the random value that the caller puts into the
 * answer beforehand.
 */
#include "codec/DigestAnswer.h"

#include <openssl/rand.h>
#include <strings.h>

#include <cstdio>

#include "codec/MD5.h"

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string hexBytes(const unsigned char* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string md5Hex(const std::string& text) {
  MD5 md5;
  md5.update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  md5.finalize();
  return md5.hex_digest().get();
}

std::string makeClientNonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
  return hexBytes(bytes, sizeof bytes);
}

std::string digestAuthorization(const DigestAnswer& a) {
  char nc[16];
  // Hash and header need the same eight digits: a count of 1 gives "00000001".
  std::snprintf(nc, sizeof nc, "%08x", a.nonceCount);
  std::string ha1 = md5Hex(a.user + ":" + a.realm + ":" + a.password);
  // The session form folds both nonces into ha1, so clientNonce must be set even when qop is
  // empty.
  if (strcasecmp(a.algorithm.c_str(), "MD5-sess") == 0) ha1 = md5Hex(ha1 + ":" + a.nonce + ":" + a.clientNonce);
  const std::string ha2 =
      a.qop == "auth-int" ? md5Hex(a.method + ":" + a.uri + ":" + md5Hex(a.body)) : md5Hex(a.method + ":" + a.uri);
  const std::string response = a.qop.empty()
                                   ? md5Hex(ha1 + ":" + a.nonce + ":" + ha2)
                                   : md5Hex(ha1 + ":" + a.nonce + ":" + nc + ":" + a.clientNonce + ":" + a.qop + ":" + ha2);
  // Escaping applies to the header text only; the hashes above take the raw values, so a quote in
  // the user name is hashed without its backslash.
  std::string value = "Digest username=" + quoted(a.user) + ",realm=" + quoted(a.realm) + ",nonce=" + quoted(a.nonce) +
                      ",uri=" + quoted(a.uri);
  if (!a.qop.empty()) value += ",qop=" + a.qop + ",nc=" + nc + ",cnonce=" + quoted(a.clientNonce);
  value += ",response=" + quoted(response);
  if (!a.algorithm.empty()) value += ",algorithm=" + a.algorithm;
  if (a.opaque) value += ",opaque=" + quoted(*a.opaque);
  return value;
}
