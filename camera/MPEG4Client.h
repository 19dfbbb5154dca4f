// MPEG4Client: the video decoder of cameras that stream MPEG-4 Part 2 or
// H.264 over RTSP. Registered as "MPEG4Client", "MPEG4" and "H264"
// (registerMPEG4Client, declared with the registry); name() is "MPEG4VideoDecoder".
//
// A reader thread opens the input with FFmpeg (through the RtspRelay the
// decoder owns, or the input given to setInput) and queues the video
// packets; a video thread decodes them, encodes each picture as a PNG
// (PngPictureEncoder) and waits for room in a PictureRing; a refresh timer
// on the event loop shows the pictures at their pace (MPEG4FrameTiming)
// through onFrame with kImagePNG. Pictures of a camera (an rtsp:// input)
// that fell behind its live stream, after a stall, catch up: the refresh
// shows the newest waiting picture, and the video thread decodes without
// encoding a picture that has a newer packet queued behind it, until the
// shown pictures are near the live stream again. Until the first picture a snapshot
// decoder ("SnapshotVideoDecoder") previews the camera with JPEGs every
// kPreviewSeconds, whatever the setting "snapshotInterval" holds; its
// errors end only the preview.
//
// Sound: the first audio stream is queued too; an audio thread decodes it,
// converts it (AudioConverter) and writes it into an AudioOutput made by
// the key "coreaudio", held near the picture shown last (AudioSync), as of
// when it will be heard, after what the output already holds
// (AudioBacklog). The output starts with the stream unless muted (the
// camera's "mute" setting, then mute()); mute(true) stops it and
// mute(false) starts it again.
//
// Record mode (the runtime setting "hls" = "true" at construction): the
// video thread decodes nothing and copies the video packets into segment
// files in the folder of the setting "hls.path" (SegmentRecorder), closing
// them when it ends; no picture is shown, so the watchdog reports
// "timeout". Without a folder nothing is written.
//
// Errors (onError, on the loop thread, at most one): the relay's, "decode
// thread has failed" (the input could not be opened or probed, or has
// neither decodable video nor decodable sound), "end of stream" (the input kept ending through
// kLastingFailureMs of retries kFailedReadMs apart, once all before the end
// was shown), "read error: <FFmpeg's text>" (reads kept failing as many
// times; both only for an input given to setInput: through the relay the
// reader's leaving makes the relay report, with the camera's own end once
// the reader has read all the camera sent), "timeout" (no picture shown
// for LongIntervals' scale times 30 s;
// a stalled read gives up only after kReadTimeoutSeconds, so a frozen
// camera is reported by the watchdog).
//
// Invariants:
// - Pictures come only from a key picture on (key_frame or type I), at
//   most one per 40 ms.
// - stop returns at once from any thread and nothing reaches the callback
//   after it; the reader's blocking calls are interrupted, so the reader
//   and video threads end within a second even against a stalled camera.
//   Each thread holds the decoder until it ends.
// - Reads block for at most kReadTimeoutSeconds on a socket (unscaled).
// - An input with audio but no video plays its sound; the watchdog then
//   reports "timeout", as no picture is ever shown.
//
// Threads: start and stop on the caller's thread; relay, refresh, watchdog
// and every report on the event-loop thread; the reader and video threads
// of their own; the audio thread, and the output's render thread. mute and
// setVolume from any thread. reportMutex_ is held while the callback runs
// and by stop, never while the timer is stopped (a stop of the timer waits
// for its running refresh). audioMutex_ is held around the output's start
// and stop, so a mute never restarts an output its stream has closed.
#ifndef CAMERA_MPEG4CLIENT_H_
#define CAMERA_MPEG4CLIENT_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "camera/AudioSync.h"
#include "camera/LiveEdge.h"
#include "camera/MPEG4FrameTiming.h"
#include "camera/MPEG4PacketQueue.h"
#include "camera/PictureRing.h"
#include "camera/VideoDecoder.h"
#include "core/timer/WatchdogTimer.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
class AudioConverter;
class AudioOutput;
class LanDeviceCamera;
class PngPictureEncoder;
class RtspRelay;
class SegmentRecorder;
class Timer;
class Tunnel;

class MPEG4Client : public VideoDecoder, public WatchdogTimer, public std::enable_shared_from_this<MPEG4Client> {
 public:
  static constexpr float kWatchdogSeconds = 30.0f;
  static constexpr float kPreviewSeconds = 1.0f;  // between two preview snapshots
  static constexpr float kReadTimeoutSeconds = 10.0f;
  static constexpr int kVideoQueueBytes = 32768;  // the reader pauses above
  static constexpr int kAudioQueueBytes = 16384;  // likewise
  static constexpr int kFullQueueMs = 10;
  static constexpr int kFailedReadMs = 100;
  static constexpr int kLastingFailureMs = 1000;
  static constexpr int kRefreshMs = 40;
  static constexpr int kNoStreamRefreshMs = 200;

