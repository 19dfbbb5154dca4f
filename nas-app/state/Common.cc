/*
 * Keeps the application's shared state and moves it between the user defaults, the devices' local
 * servers and the screens. Settings are mirrored in the defaults; device states decide whether a
 * device has a URL; listing and folder requests go out through the REST client and come back to
 * callback methods here. Those update the state first and then post a notification, while screens
 * and alerts are asked of the delegate. Replies hold this object weakly, so it must be owned by a
 * shared_ptr before any request is sent.
 */
#include "nas-app/state/Common.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/AsciiLower.h"
#include "platform/IndexedCollation.h"
#include "platform/Log.h"
#include "platform/Url.h"

const char* const kLanDeviceStateChanged = "kLanDeviceStateChanged";
const char* const kLanDeviceActiveStateChanged = "kLanDeviceActiveStateChanged";
const char* const kLanDeviceRootInfoChanged = "kLanDeviceRootInfoChanged";
const char* const kFileListRefreshed = "kFileListRefreshed";
const char* const kWillShowAlert = "kWillShowAlert";
const char* const kCurrentDownloadComplete = "kCurrentDownloadComplete";

// These texts are the stored keys: after changing one, values saved by earlier launches are no
// longer found.
const char* const kUsernameKey = "username";
const char* const kSavePasswordKey = "savePassword";
const char* const kRememberMeKey = "rememberMe";
const char* const kMaxCacheDiskSpacePercentageKey = "maxCacheDiskSpacePercentage";

