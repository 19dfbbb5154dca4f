/*
 * Wraps one OpenSSL digest context that lives as long as the object; finalized_ guards the order
 * update, finalize, hex_digest.
 */
#include "codec/MD5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <iostream>
#include <new>

MD5::MD5() : ctx_(EVP_MD_CTX_new()), digest_{}, finalized_(false) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
    // A throwing constructor gets no destructor call, so the context is freed here; freeing null
    // does nothing.
    EVP_MD_CTX_free(ctx_);
    throw std::bad_alloc();
  }
}

MD5::~MD5() { EVP_MD_CTX_free(ctx_); }

void MD5::update(const unsigned char* input, std::size_t length) {
  if (finalized_) {
    std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
    return;
  }
  EVP_DigestUpdate(ctx_, input, length);
}

void MD5::finalize() {
  if (finalized_) {
    std::cerr << "MD5::finalize:  Already finalized this digest!" << std::endl;
    return;
  }
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, digest_, &len);
  finalized_ = true;
}

std::unique_ptr<char[]> MD5::hex_digest() const {
  if (!finalized_) {
    std::cerr << "MD5::hex_digest:  Can't get digest if you haven't "
              << "finalized the digest!" << std::endl;
    std::unique_ptr<char[]> empty(new char[1]);
    empty[0] = '\0';
    return empty;
  }
  std::unique_ptr<char[]> hex(new char[33]);
  // Each call writes two digits and a terminator that the next pair overwrites; the last one lands
  // in hex[32].
  for (int i = 0; i < 16; ++i) std::snprintf(&hex[2 * i], 3, "%02x", digest_[i]);
  return hex;
}
