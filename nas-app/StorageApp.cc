/*
 * Builds the storage application as one set of connected objects: it checks the launch input,
 * makes the shared Common, a window the size of the host's screen and the delegate for the device
 * kind, and returns them together in a StorageApp. The checks come first, so a refused launch
 * returns none before UiStyle, AlertPresentation and StelCallbackBridge are touched. Those three
 * are not owned by the result: each call that passes the checks sets them again for the
 * application it is making.
 */
#include "nas-app/StorageApp.h"

#include "platform/Sandbox.h"
#include "platform/TlsClientContext.h"
#include "platform/UserDefaults.h"
#include "nas-app/AppDelegate_iPad.h"
#include "nas-app/AppDelegate_iPhone.h"
#include "nas-app/state/AppStrings.h"
#include "nas-app/state/CacheLocations.h"
#include "nas-app/transfer/StelCallbackBridge.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/AlertPresentation.h"

std::optional<StorageApp> StorageAppFactory::create(const std::string& deviceKind, const StorageAppLaunch& launch) {
  if (deviceKind != "iPhone" && deviceKind != "iPad") return std::nullopt;
  const auto sandbox = platform::Sandbox::open(launch.sandboxRoot);
  if (!sandbox) return std::nullopt;
  // A CA named and not trusted would turn every load from its server into
  // a failure the user could not explain.
  if (!launch.launch.extraCaFile.empty() && !platform::TlsClientContext::addTrustAnchors(launch.launch.extraCaFile))
    return std::nullopt;

  platform::HostInfo::Settings hostSettings;
  hostSettings.idiom = deviceKind == "iPad" ? platform::HostInfo::Idiom::kTablet : platform::HostInfo::Idiom::kPhone;
  hostSettings.preferredLanguages = launch.preferredLanguages;
  hostSettings.appVersion = Common::appVersion();
  const auto host = std::make_shared<platform::HostInfo>(hostSettings);
  const auto screen = host->screenSize();
  auto window = std::make_shared<platform::Window>(
      platform::Rect{{0, 0}, {static_cast<double>(screen.width), static_cast<double>(screen.height)}});

  Common::Environment environment;
  environment.defaults = std::make_shared<platform::UserDefaults>(sandbox->preferences(), kDefaultsName);
  environment.center = launch.center ? launch.center : platform::NotificationCenter::shared();
  environment.host = host;
  environment.strings = storageAppStrings();
  environment.launch = launch.launch;
  auto common = Common::makeShared(environment);

  // Needs `common` for the fonts and `window` for the measures, so it follows both; it comes
  // before the delegate, whose constructor then runs with style and alert screen in place.
  uicommon::UiStyle::Settings style;
  style.flavour = uicommon::UiFlavour::kStorage;
  style.fonts = common;
  style.device = host;
  style.window = window;
  uicommon::UiStyle::set(style);
  platform::AlertPresentation::setScreen(window);

  CacheLocations cache(sandbox->tmp(), sandbox->documents(),
                       launch.figures ? *launch.figures : HostFigures::fromHost(host));
  // Done before the new delegate exists, so the reset cannot undo anything a delegate's
  // constructor sets up there.
  StelCallbackBridge::reset();
  std::shared_ptr<CommonDelegate> delegate;
  // Other kinds were refused at the top, so the else branch can only mean "iPhone".
  if (deviceKind == "iPad")
    delegate = std::make_shared<AppDelegate_iPad>(common, cache, window);
  else
    delegate = std::make_shared<AppDelegate_iPhone>(common, cache, window);
  delegate->setUploadFolders(sandbox->documents(), sandbox->library() + "/Uploads");
  auto application = platform::Application::create(delegate, environment.center);
  return StorageApp{application, delegate, common, window};
}
