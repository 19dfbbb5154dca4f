/*
 * Builds the address of the terms page and hands it, with a localized title, to the web page
 * screen it derives from.
 */
#include "nas-app/screens/TermsViewController.h"

TermsViewController::TermsViewController(const Common& common)
    : WebPageController(pageUrlFor(common.termsSite(), common.getLanguage()),
                        common.localized("Terms_and_conditions")) {}

std::string TermsViewController::pageUrlFor(const std::string& termsSite, const std::string& language) {
  // One trailing slash is dropped, so "site/" and "site" both give "site/terms-and-conditions"
  // before the query.
  const bool slash = !termsSite.empty() && termsSite.back() == '/';
  return (slash ? termsSite.substr(0, termsSite.size() - 1) : termsSite) +
         "/terms-and-conditions?mode=raw&lang=" + language;
}
