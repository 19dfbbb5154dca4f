// VideoDecoder: turns one camera's stream or snapshots into pictures for the
// camera client, which makes a decoder by name through VideoDecoderRegistry
// with the camera record, the tunnel that reaches the camera and a callback.
//
// Calling order expected of a user: create, start once, any number of
// picture and error events, stop once, release. A decoder keeps its
// callback until stop and drops it there: after stop returns no event
// reaches the callback. Events arrive on the event-loop thread; a decoder
// never stops itself on its user's behalf.
//
// A decoder that hands itself to callbacks derives from
// std::enable_shared_from_this of its own class (the registry's make_shared
// links it).
#ifndef CAMERA_VIDEODECODER_H_
#define CAMERA_VIDEODECODER_H_

#include <memory>
#include <string>

#include "core/registry/factory.h"

class LanDeviceCamera;
class Tunnel;
class VideoDecoder;

// The encoding of a picture handed to the callback.
enum ImageType {
  kImagePNG = 0,   // encoded on the phone from decoded video
  kImageJPEG = 1,  // as the camera sent it
};

// Implemented by the camera client. Picture bytes are copied at each
// hand-off.
class VideoDecoderCallback {
 public:
  virtual void onFrame(std::shared_ptr<VideoDecoder> decoder, std::string picture, ImageType type) = 0;
  // The decoder failed; message is the decoder's own text.
  virtual void onError(std::shared_ptr<VideoDecoder> decoder, std::string message) = 0;
  virtual ~VideoDecoderCallback();
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder();

  // Begins delivering pictures, from the low-resolution paths when low;
  // false when the decoder could not start.
  virtual bool start(bool low) = 0;
  // Ends delivery; no callback runs after it returns.
  virtual void stop() = 0;
  // The LAN device id of the decoder's camera.
  virtual unsigned getDeviceId() = 0;
  // The low flag given to start.
  virtual bool isLowResolution() = 0;
  // The decoder's own name (not the key it was made by).
  virtual std::string name() const = 0;
  // Audio controls; only decoders with an audio output act on them.
  virtual void mute(bool on);
  virtual void setVolume(float volume);
};

// Keys are compared exactly (case-sensitive); an unknown one raises
// papa::unregistered_creator from Create.
using VideoDecoderRegistry =
    papa::factory<VideoDecoder, std::string, 3, std::shared_ptr<LanDeviceCamera>, std::shared_ptr<Tunnel>,
                  std::shared_ptr<VideoDecoderCallback>>;

// Registers a decoder class under one key of VideoDecoderRegistry.
template <class Decoder>
using VideoDecoderRegistra =
    papa::registra<VideoDecoder, Decoder, std::string, 3, std::shared_ptr<LanDeviceCamera>, std::shared_ptr<Tunnel>,
                   std::shared_ptr<VideoDecoderCallback>>;

// Each registers its class's keys, once per process (a second call adds
// nothing). The user of the registry calls them in this order before the
// first creation.
void registerMJPEGClient();     // "MJPEGClient", "MJPEG"
void registerSnapshotClient();  // "SnapshotVideoDecoder", "snapshot"
void registerMPEG4Client();     // "MPEG4Client", "MPEG4", "H264"

#endif  // CAMERA_VIDEODECODER_H_
