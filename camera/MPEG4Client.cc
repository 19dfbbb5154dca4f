/*
 * Plays a camera's video and sound with FFmpeg and hands pictures to the callback as PNGs. start
 * opens a relay through the tunnel, or takes a given input, and a detached reader thread sorts
 * packets into two queues. A video thread decodes into a picture ring, or records instead, while
 * an audio thread writes to the sound output. A one-shot timer empties the ring at the right pace
 * and publishes the time shown, which the sound follows. Snapshots fill in until the first decoded
 * picture. stop raises a flag, wakes the waits and drops the callback; the reader then joins both
 * threads and closes the input.
 */
#include "camera/MPEG4Client.h"

#include <pthread.h>

#include <chrono>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "camera/AudioConverter.h"
#include "camera/AudioOutput.h"
#include "camera/LanDeviceCamera.h"
#include "camera/PngPictureEncoder.h"
#include "camera/RtspRelay.h"
#include "camera/SegmentRecorder.h"
#include "camera/SnapshotClient.h"
#include "core/registry/factory.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "core/timer/LongIntervals.h"
#include "core/timer/Timer.h"

namespace {

constexpr const char* kReaderFailed = "decode thread has failed";

// The steady clock does not jump when the system time is set, so differences between two readings
// can be used for pacing.
double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string errorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(error, text, sizeof(text));
  return text;
}

}  // namespace

// Shows the preview's pictures as the decoder's own until the first
// decoded one; a failing preview only ends the preview.
class MPEG4Client::PreviewCallback : public VideoDecoderCallback {
 public:
  explicit PreviewCallback(std::weak_ptr<MPEG4Client> owner) : owner_(std::move(owner)) {}
  void onFrame(std::shared_ptr<VideoDecoder>, std::string picture, ImageType type) override {
    if (auto owner = owner_.lock()) owner->showPreview(std::move(picture), type);
  }
  void onError(std::shared_ptr<VideoDecoder>, std::string) override {
    if (auto owner = owner_.lock()) owner->endPreview();
  }

 private:
  // Weak, because the decoder owns the preview: a strong reference back could keep both alive.
  const std::weak_ptr<MPEG4Client> owner_;
};

MPEG4Client::MPEG4Client(std::shared_ptr<LanDeviceCamera> camera, std::shared_ptr<Tunnel> tunnel,
                         std::shared_ptr<VideoDecoderCallback> callback)
    : camera_(std::move(camera)),
      tunnel_(std::move(tunnel)),
      callback_(std::move(callback)),
      muted_(camera_ && camera_->isMuted()) {
  try {
    auto env = GlobalEnv::getInstance();
    // Read once, so a later change of the setting does not reach an existing decoder. Only the
    // exact text "true" turns recording on.
    record_ = env->getSetting("hls") == "true";
    recordPath_ = env->getSetting("hls.path");
  } catch (const GlobalEnvNotPresentException&) {
  }
}

MPEG4Client::~MPEG4Client() {
  // The reader closes the streams before it lets the decoder go.
  if (videoThread_.joinable()) videoThread_.join();
  if (audioThread_.joinable()) audioThread_.join();
  // The reader thread holds a strong reference until readInput returns, so normally closeAudio and
  // closeVideo have already freed the contexts, and freeing a null context does nothing.
  avcodec_free_context(&videoCodec_);
  avcodec_free_context(&audioCodec_);
}

// Has an effect only before start, which copies the text once. A non-empty input bypasses the
// relay.
void MPEG4Client::setInput(std::string url) {
  std::lock_guard<std::mutex> lock(mutex_);
  input_ = std::move(url);
}

