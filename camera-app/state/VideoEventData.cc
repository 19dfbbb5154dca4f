/*
 * Reads the clip's fields from an event entry on top of what EventData takes, and builds the
 * clip's URL.
 */
#include "camera-app/state/VideoEventData.h"

#include <utility>

VideoEventData::VideoEventData(const platform::Value& entry, std::string urlId, int64_t dateEvent,
                               std::shared_ptr<const Host> host)
    : EventData(entry, std::move(urlId), dateEvent, std::move(host)),
      duration_(entry.getInt("duration")),
      dateStarted_(parseDate(entry.get("dateStarted").value_or(platform::Value()))),
      dateStopped_(parseDate(entry.get("dateStopped").value_or(platform::Value()))),
      dateStopRequested_(parseDate(entry.get("dateStopRequested").value_or(platform::Value()))),
      videoSize_(entry.getInt("videoFileSize").value_or(0)) {}

// Not a plain getter: a second call counts the clip's size again. The host must not be null, while
// its addUsage may be unset.
std::string VideoEventData::getMovieURL() const {
  if (host()->addUsage) host()->addUsage(usageKilobytes(videoSize_));
  return host()->baseUrl() + "/event/video?eventId=" + urlId();
}
