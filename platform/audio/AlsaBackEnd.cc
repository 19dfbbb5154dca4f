/*
 * Plays PCM blocks on an ALSA device. A successful open fixes the frame size that play uses to
 * turn byte counts into ALSA's frame counts, and close returns the object to a state from which it
 * can be opened again. A null pcm_ marks it as closed, which makes play and close do nothing.
 */
#include "audio/AlsaBackEnd.h"

#include <alsa/asoundlib.h>

namespace platform::audio {

bool AlsaBackEnd::deviceAnswers(const std::string& device) {
  snd_pcm_t* pcm = nullptr;
  // Without blocking: a card another program holds does not answer.
  if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_close(pcm);
  return true;
}

AlsaBackEnd::AlsaBackEnd(std::string device) : device_(std::move(device)) {}

AlsaBackEnd::~AlsaBackEnd() { close(); }

bool AlsaBackEnd::open(const PcmFormat& format) {
  close();
  snd_pcm_format_t sampleFormat;
  if (format.isFloat && format.bytesPerSample == 4)
    sampleFormat = SND_PCM_FORMAT_FLOAT_LE;
  else if (!format.isFloat && format.bytesPerSample == 2)
    sampleFormat = SND_PCM_FORMAT_S16_LE;
  else
    return false;
  // Mode 0 is blocking, so a write waits while the device's buffer is full.
  if (snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    pcm_ = nullptr;
    return false;
  }
  // Half a second of latency: enough headroom for a loaded machine.
  if (snd_pcm_set_params(pcm_, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels, format.rate, 1,
                         500000) < 0) {
    close();
    return false;
  }
  frameBytes_ = format.bytesPerFrame();
  written_ = 0;
  return true;
}

void AlsaBackEnd::play(const std::uint8_t* data, std::size_t length) {
  if (!pcm_ || frameBytes_ == 0) return;
  // ALSA counts frames: 2048 bytes of 16-bit stereo are 512 frames of 4 bytes. A trailing partial
  // frame is not played.
  snd_pcm_sframes_t frames = snd_pcm_writei(pcm_, data, length / frameBytes_);
  if (frames < 0) {
    // Prepares the device again after an underrun or suspend, so that the next block can play.
    snd_pcm_recover(pcm_, static_cast<int>(frames), 1);
    return;
  }
  written_ += static_cast<unsigned long>(frames);
}

void AlsaBackEnd::close() {
  if (!pcm_) return;
  // Discards what is still queued instead of waiting for it to play out.
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
}

}  // namespace platform::audio