bool MPEG4Client::start(bool low) {
  std::weak_ptr<MPEG4Client> weak = shared_from_this();
  std::string input;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    low_ = low;
    input = input_;
    // Must exist before the relay or the reader starts, because schedule does nothing without a
    // timer and no picture would then be shown.
    refreshTimer_ = papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
  }
  if (input.empty()) {
    RtspRelay::Handlers handlers;
    // Finds the relay through the decoder instead of capturing it: a relay captured by its own
    // handler would keep itself alive.
    handlers.ready = [weak] {
      auto self = weak.lock();
      std::shared_ptr<RtspRelay> relay;
      if (self) {
        std::lock_guard<std::mutex> lock(self->mutex_);
        relay = self->relay_;
      }
      if (relay) self->startReader(relay->readerUrl(), relay->transportOption());
    };
    handlers.error = [weak](const std::string& message) {
      if (auto self = weak.lock()) self->fail(message);
    };
    auto relay = std::make_shared<RtspRelay>(camera_, tunnel_, low, std::move(handlers));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stored before the relay starts, since its ready handler looks here and would start no
      // reader if the member were still empty.
      relay_ = relay;
    }
    if (!relay->start()) {
      // The report is a task that holds the decoder weakly, so a caller that drops the decoder on
      // false before the task runs gets no onError.
      post(RtspRelay::kListenerFailed);
      return false;
    }
  }
  // The kick comes from refresh once a decoded picture was shown. Arriving packets and preview
  // pictures do not postpone the timeout.
  WatchdogTimer::start(kWatchdogSeconds * LongIntervals::replyScale(), std::weak_ptr<WatchdogTimer>(shared_from_this()));
  std::shared_ptr<VideoDecoder> preview = VideoDecoderRegistry::instance().Create(
      "SnapshotVideoDecoder", camera_, tunnel_, std::make_shared<PreviewCallback>(weak));
  // Its own pace: the process-wide setting is what still pictures of some
  // camera last asked for (15 s, say), far too slow for a preview.
  if (auto snapshots = std::dynamic_pointer_cast<SnapshotClient>(preview)) snapshots->setOwnInterval(kPreviewSeconds);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before it starts, so that an early error, or a decoded picture, can find the preview
    // and stop it through endPreview.
    preview_ = preview;
  }
  if (!preview->start(low)) endPreview();
  if (!input.empty()) startReader(input, "tcp");
  return true;
}

void MPEG4Client::stop() {
  std::shared_ptr<Timer> timer;
  std::shared_ptr<RtspRelay> relay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under mutex_, which pause and startReader hold while they test it: no wait misses the
    // wakeup below, and no reader starts afterwards.
    stopping_ = true;
    timer = std::move(refreshTimer_);
    // Copied, not moved like the timer: the reader still tests relay_ to learn whether its input
    // was relayed.
    relay = relay_;
  }
  stopped_.notify_all();
  // The video and audio threads end at once; the reader at its next check,
  // which the interrupt brings forward from any blocking call.
  videoQueue_.abort();
  audioQueue_.abort();
  ring_.close();
  endPreview();
  if (timer) timer->stop();
  // Also when the reader never started, which nothing else would close.
  if (relay) relay->stop();
  {
    // Waits for a report in progress on another thread, so none reaches the callback once it is
    // dropped. The mutex is recursive, so a callback may itself call stop.
    std::lock_guard<std::recursive_mutex> lock(reportMutex_);
    callback_.reset();
  }
  WatchdogTimer::stop();
}

unsigned MPEG4Client::getDeviceId() { return camera_->id; }

bool MPEG4Client::isLowResolution() {
  std::lock_guard<std::mutex> lock(mutex_);
  return low_;
}

void MPEG4Client::mute(bool on) {
  std::lock_guard<std::mutex> lock(audioMutex_);
  if (muted_ == on) return;
  // Remembered even without an output; openAudio consults it under the same lock when it makes
  // one.
  muted_ = on;
  if (!audioOutput_) return;
  if (on) {
    audioOutput_->stop();
  } else {
    audioOutput_->start();
  }
}

void MPEG4Client::setVolume(float volume) {
  std::lock_guard<std::mutex> lock(audioMutex_);
  if (audioOutput_) audioOutput_->setVolume(volume);
}

// Posted because the timer calls this under its own lock, while fail takes reportMutex_ and stops
// the watchdog.
void MPEG4Client::onTimeout() { post("timeout"); }

void MPEG4Client::startReader(std::string url, std::string transport) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || readerStarted_) return;
    // A decoder gets one reader in its life, even if the relay reports ready again.
    readerStarted_ = true;
  }
  // Starts the refresh chain; from here each refresh arms the next one until stop.
  schedule(kRefreshMs);
  auto self = shared_from_this();
  // The thread is detached but owns a strong reference, so it may outlast stop and still find the
  // members it has to close.
  std::thread([self, url, transport] { self->readInput(url, transport); }).detach();
}

