/*
 * Defaults a decoder inherits: audio controls that do nothing, whatever the argument.
 */
#include "camera/VideoDecoder.h"

VideoDecoderCallback::~VideoDecoderCallback() = default;

VideoDecoder::~VideoDecoder() = default;

void VideoDecoder::mute(bool) {}

void VideoDecoder::setVolume(float) {}
