/*
 * Compresses an RGB buffer in memory with libjpeg, one row at a time, and copies the result out
 * once it is complete.
 */
#include "jpeg_encode.h"

#include <cstdlib>

#include "jpeg_failure.h"

namespace testbed {

// Nothing with a destructor lives between setjmp and a jump.
bool encodeJpeg(const std::vector<unsigned char>& rgb, int width, int height, std::string* out,
                const std::string& comment) {
  // Dividing avoids overflow in width * height * 3: for 10 by 2 pixels, 59 bytes give 59 / 3 / 10
  // = 1 row, too few.
  if (width <= 0 || height <= 0 || rgb.size() / 3 / std::size_t(width) < std::size_t(height)) return false;
  jpeg_compress_struct info;
  JpegFailure failure;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  info.err = failure.install();
  if (setjmp(failure.back)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so it is set first; they also reset the quality, so
  // that comes after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 80, TRUE);
  jpeg_start_compress(&info, TRUE);
  if (!comment.empty()) {
    // libjpeg takes extra markers only between the start and the first row.
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                      static_cast<unsigned>(comment.size()));
  }
  const std::size_t stride = std::size_t(width) * 3;
  while (info.next_scanline < info.image_height) {
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    JSAMPROW row = const_cast<unsigned char*>(rgb.data()) + stride * info.next_scanline;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  out->assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return true;
}

}  // namespace testbed