void MPEG4Client::readInput(const std::string& url, const std::string& transport) {
  pthread_setname_np(pthread_self(), "mpeg4-reader");
  AVFormatContext* input = avformat_alloc_context();
  if (!input) {
    post(kReaderFailed);
    return;
  }
  // FFmpeg polls this function during blocking calls and gives up when it returns nonzero. That is
  // how stop ends a hanging open or read.
  input->interrupt_callback.callback = &MPEG4Client::interrupted;
  input->interrupt_callback.opaque = this;
  input->flags |= AVFMT_FLAG_GENPTS;
  input->max_analyze_duration = 5000000;  // microseconds
  input->probesize = 102400;              // bytes: the first picture comes quickly
  input->debug |= FF_FDEBUG_TS;
  AVDictionary* options = nullptr;
  const bool rtsp = url.rfind("rtsp://", 0) == 0;
  if (rtsp) {
    // Not scaled with the other intervals: a busy camera takes seconds to
    // answer its first request whatever the scale.
    const auto timeout = static_cast<long long>(kReadTimeoutSeconds * 1e6);
    // The option is in microseconds, hence the factor 1e6: a limit of 10 s would be passed as
    // 10000000.
    av_dict_set(&options, "timeout", std::to_string(timeout).c_str(), 0);
    if (!transport.empty()) av_dict_set(&options, "rtsp_transport", transport.c_str(), 0);
  }
  // Frees the context when it fails.
  bool ok = avformat_open_input(&input, url.c_str(), rtsp ? av_find_input_format("rtsp") : nullptr, &options) >= 0;
  // Opening takes out the options it used and leaves the others, so the dictionary is freed
  // whatever the result.
  av_dict_free(&options);
  ok = ok && avformat_find_stream_info(input, nullptr) >= 0;
  int videoIndex = -1;
  int audioIndex = -1;
  if (ok) {
    // Probing can leave the end mark set, and the avio_feof test in the read loop would take it
    // for the end of the input.
    if (input->pb) input->pb->eof_reached = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      // Every stream starts out discarded; openAudio and openVideo switch on the one they take.
      // Only the first stream of each kind is tried.
      input->streams[i]->discard = AVDISCARD_ALL;
      const AVMediaType type = input->streams[i]->codecpar->codec_type;
      if (videoIndex < 0 && type == AVMEDIA_TYPE_VIDEO) videoIndex = static_cast<int>(i);
      if (audioIndex < 0 && type == AVMEDIA_TYPE_AUDIO) audioIndex = static_cast<int>(i);
    }
    // A stream that cannot be decoded is left out; the other still plays.
    if (audioIndex >= 0 && !openAudio(input, audioIndex)) audioIndex = -1;
    if (videoIndex >= 0 && !openVideo(input, videoIndex)) videoIndex = -1;
    ok = audioIndex >= 0 || videoIndex >= 0;
  }
  if (!ok) {
    // An open that stop interrupted is not a failure to report.
    if (!stopping_) post(kReaderFailed);
    // Does nothing after a failed open, which has already set input to null.
    avformat_close_input(&input);
    return;
  }
  bool relayed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    relayed = relay_ != nullptr;
  }
  AVPacket* packet = av_packet_alloc();
  AVPacket* drain = av_packet_alloc();
  // Time spent on failed reads in a row; a good read clears it. With steps of 10 ms and a limit of
  // 1000 ms, the 101st failed read would end the loop. Shorter gaps are ridden out.
  int failingMs = 0;
  bool drained = false;
  while (packet && drain && !stopping_) {
    // One full queue stops reading for both streams, which bounds the memory held when a decoder
    // falls behind. The pause ends early on stop.
    if (videoQueue_.size() > kVideoQueueBytes || audioQueue_.size() > kAudioQueueBytes) {
      pause(kFullQueueMs);
      continue;
    }
    const int result = av_read_frame(input, packet);
    if (result >= 0) {
      failingMs = 0;
      drained = false;
      // A camera's stream is live: how soon its packets come tells how far
      // the pictures are behind it. A file is shown whole.
      if (packet->stream_index == videoIndex && rtsp) {
        // Packets arrive in decode order, so dts rises steadily, whereas pts steps back around
        // reordered pictures and LiveEdge would take that for a new start.
        const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (stamp != AV_NOPTS_VALUE) {
          liveEdge_.arrived(static_cast<double>(stamp) * av_q2d(input->streams[videoIndex]->time_base), nowSeconds());
        }
      }
      if (packet->stream_index == videoIndex) videoQueue_.put(packet);
      if (packet->stream_index == audioIndex) audioQueue_.put(packet);
      av_packet_unref(packet);
      continue;
    }
    if (stopping_) break;
    const bool eof = result == AVERROR_EOF || (input->pb && avio_feof(input->pb));
    // The decoder holds pictures back until it is drained, once per end.
    if (eof && !drained && videoIndex >= 0) {
      // This packet was never filled: null data and size 0 are what decode recognizes as the
      // request to drain.
      videoQueue_.put(drain);
      drained = true;
    }
    if (failingMs >= kLastingFailureMs) {
      // Through the relay, the relay tells why once the reader has left:
      // the camera's end, after the reader has had all the camera sent.
      if (!relayed) post(eof ? "end of stream" : "read error: " + errorText(result));
      break;
    }
    // An end lasts only once everything before it was shown.
    if (!eof || (videoQueue_.count() == 0 && ring_.count() == 0)) failingMs += kFailedReadMs;
    pause(kFailedReadMs);
  }
  av_packet_free(&drain);
  av_packet_free(&packet);
  // Both close functions still write to their stream's discard field and join threads that use the
  // stream, so they must run before the input is closed.
  closeAudio();
  closeVideo();
  avformat_close_input(&input);
}

