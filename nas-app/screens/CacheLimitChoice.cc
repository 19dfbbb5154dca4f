#include "nas-app/screens/CacheLimitChoice.h"

#include "nas-app/CommonDelegate.h"

bool chooseCacheLimitIndex(CommonDelegate& delegate, int index) {
  Common& common = delegate.common();
  if (index == common.selectedMaxCacheDiskSpacePercentageIndex()) return false;
  common.setSelectedMaxCacheDiskSpacePercentageIndex(index);
  // Common ignores an index outside the choices; then nothing changed.
  if (common.selectedMaxCacheDiskSpacePercentageIndex() != index) return false;
  delegate.updateCacheSetting();
  return true;
}
