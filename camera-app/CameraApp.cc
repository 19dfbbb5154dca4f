/*
 * Assembles the camera application in dependency order. The sandbox, host facts and window come
 * first, because the widget style, the alerts' screen and the delegate's settings are all filled
 * from them. The delegate is then handed to the platform application, and the objects the caller
 * needs are returned together.
 */
#include "camera-app/CameraApp.h"

#include "platform/HostInfo.h"
#include "platform/Sandbox.h"
#include "camera-app/state/CameraAssets.h"
#include "camera-app/state/CameraLook.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/AlertPresentation.h"

std::optional<CameraApp> CameraAppFactory::create(const CameraAppLaunch& launch) {
  const auto sandbox = platform::Sandbox::open(launch.sandboxRoot);
  // Checked before anything shared is touched, so a failed start leaves the widget style and the
  // alerts' screen as they were.
  if (!sandbox) return std::nullopt;
  platform::HostInfo::Settings hostSettings;
  hostSettings.idiom = platform::HostInfo::Idiom::kPhone;
  hostSettings.preferredLanguages = launch.preferredLanguages;
  hostSettings.appVersion = KorvistaAppDelegate::kVersion;
  const auto host = std::make_shared<platform::HostInfo>(hostSettings);
  const auto screen = host->screenSize();
  auto window = std::make_shared<platform::Window>(
      platform::Rect{{0, 0}, {static_cast<double>(screen.width), static_cast<double>(screen.height)}});

  uicommon::UiStyle::Settings style;
  style.flavour = uicommon::UiFlavour::kCamera;
  // The look is a shared object this pointer does not own. The empty deleter keeps the last copy
  // of the style from freeing it.
  style.fonts = std::shared_ptr<const CameraLook>(&CameraLook::shared(), [](const CameraLook*) {});
  style.device = host;
  style.window = window;
  style.assetsFolder = cameraAssetsFolder();
  uicommon::UiStyle::set(style);
  platform::AlertPresentation::setScreen(window);

  KorvistaAppDelegate::Settings settings;
  settings.serviceBaseUrl = launch.serviceBaseUrl;
  settings.defaults = std::make_shared<platform::UserDefaults>(sandbox->preferences(), kDefaultsName);
  settings.center = launch.center ? launch.center : platform::NotificationCenter::shared();
  settings.window = window;
  settings.languageCode = host->language();
  settings.makeCameraScreen = launch.makeCameraScreen;
  settings.makeBridge = launch.makeBridge;
  auto delegate = KorvistaAppDelegate::create(settings);
  auto application = platform::Application::create(delegate, settings.center);
  return CameraApp{application, delegate, settings.defaults, window};
}