bool MPEG4Client::openVideo(AVFormatContext* input, int index) {
  AVStream* stream = input->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return false;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context || avcodec_parameters_to_context(context, stream->codecpar) < 0) {
    avcodec_free_context(&context);
    return false;
  }
  context->pkt_timebase = stream->time_base;
  context->workaround_bugs = FF_BUG_AUTODETECT;
  context->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->flags2 |= AV_CODEC_FLAG2_FAST;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return false;
  }
  stream->discard = AVDISCARD_DEFAULT;
  const AVRational rate = av_guess_frame_rate(input, stream, nullptr);
  // Seconds per picture, the inverse of the rate: 25/1 gives 0.04. An unknown rate falls back to
  // the first interval of the pacing.
  frameDuration_ = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : MPEG4FrameTiming::kFirstInterval;
  videoCodec_ = context;
  videoStream_ = stream;
  timing_ = std::make_unique<MPEG4FrameTiming>(nowSeconds());
  catchingUp_ = false;
  // Set after timing_ exists, because refresh uses timing_ as soon as it sees this flag. The
  // thread starts last, when the members it reads are in place.
  videoOpen_ = true;
  videoThread_ = std::thread([this] { decodeVideo(); });
  return true;
}

void MPEG4Client::closeVideo() {
  // The queue and the ring are shut first, since the video thread may be waiting in either and the
  // join would not return. Only after the join are the ring and the codec released.
  videoQueue_.abort();
  ring_.close();
  if (videoThread_.joinable()) videoThread_.join();
  videoOpen_ = false;
  videoQueue_.flush();
  ring_.clear();
  if (videoStream_) videoStream_->discard = AVDISCARD_ALL;
  videoStream_ = nullptr;
  avcodec_free_context(&videoCodec_);
}

