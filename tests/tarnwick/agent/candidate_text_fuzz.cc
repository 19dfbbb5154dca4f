// Feeds arbitrary text to the candidate-list reader and writes back what it
// accepted; the written text must read back to as many candidates.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarnwick/candidate_text.h"
#include "tarnwick/util/gmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  unsigned char key[TARN_CANDIDATES_KEY_LEN];
  GSList* list = tarn_candidates_from_string(text.c_str(), key, nullptr);
  if (list == nullptr) return 0;
  char* written = tarn_candidates_to_string(list, key, 1);
  if (written != nullptr) {
    GSList* again = tarn_candidates_from_string(written, nullptr, nullptr);
    // "m" items expand again on every read, so only growth is allowed.
    if (again == nullptr || g_slist_length(again) < g_slist_length(list)) abort();
    tarn_candidates_list_free(again);
    g_free(written);
  }
  tarn_candidates_list_free(list);
  return 0;
}
