#include "stun/stunhmac.h"

#include "stun/crc32.h"
#include "stun/md5.h"
#include "stun/sha1.h"
#include "stun/stunmessage.h"

void stun_sha1(const uint8_t* msg, size_t mi_offset, uint16_t hashed_length, bool zero_pad,
               const uint8_t* key, size_t key_len, uint8_t sha[20]) {
  static const uint8_t kZeros[64] = {0};
  uint8_t len_field[2] = {static_cast<uint8_t>(hashed_length >> 8),
                          static_cast<uint8_t>(hashed_length)};
  HMAC_SHA1_CTX ctx;
  hmac_sha1_init(&ctx, key, key_len);
  hmac_sha1_update(&ctx, msg, 2);
  hmac_sha1_update(&ctx, len_field, 2);
  hmac_sha1_update(&ctx, msg + 4, mi_offset - 4);
  if (zero_pad && mi_offset % 64 != 0) hmac_sha1_update(&ctx, kZeros, 64 - mi_offset % 64);
  hmac_sha1_final(&ctx, sha);
}

uint32_t stun_fingerprint(const uint8_t* msg, size_t fp_offset, bool wlm2009) {
  crc_data data[1] = {{msg, fp_offset}};
  return stun_crc32(data, 1, wlm2009) ^ STUN_FINGERPRINT_XOR;
}

namespace {

void strip(const uint8_t** s, size_t* len) {
  while (*len > 0 && ((*s)[*len - 1] == '\0')) (*len)--;
  if (*len > 0 && (*s)[0] == '"') {
    (*s)++;
    (*len)--;
  }
  if (*len > 0 && (*s)[*len - 1] == '"') (*len)--;
}

}  // namespace

void stun_hash_creds(const uint8_t* realm, size_t realm_len, const uint8_t* username,
                     size_t username_len, const uint8_t* password, size_t password_len,
                     uint8_t md5[16]) {
  static const uint8_t kColon = ':';
  strip(&realm, &realm_len);
  strip(&username, &username_len);
  strip(&password, &password_len);
  MD5_CTX_T ctx;
  md5_init(&ctx);
  md5_update(&ctx, username, username_len);
  md5_update(&ctx, &kColon, 1);
  md5_update(&ctx, realm, realm_len);
  md5_update(&ctx, &kColon, 1);
  md5_update(&ctx, password, password_len);
  md5_final(&ctx, md5);
}