bool MPEG4Client::openAudio(AVFormatContext* input, int index) {
  AVStream* stream = input->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return false;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  auto converter = std::make_unique<AudioConverter>();
  if (!context || avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
      avcodec_open2(context, codec, nullptr) < 0 || !converter->open(context)) {
    avcodec_free_context(&context);
    return false;
  }
  context->pkt_timebase = stream->time_base;
  const auto format =
      converter->format() == AV_SAMPLE_FMT_FLT ? AudioOutput::kSampleFloat : AudioOutput::kSampleS16Packed;
  std::shared_ptr<AudioOutput> output = AudioOutputRegistry::instance().Create(
      "coreaudio", static_cast<unsigned char>(converter->channels()), static_cast<unsigned>(converter->rate()), format);
  {
    std::lock_guard<std::mutex> lock(audioMutex_);
    // Stored and started under one lock, so a concurrent mute either changes muted_ before the
    // test or finds the output and acts on it.
    audioOutput_ = output;
    if (!muted_) output->start();
  }
  stream->discard = AVDISCARD_DEFAULT;
  audioCodec_ = context;
  audioStream_ = stream;
  converter_ = std::move(converter);
  // The thread gets its own reference to the output, so closeAudio can clear the member before the
  // join without destroying it during a write.
  audioThread_ = std::thread([this, output] { decodeAudio(output); });
  return true;
}

void MPEG4Client::closeAudio() {
  audioQueue_.abort();
  {
    std::lock_guard<std::mutex> lock(audioMutex_);
    if (audioOutput_) audioOutput_->stop();
    audioOutput_.reset();
  }
  if (audioThread_.joinable()) audioThread_.join();
  audioQueue_.flush();
  if (audioStream_) audioStream_->discard = AVDISCARD_ALL;
  audioStream_ = nullptr;
  avcodec_free_context(&audioCodec_);
  converter_.reset();
}

