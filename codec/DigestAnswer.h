// The Authorization value that answers an HTTP Digest challenge (RFC 7616
// with MD5 or MD5-sess; RFC 2069's form when no qop is chosen), computed in
// one place for every client of the system. Choosing the challenge and the
// qop, and refusing bad challenges, stay with the caller.
#ifndef CODEC_DIGESTANSWER_H_
#define CODEC_DIGESTANSWER_H_

#include <cstddef>
#include <optional>
#include <string>

struct DigestAnswer {
  std::string user;
  std::string password;
  // From the challenge; an empty algorithm is MD5 and is not sent back.
  std::string realm;
  std::string nonce;
  std::string algorithm;
  std::optional<std::string> opaque;  // sent back when the challenge had one
  std::string qop;                    // "", "auth" or "auth-int"
  unsigned nonceCount = 1;            // answers to this nonce, this one included
  std::string clientNonce;            // fresh for each answer (MD5-sess and qop use it)
  std::string method;                 // of the request line
  std::string uri;                    // the request target
  std::string body;                   // hashed for "auth-int"
};

// Digest username="…",realm="…",nonce="…",uri="…"[,qop=…,nc=…,cnonce="…"],
// response="…"[,algorithm=…][,opaque="…"]; quoted values escape '"' and '\'.
std::string digestAuthorization(const DigestAnswer& answer);

// The 32 lower-case hexadecimal digits of text's MD5.
std::string md5Hex(const std::string& text);
// Two lower-case hexadecimal digits per byte.
std::string hexBytes(const unsigned char* bytes, std::size_t count);
// 16 bytes of the system's random generator in hex; empty when it fails, so
// the caller fails the answer instead of sending a guessable nonce.
std::string makeClientNonce();

#endif  // CODEC_DIGESTANSWER_H_
