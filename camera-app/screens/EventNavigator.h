// What the event list and the event viewer may ask of the application: the
// loaded events, the service requests about them, and the viewer's
// showing. The delegate implements it; the screens see no more of it.
//
// Every call runs on the main loop. The list and the viewer hear of the
// results through the notifications of EventStore (kGotEventsList,
// kEventRemoved) and EventData (kGotPreviewImage) on notifications().
#pragma once

#include <memory>

#include "platform/NotificationCenter.h"
#include "camera-app/state/EventData.h"
#include "camera-app/state/EventStore.h"

class EventNavigator {
 public:
  virtual ~EventNavigator() = default;

  // The store the list and the viewer read.
  virtual const EventStore& eventStore() const = 0;
  virtual std::shared_ptr<platform::NotificationCenter> notifications() const = 0;
  // Loads the events again (EventStore::getEvents).
  virtual void getEvents() = 0;
  // Asks the service to delete the event (EventStore::removeEvent).
  virtual void removeEvent(const std::shared_ptr<EventData>& event) = 0;
  // Shows the one viewer (made on first use) on the event and pushes it
  // unless it is already the top screen; singleView: without neighbours.
  virtual void showEvent(const std::shared_ptr<EventData>& event, bool singleView) = 0;
};
