// The account's alarm events as the event list and the viewer read them:
// by month (`events`, key "yy.MM"), the months in list order
// (`events_index`) and every record in list order (`events_flat`). List
// order is the service's reply read from its last element to its first, so
// a reply written oldest first lists the newest first.
//
// It also sends the service's event requests: the list, one event's
// details, and deletions.
//
// Invariants (main thread only):
// - A fetch replaces all three stores at once; a fetch without a reply
//   (or whose reply is not an array) changes nothing and posts nothing.
// - A record leaves the stores only after the service answered its
//   deletion with a 2xx; then kEventRemoved is posted with the record as
//   sender. Any other answer keeps the record and shows an alert. A
//   deletion already on its way is not sent again.
// - A month whose last record left drops out of `events`; its key stays in
//   `events_index` until the next fetch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera-app/service/REST.h"
#include "camera-app/state/EventData.h"

class EventStore : public std::enable_shared_from_this<EventStore> {
 public:
  using Record = std::shared_ptr<EventData>;
  static constexpr const char* kGotEventsList = "kGotEventsList";
  static constexpr const char* kEventRemoved = "kEventRemoved";

  // rest outlives the store; host goes to every record made.
  static std::shared_ptr<EventStore> create(korvista::REST* rest, std::shared_ptr<const EventData::Host> host);

  // GET /kv/event; the reply rebuilds the stores and posts kGotEventsList.
  void getEvents();
  void getEventsResult(const korvista::REST::Reply& reply);
  // DELETE /kv/event/<id>.
  void removeEvent(const Record& event);
  void removeEventResult(int status, const Record& event);
  // GET /kv/event/<id>: the record, or null when no usable event came.
  void getEventDetails(int64_t eventId, std::function<void(Record)> done);

  const std::map<std::string, std::vector<Record>>& events() const { return events_; }
  const std::vector<std::string>& events_index() const { return eventsIndex_; }
  const std::vector<Record>& events_flat() const { return eventsFlat_; }
  // The month's records; empty for a month without any.
  const std::vector<Record>& eventsOf(const std::string& month) const;
  // Position in events_flat, or -1.
  int indexOf(const EventData* event) const;
  bool isRemoving(const EventData* event) const { return removing_.count(event) > 0; }
  const std::shared_ptr<const EventData::Host>& host() const { return host_; }

 private:
  EventStore(korvista::REST* rest, std::shared_ptr<const EventData::Host> host);
  void post(const char* name, const void* sender) const;

  korvista::REST* const rest_;
  const std::shared_ptr<const EventData::Host> host_;
  std::map<std::string, std::vector<Record>> events_;
  std::vector<std::string> eventsIndex_;
  std::vector<Record> eventsFlat_;
  std::set<const EventData*> removing_;
};
