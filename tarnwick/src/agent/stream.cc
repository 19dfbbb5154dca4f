/*
 * Builds and frees a stream with its components, finds a component by id and fills in the local
 * credentials, which stay empty strings from the zeroed allocation until
 * stream_initialize_credentials runs.
 */
#include "agent/stream.h"

#include "tarnwick/util/gmem.h"

namespace {

void free_component(void* data, void*) { component_free(static_cast<Component*>(data)); }

// Writes len + 1 bytes to out: a 22-character password puts its terminator at index 22, inside the
// 257-byte field.
void generate_text(TarnRNG* rng, size_t len, char* out) {
  tarn_rng_generate_bytes_print(rng, len, out);
  out[len] = '\0';
}

}  // namespace

Stream* stream_new(unsigned int n_components) {
  Stream* stream = static_cast<Stream*>(g_malloc0(sizeof(Stream)));
  stream->n_components = n_components;
  for (unsigned int id = 1; id <= n_components; id++)
    stream->components = g_slist_append(stream->components, component_new(id));
  return stream;
}

void stream_free(Stream* stream) {
  // Components go first, since the list nodes are what leads to them.
  g_slist_foreach(stream->components, free_component, nullptr);
  g_slist_free(stream->components);
  g_free(stream);
}

Component* stream_find_component_by_id(const Stream* stream, unsigned int id) {
  for (GSList* i = stream->components; i != nullptr; i = i->next) {
    Component* component = static_cast<Component*>(i->data);
    if (component->id == id) return component;
  }
  return nullptr;
}

void stream_initialize_credentials(Stream* stream, TarnRNG* rng) {
  generate_text(rng, TARN_STREAM_DEF_UFRAG, stream->local_ufrag);
  generate_text(rng, TARN_STREAM_DEF_PWD, stream->local_password);
}
