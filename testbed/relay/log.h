// One line per event on standard error, flushed at once: tests read the log
// of a running relay to see which messages it handled.
#ifndef TESTBED_RELAY_LOG_H_
#define TESTBED_RELAY_LOG_H_

namespace relay {

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace relay

#endif  // TESTBED_RELAY_LOG_H_
