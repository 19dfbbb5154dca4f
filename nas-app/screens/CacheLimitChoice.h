// What choosing a cache share does, the same from the phone's settings list
// and the tablet's cache panel: a new index is stored (Common writes it to
// the defaults) and the limit applied through the navigator; the index
// already stored changes nothing and applies nothing.
#pragma once

class Common;
class Navigator;

// True when the index was new and the limit applied.
bool chooseCacheLimitIndex(Common& common, Navigator& navigator, int index);
