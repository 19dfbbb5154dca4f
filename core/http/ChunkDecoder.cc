/*
 * Runs a state machine over the bytes of a chunked body: size line, data, line end, then the next
 * size line, until a zero size leads to the trailers and a blank line ends them. decode() drives
 * it and can stop at any byte, since the state, the partial line and the count of data still due
 * live in the object. Nothing here resets them, so one decoder serves one body.
 */
#include "core/http/ChunkDecoder.h"

#include <algorithm>
#include <cstring>

#include "codec/PercentEncode.h"

ChunkDecoder::ChunkDecoder() : state_(State::kSizeLine), remaining_(0), trailerBytes_(0) {}

ChunkDecoder::Result ChunkDecoder::decode(const char* data, std::size_t length, std::string* out,
                                          std::size_t* used) {
  std::size_t i = 0;
  while (i < length && state_ != State::kDone && state_ != State::kError) {
    switch (state_) {
      case State::kSizeLine:
      case State::kTrailer: {
        bool complete = false;
        i += readLine(data + i, length - i, &complete);
        // Either the piece ran out inside the line or readLine failed; the loop condition ends the
        // loop in both cases.
        if (!complete) break;
        if (state_ == State::kSizeLine) {
          endSizeLine();
        } else {
          endTrailerLine();
        }
        break;
      }
      case State::kData: {
        std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(remaining_, length - i));
        out->append(data + i, take);
        i += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::kDataCR;
        break;
      }
      case State::kDataCR:
      case State::kDataLF: {
        char c = data[i++];
        if (c == '\n') {
          state_ = State::kSizeLine;
        } else if (c == '\r' && state_ == State::kDataCR) {
          state_ = State::kDataLF;
        } else {
          fail("missing CRLF after chunk data");
        }
        break;
      }
      case State::kDone:
      case State::kError:
        break;
    }
  }
  *used = i;
  if (state_ == State::kDone) return Result::kDone;
  if (state_ == State::kError) return Result::kError;
  return Result::kNeedMore;
}

std::size_t ChunkDecoder::readLine(const char* data, std::size_t length, bool* complete) {
  const void* nl = std::memchr(data, '\n', length);
  std::size_t take = nl ? static_cast<const char*>(nl) - data + 1 : length;
  // The limit counts the line end and what earlier pieces left: 4000 bytes held plus 97 more fail.
  // Checking before the append keeps line_ bounded.
  if (line_.size() + take > kMaxLineBytes) {
    fail(state_ == State::kSizeLine ? "chunk size line too long" : "chunk trailer line too long");
    return take;
  }
  line_.append(data, take);
  *complete = nl != nullptr;
  if (*complete) {
    line_.pop_back();
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  }
  return take;
}

void ChunkDecoder::endSizeLine() {
  // 1*HEXDIG [ blanks ] [ ";" extensions ]
  uint64_t size = 0;
  std::size_t i = 0;
  for (; i < line_.size(); ++i) {
    int v = hexDigitValue(line_[i]);
    if (v < 0) break;
    if (size >> 59) {  // another digit would pass 2^63
      fail("chunk size too large");
      return;
    }
    size = size * 16 + static_cast<unsigned>(v);
  }
  // For "1a ;x=y" digits is 2 and size is 26; the blank is skipped and the extension ignored.
  std::size_t digits = i;
  while (i < line_.size() && (line_[i] == ' ' || line_[i] == '\t')) ++i;
  if (digits == 0 || (i < line_.size() && line_[i] != ';')) {
    fail("invalid chunk size line");
    return;
  }
  // Emptied so that the next size or trailer line starts from nothing.
  line_.clear();
  if (size == 0) {
    state_ = State::kTrailer;
  } else {
    remaining_ = size;
    state_ = State::kData;
  }
}

void ChunkDecoder::endTrailerLine() {
  if (line_.empty()) {
    state_ = State::kDone;
    return;
  }
  // kMaxLineBytes bounds a single trailer line; this sum, taken without line ends, bounds a long
  // run of them.
  trailerBytes_ += line_.size();
  line_.clear();
  if (trailerBytes_ > kMaxTrailerBytes) fail("chunk trailer too large");
}

void ChunkDecoder::fail(const std::string& message) {
  state_ = State::kError;
  error_ = message;
}
