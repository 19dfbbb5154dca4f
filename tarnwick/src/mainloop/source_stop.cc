/*
 * Ends a held source once: the cleared pointer makes a repeated stop do nothing.
 */
#include "mainloop/source_stop.h"

void agent_source_stop(GSource** source) {
  if (*source == nullptr) return;
  g_source_destroy(*source);
  g_source_unref(*source);
  *source = nullptr;
}
