// RtspRelay: the local end an RTSP reader (which can only open a socket)
// talks to when the camera sits behind a tunnel. It listens on 127.0.0.1 at
// a port of the system's choice; the reader opens readerUrl() with the
// transport option transportOption(). Every message the reader sends is cut
// out of the byte stream (RtspMessageSplitter), rewritten and carried to
// the camera; every byte the camera sends back is rewritten and queued to
// the reader.
//
// Two carriage modes, fixed by the tunnel's kind:
// - ICE mode ("TunnelViaICE"): option "tcp"; one byte stream through the
//   tunnel to the camera's address and RTSP port, and two datagram channels
//   (RTP, RTCP) relayed to the reader's UDP client ports once a SETUP names
//   them. The reader may start once that stream is connected (ready).
// - HTTP mode (any other tunnel): option "http"; the reader's GET and POST
//   each become a request through the tunnel, and the further bytes of each
//   local connection go onto its request's transport. Ready at once.
//
// The camera's bytes pass on as they arrive (RtspCameraStream: frames are
// not held back, a damaged frame length costs that frame, not the stream),
// as fast as the reader takes them: while more than a backlog of 1 MiB
// waits for the reader, the camera's side is paused, so a camera faster
// than its reader is held back as a reader reading it directly would hold
// it back, and memory stays bounded.
// When the camera's side ends (closed, failed, or sending what cannot be an
// RTSP message), what it sent before still reaches the reader in order,
// followed by the end of the stream; the camera's end is reported once the
// reader has left.
//
// Events (ready, error) run on the event-loop thread, never after stop has
// returned, and never after an error (the first error closes the relay).
// stop waits for an event under way, so a handler must not wait for a
// thread that is calling stop (it may call stop itself).
//
// Invariants:
// - At most two local connections are ever accepted; a third waits unserved.
// - Loop callbacks hold the relay weakly, so dropping the last reference
//   frees the listener, the connections and the channel ids.
// - stop returns at once from any thread; the sockets close on the loop.
#ifndef CAMERA_RTSPRELAY_H_
#define CAMERA_RTSPRELAY_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class LanDeviceCamera;
class Tunnel;

class RtspRelay : public std::enable_shared_from_this<RtspRelay> {
 public:
  struct Handlers {
    // The reader may open readerUrl() now.
    std::function<void()> ready;
    // The relay failed and closed; the text says why.
    std::function<void(const std::string&)> error;
  };

  // The report when the listener cannot be set up (start gave false).
  static constexpr const char* kListenerFailed = "Cannot setup local RTP proxy server";

  RtspRelay(std::shared_ptr<LanDeviceCamera> camera, std::shared_ptr<Tunnel> tunnel, bool low, Handlers handlers);
  ~RtspRelay();
  RtspRelay(const RtspRelay&) = delete;
  RtspRelay& operator=(const RtspRelay&) = delete;

  // Opens the listener (127.0.0.1, port 0) and, on the loop thread, the
  // carriage of the mode. False when the listener is refused; then nothing
  // else happens. Also false when called again or after stop. Needs a
  // runtime object.
  bool start();
  // Drops the handlers and closes everything on the loop thread; returns at
  // once. Safe to call more than once, and before start.
  void stop();

  // The listener's port; 0 before start or when it failed.
  std::uint16_t localPort() const { return localPort_; }
  bool iceMode() const { return iceMode_; }
  // "tcp" in ICE mode, "http" otherwise.
  std::string transportOption() const;
  // "rtsp://localhost:" + localPort() + "/" + the camera's path for the mode.
  std::string readerUrl() const;

 private:
  struct State;

  const std::shared_ptr<LanDeviceCamera> camera_;
  const std::shared_ptr<Tunnel> tunnel_;
  const bool low_;
  const bool iceMode_;
  std::uint16_t localPort_ = 0;
  std::atomic<bool> stopped_{false};
  std::shared_ptr<State> state_;  // everything the loop thread touches
};

#endif  // CAMERA_RTSPRELAY_H_
