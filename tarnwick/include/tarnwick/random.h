// TarnRNG: the agent's source of credentials, candidate usernames and the
// tie-breaker. The default source draws from OpenSSL's CSPRNG, because in some
// modes the usernames are the only thing that authenticates a check. Tests
// install a deterministic source through tarn_rng_set_new_func.
#ifndef TARNWICK_RANDOM_H_
#define TARNWICK_RANDOM_H_

#include <cstddef>
#include <cstdint>

typedef struct _TarnRNG TarnRNG;

struct _TarnRNG {
  void (*seed)(TarnRNG* rng, uint32_t seed);
  // Fills buf with len random bytes.
  void (*generate_bytes)(TarnRNG* rng, size_t len, unsigned char* buf);
  // A value in [low, high); high must be above low.
  uint32_t (*generate_int)(TarnRNG* rng, uint32_t low, uint32_t high);
  void (*destroy)(TarnRNG* rng);
  void* priv;
};

// A new source: made by the hook when one is set, else the CSPRNG source.
TarnRNG* tarn_rng_new(void);
// Installs (or with null removes) the process-wide constructor hook.
void tarn_rng_set_new_func(TarnRNG* (*func)(void));

void tarn_rng_seed(TarnRNG* rng, uint32_t seed);
void tarn_rng_generate_bytes(TarnRNG* rng, size_t len, unsigned char* buf);
uint32_t tarn_rng_generate_int(TarnRNG* rng, uint32_t low, uint32_t high);
// len characters from [A-Za-z0-9]; the buffer is not terminated.
void tarn_rng_generate_bytes_print(TarnRNG* rng, size_t len, char* buf);
void tarn_rng_free(TarnRNG* rng);

#endif  // TARNWICK_RANDOM_H_
