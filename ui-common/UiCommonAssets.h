// The folder of the shared widgets' own pictures (ui-common/assets), which
// UiStyle reads them from unless the application names another. Generated
// into the build tree with this checkout's folder (UiCommonAssets.cc.in),
// so that no other object of the widgets names it.
#pragma once

namespace uicommon {

const char* widgetsAssetsFolder();

}  // namespace uicommon
