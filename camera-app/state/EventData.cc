/*
 * Turns one entry of the service's event list into a picture or video record and fetches its
 * picture on demand. eventFromDictionary checks id and date before any record is made, so the text
 * getters work on values already known to be usable. getImage starts a download whose Download
 * delegate reports back to pictureArrived or pictureFailed, with imageStatus_ as the shared state.
 * A shared_ptr has to own the record, because the delegate reaches it through weak_from_this.
 */
#include "camera-app/state/EventData.h"

#include <limits>
#include <utility>

#include "platform/DateFormat.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "platform/UrlRequest.h"
#include "camera-app/state/VideoEventData.h"
#include "ui-common/BufferedURLConnection.h"

namespace {

// All three formats are built once, on the first call. Any pattern other than the two short ones
// gets the service format, so a new pattern needs its own branch here.
const platform::DateFormat& dateFormat(const char* pattern) {
  // Patterns known to be valid; UTC keeps the service's text as it was.
  static const platform::DateFormat service = *platform::DateFormat::create(EventData::kDatePattern);
  static const platform::DateFormat month = *platform::DateFormat::create("yy.MM");
  static const platform::DateFormat name = *platform::DateFormat::create("yy.MM.dd HH:mm:ss");
  const std::string p = pattern;
  return p == "yy.MM" ? month : p == "yy.MM.dd HH:mm:ss" ? name : service;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// Hands the download's end to the record, if the record is still wanted.
class EventData::Download : public uicommon::BufferedConnectionDelegate {
 public:
  // Held weakly, the record can be released while its download still runs; the reply is then
  // dropped and its bytes go uncounted.
  explicit Download(std::weak_ptr<EventData> record) : record_(std::move(record)) {}
  void bufferedConnectionReceivedData(uicommon::BufferedURLConnection& connection,
                                      const std::optional<std::string>& data) override {
    if (const auto record = record_.lock()) record->pictureArrived(connection.status(), data);
  }
  void bufferedConnectionDidFail(uicommon::BufferedURLConnection&, const platform::UrlError&) override {
    if (const auto record = record_.lock()) record->pictureFailed();
  }

 private:
  std::weak_ptr<EventData> record_;
};

std::shared_ptr<EventData> EventData::eventFromDictionary(const platform::Value& entry,
                                                          std::shared_ptr<const Host> host) {
  if (!entry.isObject()) return nullptr;
  const auto id = urlIdOf(entry.get("eventId").value_or(platform::Value()));
  const auto date = parseDate(entry.get("dateEvent").value_or(platform::Value()));
  if (!id || !date) {
    platform::Log::write("eventFromDictionary: skipped an event without a usable id or date");
    return nullptr;
  }
  const auto startRequested = entry.get("dateStartRequested");
  if (startRequested && startRequested->isNull())
    return std::make_shared<ImageEventData>(entry, *id, *date, std::move(host));
  return std::make_shared<VideoEventData>(entry, *id, *date, std::move(host));
}

EventData::EventData(const platform::Value& entry, std::string urlId, int64_t dateEvent,
                     std::shared_ptr<const Host> host)
    : host_(std::move(host)),
      eventid_(entry.get("eventId").value_or(platform::Value())),
      urlId_(std::move(urlId)),
      dateEvent_(dateEvent),
      cameraid_(entry.get("lanDeviceId").value_or(platform::Value())),
      cameraname_(entry.getString("cameraName").value_or("")),
      eventtrigger_(entry.getString("eventTrigger").value_or("")),
      imageSize_(entry.getInt("imageFileSize")) {}

std::optional<std::string> EventData::urlIdOf(const platform::Value& id) {
  if (const auto number = id.asInt()) return std::to_string(*number);
  const auto text = id.asString();
  if (!text || text->empty()) return std::nullopt;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0..15 for bytes above 0x7F, where a signed char could
  // give a negative index. The id "a/b" becomes "a%2Fb".
  for (unsigned char c : *text) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<int64_t> EventData::parseDate(const platform::Value& text) {
  const auto s = text.asString();
  return s ? dateFormat(kDatePattern).parse(*s) : std::nullopt;
}

int EventData::usageKilobytes(int64_t bytes) {
  // A negative count is taken as 0, and the + 1 makes even an empty body count: 0 and 1023 give 1,
  // 1024 gives 2.
  const int64_t kb = (bytes > 0 ? bytes : 0) / 1024 + 1;
  return kb > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(kb);
}

// urlId_ is already percent-encoded; encoding it again would turn %2F into %252F.
std::string EventData::getImageURL() const { return host_->baseUrl() + "/event/image?eventId=" + urlId_; }

std::string EventData::getGrouppingValue() const { return dateFormat("yy.MM").format(dateEvent_); }

std::string EventData::getEventName() const { return dateFormat("yy.MM.dd HH:mm:ss").format(dateEvent_); }

std::optional<platform::Image> EventData::getImage() {
  if (imageStatus_ == kReady) return image_;
  if (imageStatus_ == kDownloading) return std::nullopt;
  const auto url = platform::Url::parse(getImageURL());
  if (!url) {
    platform::Log::write("getImage: not a URL: " + getImageURL());
    return std::nullopt;
  }
  // Set before start, so that an end reported from within start is not overwritten by
  // kDownloading.
  imageStatus_ = kDownloading;
  // No user name: the session cookie of the login goes with the request.
  if (!uicommon::BufferedURLConnection::start(platform::UrlRequest(*url), "", "",
                                              std::make_shared<Download>(weak_from_this())))
    imageStatus_ = kNotRequested;
  return std::nullopt;
}

void EventData::pictureArrived(int status, const std::optional<std::string>& bytes) {
  // Counted before the reply is judged, since an error page or a broken picture was transferred
  // too.
  if (bytes && host_->addUsage) host_->addUsage(usageKilobytes(static_cast<int64_t>(bytes->size())));
  // Integer division accepts 200 to 299; a 404 gives 4 and its body is not decoded.
  auto picture = bytes && status / 100 == 2 ? platform::Image::fromBytes(*bytes) : std::nullopt;
  if (!picture) {
    platform::Log::write("event picture " + urlId_ + ": no picture (status " + std::to_string(status) + ")");
    return pictureFailed();
  }
  // Picture and status are in place before the post, so an observer that calls getImage from the
  // notification gets the picture.
  image_ = std::move(picture);
  imageStatus_ = kReady;
  if (host_->notifications) host_->notifications->post(kGotPreviewImage, this);
}

// Nothing is posted here; the retry waits for the next getImage call.
void EventData::pictureFailed() { imageStatus_ = kNotRequested; }
