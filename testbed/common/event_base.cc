/*
 * Makes the base through a temporary config, freed here either way; the base belongs to the
 * caller.
 */
#include "event_base.h"

#include <event2/event.h>

namespace testbed {

event_base* newPreciseEventBase() {
  event_config* config = event_config_new();
  if (config == nullptr) return nullptr;
  event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
  event_base* base = event_base_new_with_config(config);
  event_config_free(config);
  return base;
}

}  // namespace testbed
