// LocalApiCheck: the self-check's checks of one device's local server, as
// the storage application uses it: the listing of "/", a file read twice
// (the second time the device must see no request), an upload by parts
// (GET create, POST writes, GET rename) found byte-exact on the device and
// read back. Each check prints one line.
#ifndef DEMO_LOCALAPICHECK_H_
#define DEMO_LOCALAPICHECK_H_

#include "DemoNetwork.h"

// Blocking; true when every check passed.
bool checkLocalApi(int deviceId, int port, const DemoNetwork& net);

#endif  // DEMO_LOCALAPICHECK_H_
