/*
 * Keeps the account's events as a flat list and grouped by month, loads them from the service and
 * removes them there. Both views share the same records, and getEventsResult rebuilds them
 * together while removeEventResult takes a record out of both. Replies reach the store through
 * weak pointers, so one that comes after the store is gone does nothing. Observers are told after
 * the lists have changed.
 */
#include "camera-app/state/EventStore.h"

#include <algorithm>
#include <utility>

#include "platform/Log.h"
#include "camera-app/state/CameraAppStrings.h"
#include "platform/ui/AlertView.h"

std::shared_ptr<EventStore> EventStore::create(korvista::REST* rest, std::shared_ptr<const EventData::Host> host) {
  return std::shared_ptr<EventStore>(new EventStore(rest, std::move(host)));
}

EventStore::EventStore(korvista::REST* rest, std::shared_ptr<const EventData::Host> host)
    : rest_(rest), host_(std::move(host)) {}

void EventStore::post(const char* name, const void* sender) const {
  if (host_->notifications) host_->notifications->post(name, sender);
}

void EventStore::getEvents() {
  std::weak_ptr<EventStore> weak = weak_from_this();
  rest_->getEvents(weak, [weak](const korvista::REST::Reply& reply, const std::any&) {
    if (const auto self = weak.lock()) self->getEventsResult(reply);
  });
}

void EventStore::getEventsResult(const korvista::REST::Reply& reply) {
  // A failed reply or one that is no array leaves the previous lists standing and posts nothing.
  if (!reply || !reply->isArray()) return;
  events_.clear();
  eventsIndex_.clear();
  eventsFlat_.clear();
  // Walks backwards, so a reply of A, B, C is listed as C, B, A. Testing before the decrement ends
  // the loop at once for an empty reply, without the unsigned index wrapping.
  for (std::size_t i = reply->size(); i-- > 0;) {
    Record event = EventData::eventFromDictionary(*reply->at(i), host_);
    if (!event) continue;
    const std::string month = event->getGrouppingValue();
    if (month.empty()) continue;
    auto& group = events_[month];
    // An empty group was just created by the lookup, so each month enters the index once, in the
    // order first met.
    if (group.empty()) eventsIndex_.push_back(month);
    group.push_back(event);
    eventsFlat_.push_back(std::move(event));
  }
  post(kGotEventsList, this);
}

void EventStore::removeEvent(const Record& event) {
  // A second request for a record is ignored while its first is still unanswered. The record
  // travels with the request as its parameter, which keeps the address stored in removing_ valid
  // until the reply.
  if (!event || !removing_.insert(event.get()).second) return;
  std::weak_ptr<EventStore> weak = weak_from_this();
  rest_->removeEvent(
      event->urlId(), weak,
      [weak](int status, const korvista::REST::Reply&, const std::any& param) {
        if (const auto self = weak.lock()) self->removeEventResult(status, std::any_cast<Record>(param));
      },
      event);
}

void EventStore::removeEventResult(int status, const Record& event) {
  // Cleared before the status is looked at, so a refused removal can be asked for again.
  removing_.erase(event.get());
  if (status / 100 != 2) {
    platform::Log::write("removeEvent " + event->urlId() + " refused: status " + std::to_string(status));
    platform::AlertView::create("", cameraText("Event_not_deleted"), {}, cameraText("OK"), {})->show();
    return;
  }
  eventsFlat_.erase(std::remove(eventsFlat_.begin(), eventsFlat_.end(), event), eventsFlat_.end());
  const auto group = events_.find(event->getGrouppingValue());
  if (group != events_.end()) {
    auto& records = group->second;
    records.erase(std::remove(records.begin(), records.end(), event), records.end());
    if (records.empty()) events_.erase(group);
  }
  post(kEventRemoved, event.get());
}

void EventStore::getEventDetails(int64_t eventId, std::function<void(Record)> done) {
  std::weak_ptr<EventStore> weak = weak_from_this();
  rest_->getEventDetails(std::to_string(eventId), weak,
                         [weak, done = std::move(done)](const korvista::REST::Reply& reply, const std::any&) {
                           const auto self = weak.lock();
                           if (!self) return;
                           // On a failed request done is not called at all, whereas an unusable
                           // entry calls it with null. The new record does not join the lists.
                           if (!reply) {
                             platform::Log::write("getEventDetails HTTP request has failed!");
                             return;
                           }
                           Record event = EventData::eventFromDictionary(*reply, self->host_);
                           if (done) done(std::move(event));
                         });
}

const std::vector<EventStore::Record>& EventStore::eventsOf(const std::string& month) const {
  static const std::vector<Record> kNone;
  const auto it = events_.find(month);
  return it == events_.end() ? kNone : it->second;
}

// Compares addresses, not ids: a record made separately for the same event, as by getEventDetails,
// gives -1.
int EventStore::indexOf(const EventData* event) const {
  for (std::size_t i = 0; i < eventsFlat_.size(); ++i)
    if (eventsFlat_[i].get() == event) return static_cast<int>(i);
  return -1;
}
