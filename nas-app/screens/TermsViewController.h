// The terms and conditions page, in the user's language (en, fr, it or de;
// any other reads en), from the terms site of the launch settings.
#pragma once

#include <string>

#include "nas-app/screens/WebPageController.h"
#include "nas-app/state/Common.h"

class TermsViewController : public WebPageController {
 public:
  explicit TermsViewController(const Common& common);
  std::string kind() const override { return "TermsViewController"; }

  // <terms site>/terms-and-conditions?mode=raw&lang=<language>.
  static std::string pageUrlFor(const std::string& termsSite, const std::string& language);
};
