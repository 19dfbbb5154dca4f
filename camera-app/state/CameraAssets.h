#pragma once

#include <string>

// The folder of the camera application's own pictures
// (camera-app/state/assets): the tool bars' buttons, the picture's badges,
// the pan arrows, the no-connection pictures, the event icons and the
// shared widgets' chevron. The application hands it to the shared widgets'
// style at start-up, so every screen loads its pictures from there.
const std::string& cameraAssetsFolder();
