// libjpeg's fault handling for the simulated peers: libjpeg reports a fault
// by calling error_exit, which must not return, so it jumps back to the
// setjmp of the call that installed it, quietly. Nothing with a destructor
// may live between that setjmp and a jump.
#ifndef TESTBED_COMMON_JPEG_FAILURE_H_
#define TESTBED_COMMON_JPEG_FAILURE_H_

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace testbed {

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf back;

  // The error manager for a compress or decompress struct's `err`.
  jpeg_error_mgr* install() {
    jpeg_std_error(&manager);
    manager.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->back, 1); };
    manager.emit_message = [](j_common_ptr, int) {};
    return &manager;
  }
};

}  // namespace testbed

#endif  // TESTBED_COMMON_JPEG_FAILURE_H_
