/*
 * Holds early sends as copies in a first-in, first-out queue, so a caller may reuse its buffer
 * after a push.
 */
#include "socket/pending_sends.h"

void pending_sends_push(PendingSends* queue, const TarnAddress* to, unsigned int len,
                        const char* buf) {
  PendingSend entry;
  entry.data.assign(buf, buf + len);
  if (to != nullptr) {
    entry.to = *to;
  } else {
    // Flush passes an address for each entry, so a null destination becomes a freshly initialised
    // one.
    tarn_address_init(&entry.to);
  }
  queue->push_back(std::move(entry));
}

void pending_sends_flush(PendingSends* queue, TarnSocket* base) {
  while (!queue->empty()) {
    PendingSend& entry = queue->front();
    tarn_socket_send(base, &entry.to, static_cast<unsigned>(entry.data.size()), entry.data.data());
    queue->pop_front();
  }
}
