/*
 * Shrinks a JPEG file to a small JPEG held in memory. jpegMiniature() checks the file's size and
 * first bytes and loads it whole, decode() has libjpeg scale it down while decoding, and
 * encodeJpeg() compresses the resulting RGB rows. A failure at any step gives an empty optional.
 */
#include "jpeg_miniature.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

#include "jpeg_encode.h"
#include "jpeg_failure.h"

namespace device {

namespace {

// The pixels of `bytes` at the chosen scale as RGB rows; false when they
// are no JPEG. Nothing with a destructor lives between setjmp and a jump.
bool decode(const std::string& bytes, std::vector<unsigned char>* pixels, int* width, int* height) {
  jpeg_decompress_struct info;
  testbed::JpegFailure failure;
  info.err = failure.install();
  // A fatal libjpeg error comes back here, so the return point has to be set before the first
  // library call that can fail.
  if (setjmp(failure.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  const unsigned longer = info.image_width > info.image_height ? info.image_width : info.image_height;
  // A longer side of 1000 gives 125 at 1/8, under 160, and 250 at 1/4, which is taken. A picture
  // already under 160 ends at 1/1 and is never enlarged.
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

}  // namespace

std::optional<std::string> jpegMiniature(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  // The lower bound also catches tellg()'s -1 and makes sure that the two marker bytes exist.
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
      !testbed::encodeJpeg(pixels, width, height, &miniature))
    return std::nullopt;
  return miniature;
}

}  // namespace device
