/*
 * Computes MD5 digests as lower-case hex for strings, for files and for files it generates,
 * through OpenSSL's EVP interface. The public functions share one path: a fresh context, updates
 * over the bytes in order, then a finishing step that makes the text. Files pass through a 1 MiB
 * buffer, so memory use does not grow with their size.
 */
#include "support/file_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace testsupport {

namespace {

using DigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestCtx newMd5() {
  DigestCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (ctx) EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  return ctx;
}

std::string finishHex(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// splitmix64: every 8-byte word is a function of its index.
uint64_t wordAt(uint64_t index) {
  uint64_t z = index + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::string md5Hex(const std::string& data) {
  DigestCtx ctx = newMd5();
  EVP_DigestUpdate(ctx.get(), data.data(), data.size());
  return finishHex(ctx.get());
}

std::string md5OfFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "";
  DigestCtx ctx = newMd5();
  std::vector<char> buf(1 << 20);
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) EVP_DigestUpdate(ctx.get(), buf.data(), n);
  // fread gives 0 both at the end of the file and on an error; ferror tells them apart and has to
  // be asked before fclose.
  bool ok = !ferror(f);
  fclose(f);
  return ok ? finishHex(ctx.get()) : "";
}

std::string writeGeneratedFile(const std::string& path, uint64_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return "";
  DigestCtx ctx = newMd5();
  const size_t kBlock = 1 << 20;  // a multiple of 8
  std::vector<unsigned char> buf(kBlock);
  bool ok = true;
  for (uint64_t offset = 0; offset < size && ok; offset += kBlock) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, size - offset));
    for (size_t i = 0; i < n; i += 8) {
      // The index comes from the absolute offset, so block borders leave no trace: the second
      // block begins with word 131072.
      uint64_t w = wordAt((offset + i) / 8);
      // Low byte first on any host. A size of 10 takes 8 bytes of word 0 and 2 of word 1.
      for (size_t b = 0; b < 8 && i + b < n; ++b) buf[i + b] = static_cast<unsigned char>(w >> (8 * b));
    }
    EVP_DigestUpdate(ctx.get(), buf.data(), n);
    ok = fwrite(buf.data(), 1, n, f) == n;
  }
  // fclose writes out what is still buffered, so a full disk may show only here. It stands before
  // ok so that the file is closed after a failed write too.
  ok = (fclose(f) == 0) && ok;
  return ok ? finishHex(ctx.get()) : "";
}

}  // namespace testsupport
