// The miniature the service keeps of a camera: a small JPEG (start of
// image, a comment naming the device, end of image) that differs per device,
// so a test can tell whose picture arrived. Its status, body and timing are
// changed through the service's faults on "/camera/snapshot".
#ifndef TESTBED_SERVICE_MINIATURE_H_
#define TESTBED_SERVICE_MINIATURE_H_

#include <cstdint>
#include <string>

namespace service {

std::string miniatureOf(uint32_t lanDeviceId);

}  // namespace service

#endif  // TESTBED_SERVICE_MINIATURE_H_
