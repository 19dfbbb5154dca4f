// The lines the demo programs print for each other: the camera
// application's program prints its page's address after this text, and
// stelvane-demo finds it there.
#ifndef DEMO_COMMON_DEMOLINES_H_
#define DEMO_COMMON_DEMOLINES_H_

constexpr char kCameraPageLine[] = "The camera application (iPhone): ";

#endif  // DEMO_COMMON_DEMOLINES_H_
