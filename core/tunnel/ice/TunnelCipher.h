// The cipher of an ICE tunnel's datagrams: this side's X25519 key pair, the
// gateway's public key and one AES-128 key, the first 16 bytes of the shared
// secret, for both directions. A record is a random 16-byte IV followed by
// the AES-128-CBC ciphertext of the plaintext and its PKCS#7 padding (1 to
// 16 bytes, each equal to the pad length).
//
// Invariants: the key pair never changes; records are sealed and opened
// only after a peer key was accepted (tunnel_cipher_has_peer_key); the
// secret and the IVs come from OpenSSL's CSPRNG. No locks: the tunnel
// serialises its senders and has one receiver, and sealing and opening
// share no state, so they may run at once.
#ifndef CORE_TUNNEL_ICE_TUNNELCIPHER_H_
#define CORE_TUNNEL_ICE_TUNNELCIPHER_H_

#include <cstddef>
#include <cstdint>

struct TunnelCipher;

enum { TUNNEL_CIPHER_ENCRYPT = 0, TUNNEL_CIPHER_DECRYPT = 1 };

// A fresh key pair; null when memory or randomness is unavailable.
TunnelCipher* tunnel_cipher_new();
void tunnel_cipher_free(TunnelCipher* context);
// The 32-byte public key, X25519(secret, 9); points into the context.
const std::uint8_t* tunnel_cipher_public_key(const TunnelCipher* context);
// Key agreement with the gateway's 32-byte public key: 0. A key whose shared
// secret is all zero (a low-order point) is refused: -1, nothing changes.
int tunnel_cipher_set_peer_key(TunnelCipher* context, const std::uint8_t peerKey[32]);
bool tunnel_cipher_has_peer_key(const TunnelCipher* context);
// (length + 32) rounded down to a multiple of 16: the record of length
// plaintext bytes.
std::size_t tunnel_cipher_encrypted_size(std::size_t length);
// Encrypts (mode 0) or decrypts (mode 1) input. With a null output a buffer
// of the needed size is allocated with malloc (the caller frees it);
// otherwise the result must fit in capacity bytes and not overlap input.
// Returns the output and sets *outLength, or returns null with *outLength
// 0: no peer key, a record that is not a multiple of 16 or shorter than 32,
// bad padding, too small a capacity, no randomness or memory.
std::uint8_t* tunnel_cipher_crypt(TunnelCipher* context, int mode, const std::uint8_t* input,
                                  std::size_t length, std::uint8_t* output, std::size_t capacity,
                                  std::size_t* outLength);

#endif  // CORE_TUNNEL_ICE_TUNNELCIPHER_H_