void MPEG4Client::decodeAudio(std::shared_ptr<AudioOutput> output) {
  pthread_setname_np(pthread_self(), "mpeg4-audio");
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::string pcm;
  AudioBacklog backlog;
  // Converts written bytes to playing time: 4-byte frames at 48000 a second make 192000 bytes a
  // second, so 19200 bytes last 0.1 s.
  const double bytesPerSecond = static_cast<double>(converter_->bytesPerFrame()) * converter_->rate();
  bool marker = false;  // the reader queues no flush marker for sound
  while (packet && frame && !stopping_ && audioQueue_.get(packet, &marker, true) >= 0) {
    const AudioSync sync = judge(packet, backlog.queued(nowSeconds()));
    if (!sync.play || sync.pauseSeconds > 0.0) soundHeld_++;
    // Sound that is early waits before it plays. pause returns true only when stop cut it short,
    // and the packet is then dropped.
    if (sync.play && !(sync.pauseSeconds > 0.0 && pause(static_cast<int>(sync.pauseSeconds * 1000.0)))) {
      play(packet, frame, &pcm, output.get());
      backlog.wrote(static_cast<double>(pcm.size()) / bytesPerSecond, nowSeconds());
    }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
}

AudioSync MPEG4Client::judge(const AVPacket* packet, double queued) {
  // Sound without a time cannot be placed; it plays.
  if (packet->pts == AV_NOPTS_VALUE) return AudioSync::judge(0.0, std::nullopt);
  std::optional<double> shown;
  {
    std::lock_guard<std::mutex> lock(clockMutex_);
    shown = shownTime_;
  }
  // The time of the sound being heard now, not of this packet: a packet at 12.0 s with 0.5 s still
  // queued before it gives 11.5 s.
  const double audioTime = static_cast<double>(packet->pts) * av_q2d(audioStream_->time_base) - queued;
  // Until a picture has been shown there is nothing to measure against, and the value stays as it
  // was.
  if (shown) soundLead_ = audioTime - *shown;
  return AudioSync::judge(audioTime, shown);
}

void MPEG4Client::play(const AVPacket* packet, AVFrame* frame, std::string* pcm, AudioOutput* output) {
  // A packet the decoder refuses (damaged data) is skipped.
  if (avcodec_send_packet(audioCodec_, packet) < 0) return;
  pcm->clear();
  // One packet may hold several frames; their samples are collected and written in one piece.
  while (avcodec_receive_frame(audioCodec_, frame) >= 0) {
    converter_->convert(frame, pcm);
    av_frame_unref(frame);
  }
  if (!pcm->empty()) output->write(reinterpret_cast<const unsigned char*>(pcm->data()), static_cast<int>(pcm->size()));
}

void MPEG4Client::decodeVideo() {
  pthread_setname_np(pthread_self(), "mpeg4-video");
  PngPictureEncoder encoder;
  AVPacket* packet = av_packet_alloc();
  if (record_ && packet) {
    SegmentRecorder recorder(recordPath_, getDeviceId(), videoStream_);
    // Returns when the queue is aborted or the decoder stops. The decoding loop below is then
    // skipped, so a recording decoder puts no pictures in the ring.
    recordVideo(&recorder, packet);
  }
  AVFrame* frame = av_frame_alloc();
  while (!record_ && packet && frame && !stopping_) {
    bool flush = false;
    if (videoQueue_.get(packet, &flush, true) < 0) break;
    if (flush) {
      // After a flush marker the next packets do not continue the earlier ones, so the decoder's
      // reference pictures are dropped.
      avcodec_flush_buffers(videoCodec_);
      continue;
    }
    // False means the ring takes no more pictures or the encoder gave none; either ends this
    // thread.
    const bool go = decode(packet, frame, &encoder);
    av_packet_unref(packet);
    if (!go) break;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
}

void MPEG4Client::recordVideo(SegmentRecorder* recorder, AVPacket* packet) {
  // A recorder that refused keeps dropping, so the reader never waits on a
  // full video queue and sound plays on.
  while (!stopping_) {
    bool flush = false;
    if (videoQueue_.get(packet, &flush, true) < 0) break;
    // A drain request has size 0 and holds nothing to record.
    if (!flush && packet->size > 0) recorder->record(packet);
    av_packet_unref(packet);
  }
}

bool MPEG4Client::decode(const AVPacket* packet, AVFrame* frame, PngPictureEncoder* encoder) {
  const bool drain = packet->data == nullptr && packet->size == 0;
  // A packet the decoder refuses (damaged data) is skipped; what it already
  // holds still comes out below.
  avcodec_send_packet(videoCodec_, drain ? nullptr : packet);
  for (;;) {
    const int result = avcodec_receive_frame(videoCodec_, frame);
    if (result == AVERROR_EOF) {
      // Drained: ready for the packets after the end.
      avcodec_flush_buffers(videoCodec_);
      return true;
    }
    // Usually the decoder just wants another packet; a real error also ends only this packet's
    // turn.
    if (result < 0) return true;
    const bool go = output(frame, encoder);
    av_frame_unref(frame);
    if (!go) return false;
  }
}

bool MPEG4Client::output(AVFrame* frame, PngPictureEncoder* encoder) {
  int64_t stamp = frame->best_effort_timestamp;
  if (stamp == AV_NOPTS_VALUE) stamp = frame->pts;
  double time = stamp == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(stamp) * av_q2d(videoStream_->time_base);
  // Zero stands for a missing time as well, so the time predicted from the previous picture takes
  // its place.
  if (time == 0.0) {
    time = videoClock_;
  } else {
    videoClock_ = time;
  }
  // Predicts the next picture's time: after 2.00 s at 0.04 s each it is 2.04 s, or 2.06 s when
  // repeat_pict is 1, which adds half a duration.
  videoClock_ += frameDuration_ * (1.0 + 0.5 * frame->repeat_pict);
  // Intra-refresh streams have key pictures but no I pictures.
  if (!keySeen_) {
    // Pictures before the first key picture refer to ones that never arrived, so they are decoded
    // but held back. The predicted clock has already moved on for them.
    if (!frame->key_frame && frame->pict_type != AV_PICTURE_TYPE_I) return true;
    keySeen_ = true;
  }
  // Catching up, a picture with a newer one right behind it is decoded
  // (later pictures refer to it) but never shown: no need to encode it.
  if (catchingUp_ && videoQueue_.count() > 0) return true;
  // Waiting before the encoding avoids a PNG for a closed ring. It also carries the pace back: a
  // full ring holds this thread, its queue fills, and the reader pauses.
  if (!ring_.waitForRoom()) return false;
  PictureRing::Picture picture;
  picture.png = encoder->encode(frame);
  if (picture.png.empty()) return false;
  picture.time = time;
  picture.width = frame->width;
  picture.height = frame->height;
  return ring_.push(std::move(picture));
}

bool MPEG4Client::pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // True when stop ended the wait, false when the time ran out. The predicate also catches a stop
  // raised before the wait began.
  return stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

int MPEG4Client::interrupted(void* decoder) { return static_cast<MPEG4Client*>(decoder)->stopping_.load() ? 1 : 0; }

void MPEG4Client::schedule(int ms) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    timer = refreshTimer_;
  }
  if (!timer) return;
  std::weak_ptr<MPEG4Client> weak = shared_from_this();
  // Armed without the lock. Should stop slip in before this, the timer may still fire once, and
  // refresh then returns at its first check.
  timer->start(
      [weak] {
        if (auto self = weak.lock()) self->refresh();
      },
      static_cast<float>(ms) / 1000.0f, false);
}

