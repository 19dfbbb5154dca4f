// One alarm event of the account, made from one object of the service's
// event list: when it happened, which camera, what set it off, and its
// picture, fetched from the service on first showing. A picture event is
// an ImageEventData; an event with a clip a VideoEventData.
//
// Invariants:
// - A record exists only with a date and an id that is safe in a URL: a
//   JSON integer (written in decimal) or a non-empty text (percent-encoded).
//   eventFromDictionary refuses every other entry.
// - The picture goes kNotRequested -> kDownloading -> kReady; a download
//   that fails, or whose bytes are no picture, goes back to kNotRequested,
//   so the next showing asks again.
// - Main thread only; kGotPreviewImage is posted there with the record as
//   sender.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Image.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

class EventData : public std::enable_shared_from_this<EventData> {
 public:
  enum ImageStatus { kNotRequested = 0, kDownloading = 1, kReady = 2 };

  // What a record uses of the application; everything outlives the record.
  struct Host {
    // The service's base URL ("http://<host>/app").
    std::function<std::string()> baseUrl;
    // Whole KB moved, for the usage counters.
    std::function<void(int kilobytes)> addUsage;
    std::shared_ptr<platform::NotificationCenter> notifications;
  };

  static constexpr const char* kGotPreviewImage = "kGotPreviewImage";
  // The service's dates.
  static constexpr const char* kDatePattern = "yyyy-MM-dd HH:mm:ss";

  // A picture event when "dateStartRequested" is JSON null, a video event
  // otherwise (also without the key); null for an entry that is not an
  // object, or whose id or date cannot be used.
  static std::shared_ptr<EventData> eventFromDictionary(const platform::Value& entry,
                                                        std::shared_ptr<const Host> host);
  virtual ~EventData() = default;
  EventData(const EventData&) = delete;
  EventData& operator=(const EventData&) = delete;

  virtual bool isVideo() const { return false; }

  // The id as the service gave it, and as it goes into a URL.
  const platform::Value& eventid() const { return eventid_; }
  const std::string& urlId() const { return urlId_; }
  // Seconds since 1970, the service's wall-clock text read as UTC so it
  // is written back unchanged.
  int64_t date_event() const { return dateEvent_; }
  const platform::Value& cameraid() const { return cameraid_; }
  const std::string& cameraname() const { return cameraname_; }
  const std::string& eventtrigger() const { return eventtrigger_; }
  std::optional<int64_t> image_size() const { return imageSize_; }
  int imageStatus() const { return imageStatus_; }

  // The picture when ready; otherwise starts the download if none runs and
  // gives nothing.
  std::optional<platform::Image> getImage();
  // The picture or nothing, never a download.
  const std::optional<platform::Image>& getReadyImage() const { return image_; }
  std::string getImageURL() const;
  // The month group key ("yy.MM").
  std::string getGrouppingValue() const;
  // "yy.MM.dd HH:mm:ss".
  std::string getEventName() const;

  // Reads an id for a URL: an integer in decimal, a non-empty text
  // percent-encoded (all but letters, digits and "-._~"); nothing otherwise.
  static std::optional<std::string> urlIdOf(const platform::Value& id);
  // Seconds since 1970 of a service date text, read as UTC.
  static std::optional<int64_t> parseDate(const platform::Value& text);
  // Whole KB counted for `bytes` moved: bytes / 1024 + 1.
  static int usageKilobytes(int64_t bytes);

 protected:
  EventData(const platform::Value& entry, std::string urlId, int64_t dateEvent, std::shared_ptr<const Host> host);
  const std::shared_ptr<const Host>& host() const { return host_; }

 private:
  class Download;
  void pictureArrived(int status, const std::optional<std::string>& bytes);
  void pictureFailed();

  const std::shared_ptr<const Host> host_;
  platform::Value eventid_;
  std::string urlId_;
  int64_t dateEvent_ = 0;
  platform::Value cameraid_;
  std::string cameraname_;
  std::string eventtrigger_;
  std::optional<int64_t> imageSize_;
  std::optional<platform::Image> image_;
  int imageStatus_ = kNotRequested;
};

// A picture event: nothing of its own.
class ImageEventData : public EventData {
 public:
  ImageEventData(const platform::Value& entry, std::string urlId, int64_t dateEvent,
                 std::shared_ptr<const Host> host)
      : EventData(entry, std::move(urlId), dateEvent, std::move(host)) {}
};