  MPEG4Client(std::shared_ptr<LanDeviceCamera> camera, std::shared_ptr<Tunnel> tunnel,
              std::shared_ptr<VideoDecoderCallback> callback);
  ~MPEG4Client() override;
  MPEG4Client(const MPEG4Client&) = delete;
  MPEG4Client& operator=(const MPEG4Client&) = delete;

  // Reads url (a file, or an rtsp:// address reached directly, interleaved
  // on its TCP connection) in place of the relay; call before start.
  void setInput(std::string url);

  // False, with the relay's report, when its listener is refused.
  bool start(bool low) override;
  void stop() override;
  unsigned getDeviceId() override;
  bool isLowResolution() override;
  std::string name() const override { return "MPEG4VideoDecoder"; }
  void mute(bool on) override;
  void setVolume(float volume) override;
  // Packets of sound dropped or played after a pause to stay near the
  // pictures, since start: the silences heard for that reason.
  unsigned soundHeldForPictures() const { return soundHeld_.load(); }
  // How far the last sound judged against a shown picture was ahead of it
  // (seconds, negative behind); 0 before any.
  double soundLeadOverPictures() const { return soundLead_.load(); }

 protected:
  void onTimeout() override;

 private:
  class PreviewCallback;

  void startReader(std::string url, std::string transport);
  void readInput(const std::string& url, const std::string& transport);
  bool openVideo(AVFormatContext* input, int index);
  void closeVideo();
  bool openAudio(AVFormatContext* input, int index);
  void closeAudio();
  void decodeAudio(std::shared_ptr<AudioOutput> output);
  // What becomes of the packet's sound, heard after the queued seconds the
  // output holds, against the picture shown last.
  AudioSync judge(const AVPacket* packet, double queued);
  // Decodes one packet and writes its sound; pcm is the thread's buffer.
  void play(const AVPacket* packet, AVFrame* frame, std::string* pcm, AudioOutput* output);
  void decodeVideo();
  // The record mode's video thread: packets into recorder.
  void recordVideo(SegmentRecorder* recorder, AVPacket* packet);
  // Decodes one packet (null data: drain); false ends the video thread.
  bool decode(const AVPacket* packet, AVFrame* frame, PngPictureEncoder* encoder);
  // false when the ring was closed or the picture could not be encoded.
  bool output(AVFrame* frame, PngPictureEncoder* encoder);
  // Waits up to ms for stop; true when stopping.
  bool pause(int ms);

  void refresh();
  void schedule(int ms);
  void endPreview();
  void showPreview(std::string picture, ImageType type);
  // Posts the report to the loop thread.
  void post(std::string message);
  void fail(const std::string& message);
  static int interrupted(void* decoder);

  const std::shared_ptr<LanDeviceCamera> camera_;
  const std::shared_ptr<Tunnel> tunnel_;

  std::mutex mutex_;
  std::shared_ptr<RtspRelay> relay_;
  std::shared_ptr<VideoDecoder> preview_;  // until the first picture
  std::shared_ptr<Timer> refreshTimer_;
  std::string input_;  // setInput's
  bool record_ = false;     // fixed at construction
  std::string recordPath_;  // the folder of record mode
  bool low_ = false;
  bool readerStarted_ = false;

  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> soundHeld_{0};
  std::atomic<double> soundLead_{0.0};
  std::condition_variable stopped_;  // with mutex_, wakes pause

  std::recursive_mutex reportMutex_;
  std::shared_ptr<VideoDecoderCallback> callback_;  // emptied by stop
  bool reported_ = false;                            // an error went out
  bool pictureShown_ = false;                        // previews end there

  // The video stream, set by the reader; the loop reads timing_ only after
  // videoOpen_ is seen true.
  MPEG4PacketQueue videoQueue_;
  PictureRing ring_;
  std::atomic<bool> videoOpen_{false};
  std::unique_ptr<MPEG4FrameTiming> timing_;
  AVCodecContext* videoCodec_ = nullptr;
  AVStream* videoStream_ = nullptr;
  std::thread videoThread_;
  double videoClock_ = 0.0;     // seconds, the next picture's time
  double frameDuration_ = 0.04;  // seconds, from the stream's rate
  bool keySeen_ = false;
  // Set by the refresh while the pictures catch up with a live stream.
  std::atomic<bool> catchingUp_{false};
  LiveEdge liveEdge_;  // a camera's (rtsp://) video packets, as read

  // The audio stream, set by the reader and used by the audio thread.
  MPEG4PacketQueue audioQueue_;
  AVCodecContext* audioCodec_ = nullptr;
  AVStream* audioStream_ = nullptr;
  std::unique_ptr<AudioConverter> converter_;
  std::thread audioThread_;
  std::mutex audioMutex_;
  std::shared_ptr<AudioOutput> audioOutput_;  // with audioMutex_; while the stream is open
  bool muted_;                                // with audioMutex_

  std::mutex clockMutex_;
  std::optional<double> shownTime_;  // with clockMutex_; the last shown picture's
};

#endif  // CAMERA_MPEG4CLIENT_H_
