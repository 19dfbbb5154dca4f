// The licences of the software the application is built with: a fixed page
// of the terms site of the launch settings.
#pragma once

#include <string>

#include "nas-app/screens/WebPageController.h"
#include "nas-app/state/Common.h"

class LicencesViewController : public WebPageController {
 public:
  static constexpr const char* kPagePath = "/licences";
  explicit LicencesViewController(const Common& common);
  std::string kind() const override { return "LicencesViewController"; }
};
