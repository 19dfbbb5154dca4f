// The storage application's one shared state object: the login and its
// remembered settings, the navigation state of the folder screens (open
// device, disk, path stacks), every device's state as the client last
// reported it, the disks of one-disk devices, the file-type lists, fonts
// and colours, the defaults keys and the notification names. It builds
// device URLs and asks a device's local server for its root listing
// through its REST client.
//
// Invariants:
// - Main thread only (the client's callbacks reach it through the main
//   loop, REST replies arrive there).
// - ldId2State maps a device id to 1 (its tunnel works), 0 (inactive) or -1
//   (no state reported); a missing id is neither active nor inactive.
// - selectedMaxCacheDiskSpacePercentageIndex() is always 0..3; a stored
//   value outside that range or of another kind counts as absent (1, and 1
//   is written back).
// - username is the (trimmed) name the login sent: ownership and the
//   device operations compare with it as it stands.
// - Notifications are posted on the main thread with no sender.
//
// Paths inside a device: "/" is the device root (its listing holds the
// disks); "" is the top folder of a disk; deeper folders are the parent's
// path, "/" and the percent-escaped name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateFormat.h"
#include "platform/HostInfo.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "nas/client/stel.h"
#include "nas-app/state/DirEntry.h"
#include "nas-app/state/LaunchSettings.h"
#include "nas-app/transfer/REST.h"
#include "nas-app/transfer/UploadSession.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

// Notification names.
extern const char* const kLanDeviceStateChanged;
extern const char* const kLanDeviceActiveStateChanged;
extern const char* const kLanDeviceRootInfoChanged;
extern const char* const kFileListRefreshed;
extern const char* const kWillShowAlert;
extern const char* const kCurrentDownloadComplete;
// kFileListChanged, kStopProcessing and a finished upload's keys are
// declared with the upload queue's view of this state (UploadSession).

// User-defaults keys.
extern const char* const kUsernameKey;                     // "username"
extern const char* const kSavePasswordKey;                 // "savePassword"
extern const char* const kRememberMeKey;                   // "rememberMe"
extern const char* const kMaxCacheDiskSpacePercentageKey;  // "maxCacheDiskSpacePercentage"

// What Common asks of the application delegate; the delegate implements it
// and registers itself (held weakly: a gone delegate is simply not asked).
class CommonDelegateInterface {
 public:
  virtual ~CommonDelegateInterface() = default;
  virtual void showDirListView(const std::string& path, bool isDiskEntry) = 0;
  virtual void showDirectorySelectionView(const std::string& path, bool isDiskEntry) = 0;
  // An alert titled "ErrorHasOccurred" with this (localised) message.
  virtual void alertWithMessage(const std::string& message) = 0;
};

