// What tests read of the plain-function interface's state beyond stel.h:
// the current client (empty without one). Not for the application.
#ifndef NAS_CLIENT_STELTESTING_H_
#define NAS_CLIENT_STELTESTING_H_

#include <memory>

class StelvaneClient;

std::shared_ptr<StelvaneClient> stelCurrentClientForTesting();

#endif  // NAS_CLIENT_STELTESTING_H_
