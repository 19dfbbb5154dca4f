#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Builds a small TrueType file with the tables the metrics read: head
// (units per em 1000), hhea, hmtx with the given advances, and one cmap
// subtable (format 4 with a glyph array, or format 12). Tests corrupt its
// bytes at the offsets it reports.
struct TinyFont {
  std::string bytes;
  std::size_t hheaOffset = 0;
  std::size_t cmapOffset = 0;

  // Format 4 maps 'A'..'C' through a glyph array to glyphs 1..3; format 12
  // maps U+1F600..U+1F602 to glyphs 1..3.
  static TinyFont build(int cmapFormat, const std::vector<uint16_t>& advances) {
    auto u16 = [](std::string& s, uint32_t v) {
      s += char(v >> 8);
      s += char(v & 0xFF);
    };
    auto u32 = [&](std::string& s, uint32_t v) {
      u16(s, v >> 16);
      u16(s, v & 0xFFFF);
    };
    std::string head(54, '\0');
    head[18] = char(1000 >> 8);
    head[19] = char(1000 & 0xFF);
    std::string hhea(36, '\0');
    hhea[4] = char(800 >> 8), hhea[5] = char(800 & 0xFF);                    // ascender 800
    hhea[6] = char(0xFF), hhea[7] = char(0x38);                              // descender -200
    hhea[34] = char(advances.size() >> 8), hhea[35] = char(advances.size() & 0xFF);
    std::string hmtx;
    for (uint16_t a : advances) u16(hmtx, a), u16(hmtx, 0);
    std::string sub;
    if (cmapFormat == 4) {
      // Segments: 'A'-'C' through the glyph array, then the closing 0xFFFF.
      u16(sub, 4), u16(sub, 0), u16(sub, 0), u16(sub, 4), u16(sub, 0), u16(sub, 0), u16(sub, 0);
      u16(sub, 'C'), u16(sub, 0xFFFF), u16(sub, 0);  // ends, pad
      u16(sub, 'A'), u16(sub, 0xFFFF);               // starts
      u16(sub, 0), u16(sub, 1);                      // deltas
      u16(sub, 4), u16(sub, 0);                      // range offsets: 4 bytes on, the array
      u16(sub, 1), u16(sub, 2), u16(sub, 3);         // glyph array
      sub[2] = char(sub.size() >> 8), sub[3] = char(sub.size() & 0xFF);
    } else {
      u16(sub, 12), u16(sub, 0), u32(sub, 28), u32(sub, 0), u32(sub, 1);
      u32(sub, 0x1F600), u32(sub, 0x1F602), u32(sub, 1);
    }
    std::string cmap;
    u16(cmap, 0), u16(cmap, 1), u16(cmap, 3), u16(cmap, cmapFormat == 4 ? 1 : 10), u32(cmap, 12);
    cmap += sub;

    const std::vector<std::pair<const char*, std::string*>> tables = {
        {"cmap", &cmap}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx}};
    TinyFont font;
    std::string& out = font.bytes;
    u32(out, 0x00010000), u16(out, uint32_t(tables.size())), u16(out, 0), u16(out, 0), u16(out, 0);
    std::size_t offset = 12 + 16 * tables.size();
    for (const auto& t : tables) {
      out += t.first;
      u32(out, 0), u32(out, uint32_t(offset)), u32(out, uint32_t(t.second->size()));
      if (std::string(t.first) == "hhea") font.hheaOffset = offset;
      if (std::string(t.first) == "cmap") font.cmapOffset = offset;
      offset += t.second->size();
    }
    for (const auto& t : tables) out += *t.second;
    return font;
  }
};

}  // namespace platform
