// Moves a run of plain bytes from a socket to a TLS client's socket,
// sealed with that client's session, on three threads besides the loop
// (kept from run to run): one reads the source, one seals records, one
// writes them, so the jobs overlap and the loop stays free. On the loop
// thread they together were the gateway's limit for a bulk download; on
// two (reading and sealing on one) that one was near it.
//
// Invariants: while it runs it alone uses the session (its owner neither
// reads nor writes through it; the session's records go into this pump,
// and its own write channel is back in place when the pump reports or
// stops), it owns the source's reads and the destination's writes; it
// holds at most about kQueued bytes between two of its threads; when it
// reports a run that ended well, every byte it took from the source
// reached the destination sealed. It owns neither socket nor the session. Reports come
// from the loop, never inside start.
#ifndef TESTBED_COMMON_TLS_RUN_PUMP_H_
#define TESTBED_COMMON_TLS_RUN_PUMP_H_

#include <event2/event.h>
#include <openssl/ssl.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "socket_pump.h"

namespace testbed {

class TlsRunPump {
 public:
  using End = SocketPump::End;
  using Done = SocketPump::Done;
  static constexpr uint64_t kNoLimit = SocketPump::kNoLimit;
  static constexpr size_t kQueued = 1024 * 1024;

  // Bytes handed from one thread to the next.
  struct Piece {
    std::unique_ptr<char[]> bytes;
    size_t room = 0;
    size_t size = 0;
  };

  TlsRunPump(event_base* base, evutil_socket_t from, SSL* session, evutil_socket_t to, Done done);
  // Stops a run first.
  ~TlsRunPump();
  TlsRunPump(const TlsRunPump&) = delete;
  TlsRunPump& operator=(const TlsRunPump&) = delete;

  // Makes the wake-up descriptors and the loop's event; false when the
  // kernel refuses.
  bool open();
  // Moves up to limit bytes (> 0). pending: bytes already sealed for the
  // destination (its queue when the run begins), written first. False when
  // a thread could not start (the run and pending are lost).
  bool start(uint64_t limit, std::string pending);
  // Ends a run at once, once its jobs have returned; what they still held
  // is lost.
  void stop();
  bool running() const { return running_; }
  // Plain bytes taken from the source in the last run; all delivered when
  // it reported kLimit or kSourceEnded.
  uint64_t moved() const { return taken_; }

 private:
  static void onFinished(evutil_socket_t, short, void* self);
  // Pieces on their way from one thread to the next, under mutex_.
  struct Handoff {
    std::deque<Piece> pieces;
    size_t bytes = 0;
    bool done = false;  // the thread that makes them has finished
  };
  void receive();
  void seal();
  void send();
  Piece sparePiece();
  // Waits while the next thread has kQueued bytes; false: stop.
  bool put(Handoff& to, Piece piece);
  // Takes all there is, waiting for some; false when the stage before has
  // finished and all is taken, or on stop.
  bool take(Handoff& from, std::deque<Piece>* pieces);
  // Pieces taken and done with.
  void release(Handoff& from, std::deque<Piece>* pieces);
  // A thread's last step: what it made (if anything) is complete; a
  // failure ends the run with kError and stops the others.
  void jobEnded(Handoff* made, bool failed);
  bool writeAll(const std::deque<Piece>& pieces);
  bool waitFor(evutil_socket_t fd, short events);
  void endThreads();

  event_base* base_;
  evutil_socket_t from_;
  SSL* session_;
  evutil_socket_t to_;
  Done done_;
  int stopFd_ = -1;      // readable once the threads must stop
  int finishedFd_ = -1;  // readable once the sender is done
  event* finished_ = nullptr;
  BIO* ownChannel_ = nullptr;  // the session's write channel, while a run borrows it
  bool running_ = false;
  uint64_t limit_ = 0;
  uint64_t taken_ = 0;   // the receiver's until its job returned
  Piece sealing_;        // the sealer's records of the current piece

  std::mutex mutex_;
  std::condition_variable changed_;
  Handoff plain_;   // received, for the sealer
  Handoff sealed_;  // sealed, for the sender
  std::vector<Piece> spare_;  // done with, kept for their room
  bool stopping_ = false;
  End end_ = End::kLimit;
  int active_ = 0;  // the run's jobs not yet returned
};

}  // namespace testbed

#endif  // TESTBED_COMMON_TLS_RUN_PUMP_H_
