#include "jpeg_miniature.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

namespace device {

namespace {

// libjpeg reports a fault by calling error_exit, which must not return: it
// jumps back to the call that set `back`.
struct Failure {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

void onFault(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->back, 1); }
void quiet(j_common_ptr, int) {}

// The pixels of `bytes` at the chosen scale as RGB rows; false when they
// are no JPEG. Nothing with a destructor lives between setjmp and a jump.
bool decode(const std::string& bytes, std::vector<unsigned char>* pixels, int* width, int* height) {
  jpeg_decompress_struct info;
  Failure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = onFault;
  failure.manager.emit_message = quiet;
  if (setjmp(failure.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  const unsigned longer = info.image_width > info.image_height ? info.image_width : info.image_height;
  unsigned denominator = 8;
  while (denominator > 1 && (longer + denominator - 1) / denominator < unsigned(kMiniatureSide)) denominator /= 2;
  info.scale_num = 1;
  info.scale_denom = denominator;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const std::size_t stride = std::size_t(info.output_width) * 3;
  pixels->assign(stride * info.output_height, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels->data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  *width = int(info.output_width);
  *height = int(info.output_height);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool encode(const std::vector<unsigned char>& pixels, int width, int height, std::string* out) {
  jpeg_compress_struct info;
  Failure failure;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = onFault;
  failure.manager.emit_message = quiet;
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
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 80, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t(width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(pixels.data()) + stride * info.next_scanline;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  out->assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return true;
}

}  // namespace

std::optional<std::string> jpegMiniature(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 2 || uint64_t(size) > kMiniatureSourceLimit) return std::nullopt;
  in.seekg(0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(&bytes[0], size)) return std::nullopt;
  // Only a JPEG's start marker makes the decoder try.
  if (static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8) return std::nullopt;
  std::vector<unsigned char> pixels;
  int width = 0, height = 0;
  std::string miniature;
  if (!decode(bytes, &pixels, &width, &height) || width <= 0 || height <= 0 ||
      !encode(pixels, width, height, &miniature))
    return std::nullopt;
  return miniature;
}

}  // namespace device
