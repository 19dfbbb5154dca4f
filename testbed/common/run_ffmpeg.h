// Makes media for the simulated devices with the ffmpeg program: a lavfi
// test source encoded as the output options say. Blocks until ffmpeg ends.
#ifndef TESTBED_COMMON_RUN_FFMPEG_H_
#define TESTBED_COMMON_RUN_FFMPEG_H_

#include <string>
#include <vector>

namespace testbed {

// Runs "ffmpeg -nostdin -loglevel error -y -f lavfi -i <source> <output...>"
// (the last of output names the file). True when ffmpeg exited with 0;
// otherwise false with what it wrote to its error output in *error.
bool runFfmpeg(const std::string& source, const std::vector<std::string>& output, std::string* error);

}  // namespace testbed

#endif  // TESTBED_COMMON_RUN_FFMPEG_H_
