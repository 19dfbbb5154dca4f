// Files of known content for download tests: MD5 digests (hex, lower case)
// of strings and files, and large files of deterministic bytes whose digest
// is computed while they are written, so no test keeps them in memory.
#ifndef TESTS_SUPPORT_FILE_DIGEST_H_
#define TESTS_SUPPORT_FILE_DIGEST_H_

#include <cstdint>
#include <string>

namespace testsupport {

std::string md5Hex(const std::string& data);

// Digest of a file's bytes; empty when it cannot be read.
std::string md5OfFile(const std::string& path);

// Writes `size` bytes that depend on their offset only (no run repeats, so a
// lost or reordered piece changes the digest) and returns their MD5; empty
// when the file cannot be written.
std::string writeGeneratedFile(const std::string& path, uint64_t size);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_FILE_DIGEST_H_
