// An event with a clip: its length, when recording started and stopped,
// and the clip's size. A clip can be played once it is complete: a size
// above 0 and a stop date.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "camera-app/state/EventData.h"

class VideoEventData : public EventData {
 public:
  VideoEventData(const platform::Value& entry, std::string urlId, int64_t dateEvent,
                 std::shared_ptr<const Host> host);

  bool isVideo() const override { return true; }

  // Seconds; only a JSON number is taken.
  std::optional<int64_t> duration() const { return duration_; }
  // Dates as seconds since 1970; only a date text is taken.
  std::optional<int64_t> date_started() const { return dateStarted_; }
  std::optional<int64_t> date_stopped() const { return dateStopped_; }
  std::optional<int64_t> date_stop_requested() const { return dateStopRequested_; }
  // Bytes; 0 without a number.
  int64_t video_size() const { return videoSize_; }
  bool isComplete() const { return videoSize_ > 0 && dateStopped_.has_value(); }

  // The clip's URL; counts the clip's size in the usage first, as it is
  // asked for only when the clip is about to play.
  std::string getMovieURL() const;

 private:
  std::optional<int64_t> duration_;
  std::optional<int64_t> dateStarted_;
  std::optional<int64_t> dateStopped_;
  std::optional<int64_t> dateStopRequested_;
  int64_t videoSize_ = 0;
};
