/*
 * Reads a TrueType font from memory and answers which glyph a code point has and how wide a glyph
 * is. parse() finds the needed tables, checks their sizes and picks one character map; the lookups
 * then read straight from the kept bytes. Positions are stored as offsets and not pointers, so
 * they stay right when the face is moved or copied. A failed parse gives no face, while a failed
 * lookup gives 0.
 */
#include "platform/ui/TrueTypeFace.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

namespace platform {

namespace {

// Big-endian reads that say whether the bytes were there.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  // Subtracts instead of adding at + n, which could wrap around for huge offsets and pass the
  // test.
  bool has(std::size_t at, std::size_t n) const { return at <= data_.size() && n <= data_.size() - at; }
  bool u16(std::size_t at, uint32_t* out) const {
    if (!has(at, 2)) return false;
    *out = (byte(at) << 8) | byte(at + 1);
    return true;
  }
  bool i16(std::size_t at, int* out) const {
    uint32_t v;
    if (!u16(at, &v)) return false;
    *out = v >= 0x8000 ? int(v) - 0x10000 : int(v);
    return true;
  }
  bool u32(std::size_t at, uint32_t* out) const {
    if (!has(at, 4)) return false;
    *out = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
    return true;
  }

 private:
  // The cast stops bytes of 0x80 and up from being sign-extended where char is signed.
  uint32_t byte(std::size_t at) const { return static_cast<unsigned char>(data_[at]); }
  // A reference and not a copy: the string must outlive the reader and stay in place.
  const std::string& data_;
};

struct Table {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The table directory starts at byte 12 with 16-byte records, so the third one is at 44. The tag
// is compared as one big-endian number: "head" is 0x68656164. A table reaching past the end of the
// data counts as not found.
bool findTable(const Reader& r, const char* tag, Table* out) {
  uint32_t count;
  if (!r.u16(4, &count)) return false;
  const uint32_t wanted = (uint32_t(uint8_t(tag[0])) << 24) | (uint32_t(uint8_t(tag[1])) << 16) |
                          (uint32_t(uint8_t(tag[2])) << 8) | uint32_t(uint8_t(tag[3]));
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t rec = 12 + 16 * std::size_t(i);
    uint32_t t, offset, length;
    if (!r.u32(rec, &t) || !r.u32(rec + 8, &offset) || !r.u32(rec + 12, &length)) return false;
    if (t != wanted) continue;
    if (!r.has(offset, length)) return false;
    *out = {offset, length};
    return true;
  }
  return false;
}

}  // namespace

std::optional<TrueTypeFace> TrueTypeFace::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse(std::move(data));
}

std::optional<TrueTypeFace> TrueTypeFace::parse(std::string data) {
  TrueTypeFace face;
  // The bytes move into the face before the reader is made, since the reader refers to them there.
  face.data_ = std::move(data);
  const Reader r(face.data_);
  Table head, hhea, hmtx, cmap;
  if (!findTable(r, "head", &head) || !findTable(r, "hhea", &hhea) || !findTable(r, "hmtx", &hmtx) ||
      !findTable(r, "cmap", &cmap))
    return std::nullopt;

  uint32_t upem;
  // The range check also rules out zero, by which callers divide when they scale.
  if (head.length < 54 || !r.u16(head.offset + 18, &upem) || upem < 16 || upem > 16384) return std::nullopt;
  face.unitsPerEm_ = int(upem);

  uint32_t longMetrics;
  // Each long metric takes four bytes and must lie within hmtx. At least one is required because
  // advance() falls back to the last one.
  if (hhea.length < 36 || !r.i16(hhea.offset + 4, &face.ascender_) || !r.i16(hhea.offset + 6, &face.descender_) ||
      !r.i16(hhea.offset + 8, &face.lineGap_) || !r.u16(hhea.offset + 34, &longMetrics) || longMetrics == 0 ||
      std::size_t(longMetrics) * 4 > hmtx.length)
    return std::nullopt;
  face.hmtx_ = hmtx.offset;
  face.longMetrics_ = longMetrics;

  // The subtable to use: a full-range map (format 12) when there is one,
  // else the basic-plane map (format 4), of the Unicode encodings only.
  uint32_t count;
  if (cmap.length < 4 || !r.u16(cmap.offset + 2, &count)) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t rec = cmap.offset + 4 + 8 * std::size_t(i);
    uint32_t platformId, encodingId, offset, format;
    if (rec + 8 > cmap.offset + cmap.length || !r.u16(rec, &platformId) || !r.u16(rec + 2, &encodingId) ||
        !r.u32(rec + 4, &offset))
      return std::nullopt;
    const bool unicode = platformId == 0 || (platformId == 3 && (encodingId == 1 || encodingId == 10));
    const std::size_t at = cmap.offset + std::size_t(offset);
    // A subtable that is unsuitable or unreadable is skipped, so another can still serve; a broken
    // record in the list itself rejects the font.
    if (!unicode || offset >= cmap.length || !r.u16(at, &format)) continue;
    std::size_t length = 0;
    if (format == 4) {
      uint32_t len16;
      if (!r.u16(at + 2, &len16)) continue;
      length = len16;
    } else if (format == 12) {
      uint32_t len32;
      if (!r.u32(at + 4, &len32)) continue;
      length = len32;
    } else {
      continue;
    }
    // A subtable must lie inside the cmap table.
    if (length > cmap.length - offset) continue;
    // The first format 12 map wins for good, and it replaces a format 4 map found earlier; among
    // format 4 maps the first stays.
    if (face.cmapFormat_ == 12 || (face.cmapFormat_ == 4 && format == 4)) continue;
    face.cmap_ = at;
    face.cmapEnd_ = at + length;
    face.cmapFormat_ = int(format);
  }
  if (face.cmapFormat_ == 0) return std::nullopt;
  return face;
}

