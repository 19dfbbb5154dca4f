// MD5 digest (RFC 1321) for Digest authentication: update with bytes, then
// finalize once, then read the digest as hex. Misuse (update or finalize
// after finalization, hex_digest before it) is reported on standard error
// and changes nothing.
#ifndef CODEC_MD5_H_
#define CODEC_MD5_H_

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

class MD5 {
 public:
  MD5();
  ~MD5();
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  void update(const unsigned char* input, std::size_t length);
  void finalize();
  // 32 lower-case hex digits and a terminator (33 bytes); an empty text
  // before finalize.
  std::unique_ptr<char[]> hex_digest() const;

 private:
  evp_md_ctx_st* ctx_;
  unsigned char digest_[16];
  bool finalized_;
};

#endif  // CODEC_MD5_H_
