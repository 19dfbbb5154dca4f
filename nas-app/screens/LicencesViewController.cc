/*
 * Shows the web page at a fixed path of the terms site.
 */
#include "nas-app/screens/LicencesViewController.h"

LicencesViewController::LicencesViewController(const Common& common)
    : WebPageController(common.termsSite() + kPagePath, common.localized("Licences")) {}