namespace {

// An index into maxCacheDiskSpacePercentageValues, not a percentage: 1 selects 0.5f, shown as "50
// %". The initial value of selectedIndex_ agrees with it.
constexpr int kDefaultCacheIndex = 1;

// Built on the first call, so it is ready even for a caller that runs during static
// initialisation.
std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Common>& sharedInstance() {
  static auto* instance = new std::shared_ptr<Common>();  // never destroyed: outlives every static user
  return *instance;
}

// Fills the pointers that defaults(), center() and host() dereference without a check. A null
// strings table stays null, since localized() tests for it.
Common::Environment completed(Common::Environment env) {
  // A folder that cannot exist keeps the settings in memory only.
  if (!env.defaults) env.defaults = std::make_shared<platform::UserDefaults>("/nonexistent/.defaults", "nas-app");
  if (!env.center) env.center = platform::NotificationCenter::shared();
  if (!env.host) env.host = std::make_shared<const platform::HostInfo>();
  return env;
}

// The leading integer of a version part, as a text's intValue reads it:
// optional sign, digits, anything after ignored, 0 when none; clamped.
long long leadingInteger(const std::string& text) {
  // For example, "12b3" gives 12, "-4" gives -4 and "beta" gives 0.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // Either sign is stepped over, but only '-' sets the flag.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Checked before multiplying, because signed overflow is undefined. At the bound itself even a
    // 9 still fits; above it the value is clamped at once, whatever the next digit is.
    if (value > (LLONG_MAX - 9) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// result therefore has at least one element, which isNewerVersion relies on when it calls back().
std::vector<std::string> splitAtDots(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = text.find('.', start);
    // At the last part dot is npos, and the huge count makes substr take the rest of the text.
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

// Returns a shared pointer by value, so a caller keeps its instance alive even after makeShared
// has put another in place.
std::shared_ptr<Common> Common::sharedSingleton() {
  std::lock_guard<std::mutex> lock(sharedMutex());
  auto& instance = sharedInstance();
  if (!instance) instance = std::make_shared<Common>(Environment{});
  return instance;
}

std::shared_ptr<Common> Common::makeShared(Environment environment) {
  // Constructed before the lock is taken, so other callers do not wait for the construction.
  auto common = std::make_shared<Common>(std::move(environment));
  std::lock_guard<std::mutex> lock(sharedMutex());
  sharedInstance() = common;
  return common;
}

bool Common::isRootDirectory(const std::optional<std::string>& path) { return path && *path == "/"; }

// env_ is declared before rest_ and so is complete when rest_ reads the launch settings from it.
// The values and labels are parallel lists of four, matching the 0..3 check on the index; a change
// to one needs the same change in the others.
Common::Common(Environment environment)
    : supportedAudioFormats{"mp3", "wav"},
      supportedVideoFormats{"mp4", "m4v", "3gp", "mov", "mpv"},
      imageFormats{"png", "jpg", "gif",      "jpeg", "tiff", "bmp", "raw",
                   "dds", "psd", "pspimage", "tga",  "thm",  "tif", "yuv"},
      documentFormats{"doc", "pdf", "ppt", "txt", "xls", "rtf"},
      maxCacheDiskSpacePercentageValues{0.25f, 0.5f, 0.75f, 0.9f},
      maxCacheDiskSpacePercentageLabels{percentageToString(0.25f), percentageToString(0.5f), percentageToString(0.75f),
                                        percentageToString(0.9f)},
      env_(completed(std::move(environment))),
      rest_(std::make_unique<REST>(
          REST::Urls{env_.launch.serviceBaseUrl, [this](const std::string& path) { return getFileURL(path); }})) {
  // A case-sensitive search anywhere in the model text, so a longer model name containing "iPad"
  // counts too.
  isiPad = env_.host->model().find("iPad") != std::string::npos;
}

Common::~Common() = default;

std::string Common::localized(const std::string& key) const { return env_.strings ? env_.strings->text(key) : key; }

void Common::post(const char* name, platform::UserInfo userInfo) const {
  env_.center->post(name, nullptr, std::move(userInfo));
}

// Settings.

void Common::loadSettings() {
  auto& d = defaults();
  username = d.getString(kUsernameKey).value_or("");
  savePassword = d.getBool(kSavePasswordKey).value_or(false);
  rememberMeCookie = savePassword ? d.getString(kRememberMeKey).value_or("") : "";
  auto index = d.getInt(kMaxCacheDiskSpacePercentageKey);
  // The range is checked before the cast, so a large stored number cannot wrap into 0..3. A valid
  // index is assigned directly, which avoids writing the same value back.
  if (index && *index >= 0 && *index <= 3) {
    selectedIndex_ = static_cast<int>(*index);
  } else {
    // Only the settings screens write this key, with 0..3; anything else is
    // damage, and the default is what a first launch would have stored.
    setSelectedMaxCacheDiskSpacePercentageIndex(kDefaultCacheIndex);
  }
}

void Common::saveSettings() {
  auto& d = defaults();
  // One write for the three keys, made off this thread: the login's main
  // screen and its device states wait on main for no disk.
  platform::UserDefaults::Batch batch(d, platform::UserDefaults::Batch::Write::kBehind);
  d.setString(kUsernameKey, username);
  d.setBool(kSavePasswordKey, savePassword);
  // When savePassword is off, a token already in the defaults is not touched here: loadSettings
  // ignores it, and updateSavePassword(false) or clearSettings removes it.
  if (savePassword) d.setString(kRememberMeKey, rememberMeCookie);
}

// Forgets the stored login but keeps the cache index. The username member also keeps its value;
// only its stored copy is removed.
void Common::clearSettings() {
  auto& d = defaults();
  d.remove(kUsernameKey);
  d.setBool(kSavePasswordKey, false);
  d.remove(kRememberMeKey);
  savePassword = false;
  rememberMeCookie.clear();
}

// Takes effect in memory and in the defaults at once. Switching it on stores no token yet; that
// happens in the next saveSettings.
void Common::updateSavePassword(bool save) {
  savePassword = save;
  defaults().setBool(kSavePasswordKey, save);
  if (!save) {
    defaults().remove(kRememberMeKey);
    rememberMeCookie.clear();
  }
}

void Common::setSelectedMaxCacheDiskSpacePercentageIndex(int index) {
  if (index < 0 || index > 3) return;
  selectedIndex_ = index;
  defaults().setInt(kMaxCacheDiskSpacePercentageKey, index);
}

float Common::getSelectedMaxCacheDiskSpacePercentage() const {
  // Not range-checked here: it relies on loadSettings and the setter to keep selectedIndex_ within
  // 0..3.
  return maxCacheDiskSpacePercentageValues[static_cast<std::size_t>(selectedIndex_)];
}

std::string Common::percentageToString(float value) {
  // Single precision on purpose: 0.9f * 100 rounds to 90 there.
  const float percent = value * 100.0f;
  // The cast cuts off the fraction. Since 0.9f is really about 0.89999998, the same product in
  // double would come out as "89 %".
  return std::to_string(static_cast<int>(percent)) + " %";
}

bool Common::isNewerVersion(const std::string& remote, const std::string& local) {
  if (remote == local) return false;
  const auto r = splitAtDots(remote);
  const auto l = splitAtDots(local);
  const std::size_t shared = std::min(r.size(), l.size());
  for (std::size_t i = 0; i < shared; ++i) {
    // Parts are compared as numbers, not text: "1.10" is newer than "1.9.14" because 10 is greater
    // than 9.
    const long long rv = leadingInteger(r[i]);
    const long long lv = leadingInteger(l[i]);
    if (rv != lv) return rv > lv;
  }
  // The shared parts are equal here, so a remote "1.9" is not newer than a local "1.9.14".
  if (l.size() >= r.size()) return false;
  return leadingInteger(r.back()) != 0;
}

std::string Common::getLanguage() const {
  if (host().preferredLanguages().empty()) return "en";
  const std::string language = platform::asciiLower(host().language());
  for (const char* known : {"en", "fr", "it", "de"}) {
    // The whole text must match, so a language with a region attached would fall through to "en".
    if (language == known) return language;
  }
  return "en";
}

// Device states.

bool Common::isDeviceActive(int id) const {
  // Uses find because operator[] would insert an unknown id with state 0, turning it into an
  // inactive device.
  auto it = ldId2State.find(id);
  return it != ldId2State.end() && it->second == 1;
}

bool Common::isDeviceInactive(int id) const {
  auto it = ldId2State.find(id);
  return it != ldId2State.end() && it->second == 0;
}

// A device that is not shared counts as the user's own. A shared one needs an exact,
// case-sensitive owner match; the null test comes first because a std::string must not be compared
// with a null pointer.
bool Common::isDeviceOwned(const LanDeviceInfo& device) const {
  if (!device.isShared) return true;
  return device.owner != nullptr && username == device.owner;
}

void Common::resetStateValues() {
  // The ids stay in the map, but with -1 a device is neither active nor inactive until its next
  // report.
  for (auto& entry : ldId2State) entry.second = -1;
}

// URLs.

std::string Common::getCurrentDeviceUrl() const { return "http://localhost:" + std::to_string(currentPort); }

std::set<int> Common::activeDeviceIds() const {
  std::set<int> active;
  for (const auto& [id, state] : ldId2State)
    if (state == 1) active.insert(id);
  return active;
}

std::optional<std::string> Common::getUrlOfDevice(int id) const {
  // The device record has to be given back with stelFreeLanDevice; the unique_ptr does this on
  // each return below, after the port has been read. For a null result the deleter is not called.
  std::unique_ptr<LanDeviceInfo, void (*)(LanDeviceInfo*)> device(stelGetLanDeviceById(id), stelFreeLanDevice);
  if (!device) {
    platform::Log::write("getUrlOfDevice: device not found for id=" + std::to_string(id));
    return std::nullopt;
  }
  if (!isDeviceActive(id)) {
    platform::Log::write("getUrlOfDevice: device not active for id=" + std::to_string(id));
    return std::nullopt;
  }
  return "http://localhost:" + std::to_string(device->port);
}

std::string Common::getFileURL(const std::string& path) const {
  // Only the disk name is escaped here, because path already consists of escaped names; escaping
  // it again would spoil its slashes and percent signs.
  return getCurrentDeviceUrl() + "/" + REST::escapeName(currentDiskName) + path;
}

// File types.

std::string Common::getFileExtension(const std::string& name) {
  // Only the part after the last slash counts, so "a.b/readme" has no extension. A leading dot
  // does not start one either: ".png" gives "", while "x.tar.GZ" gives "gz".
  const auto slash = name.rfind('/');
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return platform::asciiLower(last.substr(dot + 1));
}

// The comparison is exact and the extension arrives in lower case, so the entries of the lists
// must be lower case as well.
bool Common::hasExtension(const std::vector<std::string>& list, const std::string& name) const {
  const std::string extension = getFileExtension(name);
  return !extension.empty() && std::find(list.begin(), list.end(), extension) != list.end();
}

bool Common::isVideoType(const std::string& name) const { return hasExtension(supportedVideoFormats, name); }
bool Common::isAudioType(const std::string& name) const { return hasExtension(supportedAudioFormats, name); }
bool Common::isImageType(const std::string& name) const { return hasExtension(imageFormats, name); }
bool Common::isDocumentType(const std::string& name) const { return hasExtension(documentFormats, name); }

// Fonts and colours. The toolkit has one face; the application's own face
// differs only in name.

platform::Font Common::fontOfSize(double size) const { return platform::Font::system(size); }
platform::Font Common::boldFontOfSize(double size) const { return platform::Font::boldSystem(size); }
platform::Font Common::boldFont() const { return boldFontOfSize(18); }
platform::Color Common::textColor() const { return platform::Color::rgba(136 / 255.0f, 136 / 255.0f, 136 / 255.0f); }
platform::Color Common::blueColor() const { return platform::Color::rgba(17 / 255.0f, 170 / 255.0f, 1.0f); }
platform::Color Common::lightRedColor() const {
  return platform::Color::rgba(247 / 255.0f, 129 / 255.0f, 129 / 255.0f);
}

// Listings.

void Common::getRootDirectoryListForDeviceId(int id) {
  auto url = getUrlOfDevice(id);
  if (!url) {
    // Nothing to ask: the same outcome as a failed listing.
    getRootDirectoryListCallback(std::nullopt, id);
    return;
  }
  // Captured weakly so that a pending request does not keep this object alive.
  std::weak_ptr<Common> weak = weak_from_this();
  rest_->send(
      *url + "/", "GET", std::nullopt, weak,
      [weak](const REST::Reply& reply, const std::any& param) {
        // The id travels as the request's parameter. The cast must name exactly the type handed to
        // send, here int, or it throws std::bad_any_cast.
        if (auto self = weak.lock()) self->getRootDirectoryListCallback(reply, std::any_cast<int>(param));
      },
      id);
}

void Common::getRootDirectoryListCallback(const REST::Reply& reply, int deviceId) {
  std::optional<platform::Value> entries = reply ? reply->get("entries") : std::nullopt;
  std::optional<platform::Value> only =
      entries && entries->isArray() && entries->size() == 1 ? entries->at(0) : std::nullopt;
  const std::string name = only ? only->getString("n").value_or("") : "";
  if (name.empty() || name[0] == '.') {
    // A failed reply, no disk, several disks or a hidden name all drop an earlier record, so a
    // device that gained a second disk opens at its root again.
    ldId2SingleDisk.erase(deviceId);
  } else {
    std::string label = only->getString("l").value_or("");
    ldId2SingleDisk[deviceId] = SingleDisk{name, label.empty() ? name : label};
  }
  post(kLanDeviceRootInfoChanged);
}

void Common::getDirectoryList(const std::string& path) {
  // The device root lies above the disks, so its URL has no disk name. Other paths, including ""
  // for the top of a disk, go through getFileURL and depend on currentDiskName.
  const std::string url = path == "/" ? getCurrentDeviceUrl() + path : getFileURL(path);
  std::weak_ptr<Common> weak = weak_from_this();
  rest_->send(
      url, "GET", std::nullopt, weak,
      [weak](const REST::Reply& reply, const std::any& param) {
        // The strong pointer is held until the end, so the object survives even if the receiver
        // lets go of the last other reference.
        auto self = weak.lock();
        if (!self) return;
        const auto& path = std::any_cast<const std::string&>(param);
        if (self->directoryListReceiver) self->directoryListReceiver(reply, path);
        self->getDirectoryListCallback(reply, path);
      },
      path);
}

std::vector<std::shared_ptr<DirEntry>> Common::parseDirectoryEntries(const REST::Reply& reply) {
  std::vector<std::shared_ptr<DirEntry>> entries;
  const auto list = reply ? reply->get("entries") : std::nullopt;
  if (!list || !list->isArray()) return entries;
  for (std::size_t i = 0; i < list->size(); ++i) {
    // An entry that cannot be read is skipped by itself; the rest of the listing is still used.
    auto entry = DirEntry::fromJson(*list->at(i));
    // Hidden entries (and uploads still under their hidden name) never show.
    if (!entry || entry->name.empty() || entry->name[0] == '.') continue;
    entries.push_back(std::make_shared<DirEntry>(std::move(*entry)));
  }
  return entries;
}

void Common::getDirectoryListCallback(const REST::Reply& reply, const std::string& path) {
  const std::vector<std::string>& stack = currentMovePath.empty() ? currentPath : currentMovePath;
  if (stack.empty()) return;
  platform::Log::write("Path from callback: " + path + " currentPath: " + stack.back());
  // If the user has moved on from "/a" to "/a/b" before the answer for "/a" arrives, the top no
  // longer matches: the listing stays as it is and nothing is posted.
  if (path != stack.back()) return;

  auto entries = parseDirectoryEntries(reply);
  platform::IndexedCollation::sortBy(&entries,
                                     [](const std::shared_ptr<DirEntry>& e) -> const std::string& { return e->name; });
  // Cleared before the size is tested, so a short listing does not keep the sections of the folder
  // shown before.
  indexedDirEntries.clear();
  // 100 entries stay in one list; 101 are split. The result is kept because entries is moved from
  // before the notification is posted.
  const bool isIndexOn = entries.size() > kMaxUnindexedEntries;
  if (isIndexOn) {
    indexedDirEntries.resize(platform::IndexedCollation::kSections);
    // The sections share their DirEntry objects with dirEntries, so a change to an entry, such as
    // its section number, shows in both.
    for (const auto& entry : entries) {
      const std::size_t section = platform::IndexedCollation::sectionFor(entry->name);
      entry->sectionNumber = static_cast<int>(section);
      // Already in collation order, so each section comes out sorted.
      indexedDirEntries[section].push_back(entry);
    }
  }
  dirEntries = std::move(entries);
  post(kFileListRefreshed, {{"path", path}, {"isIndexOn", isIndexOn ? "YES" : "NO"}});
}

void Common::showDirListViewForLanDevice(const LanDeviceInfo& device, bool withSelection) {
  if (!isDeviceActive(device.id)) return;
  currentPort = device.port;
  // The name may be null, and a std::string must not be made from a null pointer.
  currentDeviceName = device.name ? device.name : "";
  currentDeviceId = static_cast<unsigned>(device.id);
  std::string path = "/";
  bool isDiskEntry = false;
  auto single = ldId2SingleDisk.find(device.id);
  if (single != ldId2SingleDisk.end()) {
    // With a single disk the root listing is skipped: the disk is set as the open one and the path
    // starts at "", its top folder. Otherwise "/" leads to the list of disks.
    currentDiskLabel = single->second.label;
    currentDiskName = single->second.name;
    path = "";
    isDiskEntry = true;
  }
  // Pushed before the delegate is asked, so a listing reply for this path finds it on top of the
  // stack. It stays pushed even when there is no delegate.
  currentPath.push_back(path);
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (withSelection) {
    delegate->showDirectorySelectionView(path, isDiskEntry);
  } else {
    delegate->showDirListView(path, isDiskEntry);
  }
}

// Folder operations.

void Common::createNewDirectoryForPath(const std::string& path, const std::string& name) {
  // The path is passed twice: first as the place for the new folder, last as the parameter that
  // commonRequestReceiver reads back.
  rest_->createNewFolder(path, name, weak_from_this(), commonRequestReceiver(), path);
}

void Common::renameFileForPath(const std::string& path, const std::string& oldName, const std::string& newName) {
  // The old name is passed as it is, while the target is a complete path with the new name
  // escaped: "a b" in "/x" becomes "/x/a%20b".
  rest_->rename(path, oldName, path + "/" + REST::escapeName(newName), weak_from_this(), commonRequestReceiver(), path);
}

REST::Callback Common::commonRequestReceiver() {
  std::weak_ptr<Common> weak = weak_from_this();
  return [weak](const REST::Reply& reply, const std::any& path) {
    // The parameter must have been stored as a std::string; a string literal would make the cast
    // throw.
    if (auto self = weak.lock()) self->commonRequestCallback(reply, std::any_cast<std::string>(path));
  };
}

void Common::commonRequestCallback(const REST::Reply& reply, const std::string& path) {
  // 0: no reply or no numeric "hc", which counts as any other failure.
  const int64_t hc = reply ? reply->getInt("hc").value_or(0) : 0;
  if (hc == 200) {
    post(kFileListChanged, {{"path", path}});
    return;
  }
  // Posted on failure too, but without "path", so observers must not expect that key.
  post(kFileListChanged);
  if (auto delegate = delegate_.lock()) {
    // Only 409 gets the message about an existing name; other failures, including a missing reply,
    // share the general one.
    delegate->alertWithMessage(localized(hc == 409 ? "FileFolderAlreadyExists" : "ErrorHasOccurred"));
  }
}