uint32_t TrueTypeFace::glyphFor(uint32_t codePoint) const {
  if (cmapFormat_ == 12) return glyphFormat12(codePoint);
  if (cmapFormat_ == 4) return glyphFormat4(codePoint);
  return 0;
}

// Four parallel arrays describe the segments, with two padding bytes after the first. segX2 is
// twice the segment count, which is the byte length of one array: with segX2 = 8 they begin at 14,
// 24, 32 and 40 from the subtable's start.
uint32_t TrueTypeFace::glyphFormat4(uint32_t c) const {
  if (c > 0xFFFF) return 0;
  const Reader r(data_);
  uint32_t segX2;
  if (!r.u16(cmap_ + 6, &segX2)) return 0;
  const std::size_t ends = cmap_ + 14;
  const std::size_t starts = ends + segX2 + 2;
  const std::size_t deltas = starts + segX2;
  const std::size_t rangeOffsets = deltas + segX2;
  if (rangeOffsets + segX2 > cmapEnd_) return 0;
  for (std::size_t s = 0; s < segX2 / 2; ++s) {
    uint32_t end, start, delta, rangeOffset;
    if (!r.u16(ends + 2 * s, &end) || !r.u16(starts + 2 * s, &start) || !r.u16(deltas + 2 * s, &delta) ||
        !r.u16(rangeOffsets + 2 * s, &rangeOffset))
      return 0;
    // Segments are sorted by their end, so the first one ending at or after c is the sole
    // candidate; if it starts later, c lies in a gap and has no glyph.
    if (c > end) continue;
    if (c < start) return 0;
    // The sum wraps at 65536, which lets delta act as a negative number: 65 + 65508 gives glyph
    // 37.
    if (rangeOffset == 0) return (c + delta) & 0xFFFF;
    // The offset counts from the place it is stored at.
    const std::size_t at = rangeOffsets + 2 * s + rangeOffset + 2 * std::size_t(c - start);
    uint32_t glyph;
    if (at + 2 > cmapEnd_ || !r.u16(at, &glyph)) return 0;
    // Zero means no glyph and must stay zero, so delta is not added to it.
    return glyph == 0 ? 0 : (glyph + delta) & 0xFFFF;
  }
  return 0;
}

uint32_t TrueTypeFace::glyphFormat12(uint32_t c) const {
  const Reader r(data_);
  uint32_t groups;
  if (!r.u32(cmap_ + 12, &groups)) return 0;
  const std::size_t first = cmap_ + 16;
  // Bounds the group count by the 12-byte groups that fit; the min keeps the subtraction from
  // wrapping when the subtable ends before its first group.
  if (groups > (cmapEnd_ - std::min(cmapEnd_, first)) / 12) return 0;
  // Groups are sorted by start: binary search for the last start <= c.
  std::size_t lo = 0, hi = groups;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    uint32_t start;
    if (!r.u32(first + 12 * mid, &start)) return 0;
    if (start <= c)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo now counts the groups starting at or before c. With starts 32, 160 and 8192, c = 200 gives
  // lo = 2, so the group starting at 160 is checked.
  if (lo == 0) return 0;
  const std::size_t g = first + 12 * (lo - 1);
  uint32_t start, end, glyph;
  if (!r.u32(g, &start) || !r.u32(g + 4, &end) || !r.u32(g + 8, &glyph) || c > end) return 0;
  // Glyphs run on within a group: start 160 with glyph 98 gives 138 for c = 200.
  return glyph + (c - start);
}

int TrueTypeFace::advance(uint32_t glyph) const {
  const Reader r(data_);
  // Glyphs beyond the long metrics share the last advance, as in fixed-width fonts: with 3
  // metrics, glyph 7 reads index 2.
  const uint32_t index = glyph < longMetrics_ ? glyph : longMetrics_ - 1;
  uint32_t width;
  if (!r.u16(hmtx_ + 4 * std::size_t(index), &width)) return 0;
  return int(width);
}

}  // namespace platform
