// DemoSamples: the files the demo's devices hold, written into a fresh
// folder per device before the network starts: pictures with miniatures,
// nested folders, names with blanks and accents, a PDF of 150000 bytes, a
// text file, a folder of 150 letters, a folder of six JPEG pictures, an MP3
// and an MP4 (made by ffmpeg), and on the first device a 200 MiB file
// (sparse, so it costs no disk).
#ifndef DEMO_DEMOSAMPLES_H_
#define DEMO_DEMOSAMPLES_H_

#include <string>

// The text of the file the self-check reads.
extern const char kSampleNotesPath[];   // the device path, percent-escaped
extern const char kSampleNotesDevicePath[];  // the same, as the cache keeps it
extern const char kSampleNotesText[];

bool writeSamples(const std::string& folder, int deviceId, std::string* error);
// The pictures and movie of the phone's photo library (JPEGs and an MP4
// made by ffmpeg), written into `folder`.
bool writeLibrary(const std::string& folder, std::string* error);

#endif  // DEMO_DEMOSAMPLES_H_
