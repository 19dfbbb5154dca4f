// A one-page PDF written out by hand (its cross-reference table counted)
// that any PDF viewer opens, padded by a comment after its header to an
// exact size when asked: large enough for a ranged download in parts.
#ifndef TESTS_SUPPORT_SAMPLE_PDF_H_
#define TESTS_SUPPORT_SAMPLE_PDF_H_

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// `size` 0: as small as it comes; else exactly `size` bytes (at least a
// few hundred).
inline std::string onePagePdf(std::size_t size = 0) {
  const char* objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
      "<< /Length 0 >>\nstream\n\nendstream",
  };
  const auto build = [&objects](std::size_t padding) {
    std::string pdf = "%PDF-1.4\n";
    if (padding > 0) pdf += "%" + std::string(padding, 'x') + "\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < std::size(objects); ++i) {
      offsets.push_back(pdf.size());
      pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t table = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
      const std::string digits = std::to_string(offset);
      pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(table) + "\n%%EOF\n";
    return pdf;
  };
  std::string pdf = build(0);
  if (size <= pdf.size() + 2) return pdf;
  // "%", the padding and "\n"; the padding moves the table, whose offset
  // may gain digits: correct it until the size holds.
  std::size_t padding = size - pdf.size() - 2;
  for (int step = 0; step < 3; ++step) {
    pdf = build(padding);
    if (pdf.size() == size) break;
    padding = static_cast<std::size_t>(static_cast<long>(padding) + static_cast<long>(size) -
                                       static_cast<long>(pdf.size()));
  }
  return pdf;
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SAMPLE_PDF_H_
