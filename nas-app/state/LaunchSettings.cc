/*
 * Derives both service addresses from one root, whose trailing slashes are all cut before "/app"
 * is joined on.
 */
#include "nas-app/state/LaunchSettings.h"

#include "platform/Url.h"

std::optional<LaunchSettings> LaunchSettings::forServiceRoot(const std::string& serviceRoot) {
  auto url = platform::Url::parse(serviceRoot);
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) return std::nullopt;
  std::string root = serviceRoot;
  while (!root.empty() && root.back() == '/') root.pop_back();
  return LaunchSettings{root + "/app", root, {}};
}
