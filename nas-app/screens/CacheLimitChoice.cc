#include "nas-app/screens/CacheLimitChoice.h"

#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"

bool chooseCacheLimitIndex(Common& common, Navigator& navigator, int index) {
  if (index == common.selectedMaxCacheDiskSpacePercentageIndex()) return false;
  common.setSelectedMaxCacheDiskSpacePercentageIndex(index);
  // Common ignores an index outside the choices; then nothing changed.
  if (common.selectedMaxCacheDiskSpacePercentageIndex() != index) return false;
  navigator.updateCacheSetting();
  return true;
}