// One link of the chain: shows at most one picture and, unless stopped, arms the timer for the
// next. Without a video stream or a waiting picture it only looks again later.
void MPEG4Client::refresh() {
  if (stopping_) return;
  if (!videoOpen_) {
    schedule(kNoStreamRefreshMs);
    return;
  }
  PictureRing::Picture picture;
  if (!ring_.pop(&picture)) {
    schedule(kRefreshMs);
    return;
  }
  // Behind a live stream, the newest waiting picture is shown at once.
  const double now = nowSeconds();
  // Empty for an input that is not RTSP, since the reader records arrivals only for those.
  const std::optional<double> liveOffset = liveEdge_.offset(now);
  while (ring_.count() > 0 && timing_->skip(picture.time, now, liveOffset)) ring_.pop(&picture);
  // Armed before the callback runs, so the time spent there is not added to the wait for the next
  // picture.
  schedule(timing_->delayMs(picture.time, now, liveOffset));
  catchingUp_ = timing_->catchingUp();
  {
    std::lock_guard<std::mutex> lock(clockMutex_);
    // The clock the sound follows: judge reads it on the audio thread to hold or drop packets.
    shownTime_ = picture.time;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(reportMutex_);
    // Set under the lock that showPreview takes for its test, so no preview picture can follow a
    // decoded one.
    pictureShown_ = true;
    if (callback_) callback_->onFrame(shared_from_this(), std::move(picture.png), kImagePNG);
  }
  endPreview();
  kick();
}

void MPEG4Client::endPreview() {
  std::shared_ptr<VideoDecoder> preview;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The move leaves the member empty, so one of several callers stops the preview and later
    // calls, such as those of each refresh, do nothing. The preview is stopped outside the lock.
    preview = std::move(preview_);
  }
  if (preview) preview->stop();
}

void MPEG4Client::showPreview(std::string picture, ImageType type) {
  std::lock_guard<std::recursive_mutex> lock(reportMutex_);
  if (callback_ && !pictureShown_) callback_->onFrame(shared_from_this(), std::move(picture), type);
}

void MPEG4Client::post(std::string message) {
  // Weak, so a report still waiting on the loop does not keep a dropped decoder alive.
  std::weak_ptr<MPEG4Client> weak = shared_from_this();
  try {
    GlobalEnv::getInstance()->execute([weak, message] {
      if (auto self = weak.lock()) self->fail(message);
    });
  } catch (const GlobalEnvNotPresentException&) {
    // The loop is gone, and with it anyone to tell.
  }
}

void MPEG4Client::fail(const std::string& message) {
  {
    std::lock_guard<std::recursive_mutex> lock(reportMutex_);
    // At most one error is reported, and none after stop: a timeout followed by a read error
    // raises only the timeout.
    if (!callback_ || reported_) return;
    reported_ = true;
    callback_->onError(shared_from_this(), message);
  }
  // Keeps a timeout from following the error. The reader and the refresh chain run on until stop
  // is called.
  WatchdogTimer::stop();
}

void registerMPEG4Client() {
  static std::once_flag network;
  // Runs before the keys are registered, so no decoder made through the registry opens an input
  // without it.
  std::call_once(network, [] { avformat_network_init(); });
  static const VideoDecoderRegistra<MPEG4Client> byClass("MPEG4Client");
  static const VideoDecoderRegistra<MPEG4Client> byKind("MPEG4");
  static const VideoDecoderRegistra<MPEG4Client> byCodec("H264");
  // The preview and the sound's output are made by name.
  registerSnapshotClient();
  registerAudioOutputs();
}
