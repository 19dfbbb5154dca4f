/*
 * Remuxes one video stream into numbered segment files without re-encoding. The first record opens
 * the muxer; that call and later ones retime a clone of the packet and write it. failed_ is a
 * one-way switch: a failed open, clone or write sets it, and so does closing an opened output, so
 * no later record can reopen the files.
 */
#include "camera/SegmentRecorder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

SegmentRecorder::SegmentRecorder(std::string directory, unsigned deviceId, const AVStream* video)
    : directory_(std::move(directory)), deviceId_(deviceId), video_(video) {
  if (directory_.empty()) {
    std::fprintf(stderr, "SegmentRecorder: record mode without a folder (hls.path); nothing is recorded\n");
    failed_ = true;
  }
}

SegmentRecorder::~SegmentRecorder() { close(); }

std::string SegmentRecorder::pattern() const {
  return directory_ + "/" + std::to_string(deviceId_) + "_200000_%05d.ts";
}

long SegmentRecorder::nextNumber() const {
  const std::string prefix = std::to_string(deviceId_) + "_200000_";
  const std::string suffix = ".ts";
  long next = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
    const std::string name = entry.path().filename().string();
    // The length test leaves at least one character between prefix and suffix, so std::stol below
    // never gets an empty text.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Nine digits fit a 32-bit long even after the + 1. For device 7, 7_200000_00041.ts makes the
    // next number 42.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    next = std::max(next, std::stol(digits) + 1);
  }
  return next;
}

bool SegmentRecorder::open() {
  if (avformat_alloc_output_context2(&output_, nullptr, "segment", pattern().c_str()) < 0) return false;
  // The segment muxer reads its time as text: "1" is one second (a number
  // would be taken as microseconds). A restart continues the numbering, so
  // it never overwrites what an earlier run recorded.
  if (av_opt_set(output_->priv_data, "segment_format", "mpegts", 0) < 0 ||
      av_opt_set(output_->priv_data, "segment_time", "1", 0) < 0 ||
      av_opt_set_int(output_->priv_data, "segment_start_number", nextNumber(), 0) < 0)
    return false;
  AVStream* stream = avformat_new_stream(output_, nullptr);
  if (!stream || avcodec_parameters_copy(stream->codecpar, video_->codecpar) < 0) return false;
  // The tag belongs to the input's container; 0 lets the muxer choose its own.
  stream->codecpar->codec_tag = 0;
  stream->time_base = video_->time_base;
  return avformat_write_header(output_, nullptr) >= 0;
}

bool SegmentRecorder::record(const AVPacket* packet) {
  if (failed_) return false;
  if (!output_ && !open()) {
    failed_ = true;
    // open can fail after allocating the context, so a half-made one is released here; without a
    // written header no trailer may follow.
    avformat_free_context(output_);
    output_ = nullptr;
    return false;
  }
  AVPacket* copy = av_packet_clone(packet);
  if (!copy) {
    failed_ = true;
    return false;
  }
  copy->stream_index = 0;
  // avformat_write_header may replace the time base asked for in open, so the target is read from
  // the stream itself.
  av_packet_rescale_ts(copy, video_->time_base, output_->streams[0]->time_base);
  const bool written = av_write_frame(output_, copy) >= 0;
  av_packet_free(&copy);
  if (!written) failed_ = true;
  return written;
}

void SegmentRecorder::close() {
  if (!output_) return;
  av_write_trailer(output_);
  avformat_free_context(output_);
  output_ = nullptr;
  failed_ = true;
}
