/*
 * Multiplies a curve point by a secret scalar, working modulo p = 2^255 - 19. Bytes are unpacked
 * into limbs, the ladder runs over the scalar's bits, and one inversion turns the projective
 * result into the single value that pack writes out. add and sub leave their limbs uncarried,
 * possibly negative; mul brings them back near 16 bits, and only pack yields the unique reduced
 * form.
 */
#include "tunnel/ice/Curve25519.h"

#include <cstring>

namespace {

using Field = std::int64_t[16];

constexpr std::int64_t k121665[16] = {0xDB41, 1};

// Carries each limb into the next; the top one wraps around times 38.
void carry(std::int64_t* o) {
  // The bias added first makes c one too large, hence c - 1 moves on: 0x12345 becomes 0x22345, c
  // is 2, the next limb gains 1 and 0x2345 stays. At i = 15 the target is limb 0, as 2^256 equals
  // 38 modulo p.
  for (int i = 0; i < 16; ++i) {
    o[i] += (std::int64_t(1) << 16);
    std::int64_t c = o[i] >> 16;
    o[(i + 1) * (i < 15)] += c - 1 + 37 * (c - 1) * (i == 15);
    o[i] -= c * (std::int64_t(1) << 16);
  }
}

// Swaps p and q when b is 1, without a branch.
void select(std::int64_t* p, std::int64_t* q, int b) {
  std::int64_t mask = ~(std::int64_t(b) - 1);
  for (int i = 0; i < 16; ++i) {
    std::int64_t t = mask & (p[i] ^ q[i]);
    p[i] ^= t;
    q[i] ^= t;
  }
}

void pack(std::uint8_t* o, const std::int64_t* n) {
  Field m;
  Field t;
  std::memcpy(t, n, sizeof(t));
  carry(t);
  carry(t);
  carry(t);
  // The carried value lies below 2^256, which is 2p + 38, so p may have to come off twice. A
  // borrow out of m[15] means t was already below p, and t is kept.
  for (int j = 0; j < 2; ++j) {
    m[0] = t[0] - 0xFFED;
    for (int i = 1; i < 15; ++i) {
      m[i] = t[i] - 0xFFFF - ((m[i - 1] >> 16) & 1);
      m[i - 1] &= 0xFFFF;
    }
    m[15] = t[15] - 0x7FFF - ((m[14] >> 16) & 1);
    int b = static_cast<int>((m[15] >> 16) & 1);
    m[14] &= 0xFFFF;
    select(t, m, 1 - b);
  }
  for (int i = 0; i < 16; ++i) {
    o[2 * i] = static_cast<std::uint8_t>(t[i] & 0xFF);
    o[2 * i + 1] = static_cast<std::uint8_t>(t[i] >> 8);
  }
}

void unpack(std::int64_t* o, const std::uint8_t* n) {
  for (int i = 0; i < 16; ++i) o[i] = n[2 * i] + (std::int64_t(n[2 * i + 1]) << 8);
  o[15] &= 0x7FFF;  // the top bit of the u-coordinate is ignored
}

void add(std::int64_t* o, const std::int64_t* a, const std::int64_t* b) {
  for (int i = 0; i < 16; ++i) o[i] = a[i] + b[i];
}

void sub(std::int64_t* o, const std::int64_t* a, const std::int64_t* b) {
  for (int i = 0; i < 16; ++i) o[i] = a[i] - b[i];
}

void mul(std::int64_t* o, const std::int64_t* a, const std::int64_t* b) {
  std::int64_t t[31] = {0};
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) t[i + j] += a[i] * b[j];
  }
  // Limb i + 16 weighs 2^256 times limb i, so it folds back times 38. Working in t lets o be the
  // same array as a or b, which the ladder relies on.
  for (int i = 0; i < 15; ++i) t[i] += 38 * t[i + 16];
  std::memcpy(o, t, 16 * sizeof(std::int64_t));
  carry(o);
  carry(o);
}

void square(std::int64_t* o, const std::int64_t* a) { mul(o, a, a); }

// o := i^(p-2), the inverse.
void invert(std::int64_t* o, const std::int64_t* i) {
  Field c;
  std::memcpy(c, i, sizeof(c));
  // p - 2 is 2^255 - 21, whose bits 254 to 0 are all ones except bits 2 and 4; c starts as bit
  // 254. Zero yields zero.
  for (int a = 253; a >= 0; --a) {
    square(c, c);
    if (a != 2 && a != 4) mul(c, c, i);
  }
  std::memcpy(o, c, sizeof(c));
}

}  // namespace

void curve25519_scalarmult(std::uint8_t output[32], const std::uint8_t scalar[32],
                           const std::uint8_t point[32]) {
  std::uint8_t z[32];
  std::memcpy(z, scalar, 32);
  z[31] = static_cast<std::uint8_t>((z[31] & 127) | 64);
  z[0] &= 248;
  Field x;
  unpack(x, point);
  Field a = {1};
  Field b;
  Field c = {0};
  Field d = {1};
  Field e;
  Field f;
  std::memcpy(b, x, sizeof(b));
  // Before each step a/c and b/d stand for neighbouring multiples of the point, starting at
  // infinity and the point itself. Swapping by the bit before and after lets the same arithmetic
  // serve both bit values.
  for (int i = 254; i >= 0; --i) {
    int r = (z[i >> 3] >> (i & 7)) & 1;
    select(a, b, r);
    select(c, d, r);
    add(e, a, c);
    sub(a, a, c);
    add(c, b, d);
    sub(b, b, d);
    square(d, e);
    square(f, a);
    mul(a, c, a);
    mul(c, b, e);
    add(e, a, c);
    sub(a, a, c);
    square(b, a);
    sub(c, d, f);
    mul(a, c, k121665);
    add(a, a, d);
    mul(c, c, a);
    mul(a, d, f);
    mul(d, b, x);
    square(b, e);
    select(a, b, r);
    select(c, d, r);
  }
  invert(c, c);
  mul(a, a, c);
  pack(output, a);
  std::memset(z, 0, sizeof(z));
}
