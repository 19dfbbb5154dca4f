// The pictures and clips of the camera service's events. A picture is a
// small JPEG that any decoder reads, its colour taken from the event id and
// a comment naming it ("eventId=<id>"), so a test can tell whose picture
// arrived. The clip is one short MP4 (H.264, 320x240, two seconds) made by
// ffmpeg into the media folder the first time it is needed (or by the build,
// `testbed-service --make-media=FOLDER`) and read from there afterwards;
// made aside and renamed, so a reader never sees half of it.
#ifndef TESTBED_SERVICE_EVENT_MEDIA_H_
#define TESTBED_SERVICE_EVENT_MEDIA_H_

#include <string>

namespace service {

std::string eventPicture(const std::string& eventId);
// The clip's bytes; false (with *error) when it could not be made or read.
bool eventClip(const std::string& folder, std::string* bytes, std::string* error);
// The folder beside the running program ("<its folder>/service-media").
std::string defaultMediaFolder();

}  // namespace service

#endif  // TESTBED_SERVICE_EVENT_MEDIA_H_
