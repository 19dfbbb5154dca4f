#pragma once

#include <sys/types.h>

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/GroupProcess.h"

namespace platform {

// A headless browser run for tests and the debugging pipe to it, used by
// one BrowserClient or shared by several (each on pages of its own).
//
// The browser is the chromium-headless-shell package's binary where it is
// installed, else the chromium package's own (found from the package's file
// list; the command of that name is a wrapper script whose browser would
// outlive a kill), started in a process group of its own with
// a fresh profile folder, speaking the debugging protocol on its
// descriptors 3 (commands) and 4 (answers and events; both ends of one
// socket here) as NUL-terminated JSON. Answers are matched to calls by id
// and waited for within a bound; the last kMaxKeptEvents events are kept
// in order, numbered from the start, for waitForEvent. Calls may come from
// several threads at once.
//
// Starting a browser costs seconds of CPU, so a test program may share one
// (shared()), one per binary: it lives until the program ends or
// closeShared(), and a shared browser that died is replaced by the next
// shared(). A caller whose pages frame PDFs asks for a PDF viewer
// (`pdfViewer`): the headless shell has none, so it gets the full browser. The
// destructor closes the browser and removes its profile folder.
class HeadlessBrowser {
 public:
  static constexpr std::size_t kMaxKeptEvents = 10000;

  // The browser binary from the preferred installed package's file list
  // (with a PDF viewer if asked); empty (with the reason in *why) when no
  // fitting package is installed.
  static std::string findBrowser(std::string* why, bool pdfViewer = false);

  // A new browser of the caller's own; null with the reason in *why.
  static std::shared_ptr<HeadlessBrowser> start(std::string* why, bool pdfViewer = false);
  // The program's shared browser of that binary: the one running, else a
  // new one.
  static std::shared_ptr<HeadlessBrowser> shared(std::string* why, bool pdfViewer = false);
  // The shared browsers running now, without starting one.
  static std::vector<std::shared_ptr<HeadlessBrowser>> sharedRunning();
  // Ends the shared browser as close() does, if `browser` is still a
  // shared one (null: every one); the next shared() starts a new one.
  // True when none was there or each closed on request.
  static bool closeShared(const std::shared_ptr<HeadlessBrowser>& browser, std::chrono::milliseconds bound);

  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // A protocol command to the browser (empty session) or to an attached
  // session; the answer's result, or no value with why in *error. A call on
  // a session whose page crashed fails at once: it would never be answered.
  std::optional<Json::Value> call(const std::string& method, const Json::Value& params,
                                  const std::string& session, std::chrono::milliseconds bound,
                                  std::string* error);
  // The number the next event will get.
  uint64_t eventCount() const;
  // The first event of this method numbered `since` or later, on the
  // session or on the browser itself, whose params `match` accepts (any
  // when not given); its params, or no value with why in *error.
  std::optional<Json::Value> waitForEvent(const std::string& method, const std::string& session,
                                          uint64_t since, std::chrono::milliseconds bound,
                                          const std::function<bool(const Json::Value&)>& match,
                                          std::string* error);
  // Whether the page of this session crashed (Inspector.targetCrashed).
  bool crashed(const std::string& session) const;

  // Browser.close and a bounded wait for the browser's exit, else SIGKILL
  // to its group. True when it closed on request; either way none of its
  // processes remain afterwards unless they would not die within the
  // bounds (then *error says so). Later calls fail.
  bool close(std::chrono::milliseconds bound, std::string* error);

  bool running() const;
  // The browser's pid, also its process group.
  pid_t pid() const { return process_.pid(); }
  // What the browser wrote to standard output and error, from byte `from`.
  std::string output(std::size_t from = 0) const;
  std::size_t outputSize() const;

 private:
  struct Event {
    std::string method;
    std::string session;
    Json::Value params;
  };

  HeadlessBrowser() = default;
  bool launch(const std::string& binary, std::string* why);
  bool send(const std::string& framed, std::string* error);
  void readLoop(int fd);

  GroupProcess process_;
  pid_t owner_ = -1;  // the process that started it (not a forked child)
  std::string profileDir_;
  std::string outputPath_;
  int socket_ = -1;  // one socket both ways; also the reader's
  std::thread reader_;
  std::mutex closing_;  // one close at a time
  std::mutex sending_;  // held while a frame goes out or the socket closes
  std::optional<bool> closed_;  // set by close(): whether on request

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::optional<Json::Value>> waiting_;  // calls awaiting answers
  std::deque<Event> events_;
  uint64_t eventsDropped_ = 0;  // events_.front() is event number eventsDropped_
  std::set<std::string> crashed_;  // sessions whose page crashed
  bool streamEnded_ = false;
  std::string streamError_;
};

}  // namespace platform