class Common : public uicommon::FontColourSource,
               public UploadSession,
               public std::enable_shared_from_this<Common> {
 public:
  // What the application hands over at launch.
  struct Environment {
    std::shared_ptr<platform::UserDefaults> defaults;       // null: kept in memory only
    std::shared_ptr<platform::NotificationCenter> center;   // null: the shared center
    std::shared_ptr<const platform::HostInfo> host;         // null: a phone
    std::shared_ptr<const platform::Localization> strings;  // null: keys shown as they are
    LaunchSettings launch;
  };

  struct SingleDisk {
    std::string name;
    std::string label;
  };

  // The process's instance, made with a default environment on first use.
  static std::shared_ptr<Common> sharedSingleton();
  // Replaces the process's instance with a new one (launch, tests).
  static std::shared_ptr<Common> makeShared(Environment environment);
  static bool isRootDirectory(const std::optional<std::string>& path);

  explicit Common(Environment environment);
  ~Common() override;
  Common(const Common&) = delete;
  Common& operator=(const Common&) = delete;

  // Login.
  std::string username;
  bool savePassword = false;
  std::string rememberMeCookie;
  bool isLoggedIn = false;
  std::optional<std::string> launchedFileURL;

  // Open device and folder stacks.
  unsigned currentPort = 0;
  unsigned currentDeviceId = 0;
  std::string currentDeviceName;
  std::string currentDiskName;
  std::string currentDiskLabel;
  std::vector<std::string> currentPath;
  std::vector<std::string> currentMovePath;

  // Devices.
  std::map<int, int> ldId2State;
  std::map<int, SingleDisk> ldId2SingleDisk;
  int localDeviceAvailableStatus = -1;

  // The zone the folder screens show dates in: the device's own.
  platform::TimeZone timeZone = platform::TimeZone::local();
  // Whether the folder screens show the current listing in sections (set
  // from kFileListRefreshed, cleared when a folder screen starts waiting).
  bool isIndexOn = false;
  platform::Size screenBounds{0, 0};
  bool isiPad = false;

  const std::vector<std::string> supportedAudioFormats;
  const std::vector<std::string> supportedVideoFormats;
  const std::vector<std::string> imageFormats;
  const std::vector<std::string> documentFormats;
  const std::vector<float> maxCacheDiskSpacePercentageValues;
  const std::vector<std::string> maxCacheDiskSpacePercentageLabels;

  REST& rest() override { return *rest_; }
  const Environment& environment() const { return env_; }
  platform::UserDefaults& defaults() const { return *env_.defaults; }
  platform::NotificationCenter& center() const override { return *env_.center; }
  const platform::HostInfo& host() const { return *env_.host; }
  std::string localized(const std::string& key) const override;

  void setDelegate(std::weak_ptr<CommonDelegateInterface> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<CommonDelegateInterface> delegate() const { return delegate_.lock(); }

  static const char* appVersion() { return "1.9.14"; }
  std::string getServerUrl() const { return env_.launch.serviceBaseUrl; }
  const std::string& termsSite() const { return env_.launch.termsSite; }
  void setSessionId(const std::string&) {}

  // Settings (user defaults).
  // Reads username, savePassword, rememberMe (only with savePassword) and the
  // cache index (see the invariant) from the defaults.
  void loadSettings();
  void saveSettings();
  void clearSettings();
  void updateSavePassword(bool savePassword);
  int selectedMaxCacheDiskSpacePercentageIndex() const { return selectedIndex_; }
  // Ignores an index outside 0..3.
  void setSelectedMaxCacheDiskSpacePercentageIndex(int index);
  float getSelectedMaxCacheDiskSpacePercentage() const;

  static std::string percentageToString(float value);
  // Whether `remote` is a newer dotted version than `local`.
  static bool isNewerVersion(const std::string& remote, const std::string& local);
  bool isNewerVersion(const std::string& remote) const { return isNewerVersion(remote, appVersion()); }
  // "en", "fr", "it" or "de" from the preferred language; else "en".
  std::string getLanguage() const;

  // Device states.
  bool isDeviceActive(int id) const override;
  bool isDeviceInactive(int id) const;
  bool isDeviceOwned(const LanDeviceInfo& device) const;
  void resetStateValues();

  // URLs.
  std::string getCurrentDeviceUrl() const;
  // No value for a device the client does not know or that is not active.
  std::optional<std::string> getUrlOfDevice(int id) const override;
  // The upload queue's view of the fields above.
  bool isUserLoggedIn() const override { return isLoggedIn; }
  std::string userName() const override { return username; }
  unsigned openDeviceId() const override { return currentDeviceId; }
  std::string openDiskName() const override { return currentDiskName; }
  std::set<int> activeDeviceIds() const override;
  // Device URL + "/" + escaped disk name + path.
  std::string getFileURL(const std::string& path) const;

  // File types (by lower-case extension).
  static std::string getFileExtension(const std::string& name);
  bool isVideoType(const std::string& name) const;
  bool isAudioType(const std::string& name) const;
  bool isImageType(const std::string& name) const;
  bool isDocumentType(const std::string& name) const;

  // Fonts and colours (the shared widgets read them through UiStyle).
  platform::Font fontOfSize(double size) const override;
  platform::Font boldFontOfSize(double size) const;
  platform::Font boldFont() const override;
  platform::Color textColor() const override;
  platform::Color blueColor() const override;
  platform::Color lightRedColor() const;

  // Listings. The root listing of a device decides whether it has exactly
  // one disk (kept in ldId2SingleDisk) and always posts
  // kLanDeviceRootInfoChanged; a device with no URL (unknown, not active)
  // counts as a failed listing at once.
  void getRootDirectoryListForDeviceId(int id);
  void getRootDirectoryListCallback(const REST::Reply& reply, int deviceId);
  // Asks the open device for a folder; the reply goes to
  // directoryListReceiver when one is set, then to getDirectoryListCallback.
  void getDirectoryList(const std::string& path);
  std::function<void(const REST::Reply& reply, const std::string& path)> directoryListReceiver;
  void getRootDirectoryList() { getDirectoryList("/"); }
  // A listing reply for `path`: dropped unless path is the folder looked
  // at (top of currentMovePath, else of currentPath); otherwise replaces
  // dirEntries (hidden entries dropped, case-insensitive order; a failed or
  // malformed reply gives none), splits listings of more than
  // kMaxUnindexedEntries into indexedDirEntries, and posts
  // kFileListRefreshed with {"path", "isIndexOn": "YES" or "NO"}.
  void getDirectoryListCallback(const REST::Reply& reply, const std::string& path);
  // The visible entries of a reply in listing order (no sorting).
  static std::vector<std::shared_ptr<DirEntry>> parseDirectoryEntries(const REST::Reply& reply);
  static constexpr std::size_t kMaxUnindexedEntries = 100;
  // The current listing, shared by every folder screen.
  std::vector<std::shared_ptr<DirEntry>> dirEntries;
  // One list per collation section; empty unless the listing is split.
  std::vector<std::vector<std::shared_ptr<DirEntry>>> indexedDirEntries;

  // Opens a device (nothing unless it is active): sets the open device,
  // pushes its first path and asks the delegate for the folder screen or,
  // with selection, the folder chooser.
  void showDirListViewForLanDevice(const LanDeviceInfo& device, bool withSelection);

  // Folder operations; results in commonRequestCallback.
  void createNewDirectoryForPath(const std::string& path, const std::string& name);
  void renameFileForPath(const std::string& path, const std::string& oldName, const std::string& newName);
  void commonRequestCallback(const REST::Reply& reply, const std::string& path);

 private:
  void post(const char* name, platform::UserInfo userInfo = {}) const;
  // Hands a folder operation's reply (parameter: the folder path) to
  // commonRequestCallback while this lives.
  REST::Callback commonRequestReceiver();
  bool hasExtension(const std::vector<std::string>& list, const std::string& name) const;

  Environment env_;
  std::unique_ptr<REST> rest_;
  std::weak_ptr<CommonDelegateInterface> delegate_;
  int selectedIndex_ = 1;
};
