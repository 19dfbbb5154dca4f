/*
 * Buffers stream pieces and cuts whole messages off the front. feed loops over the buffer, asking
 * messageLength where the message at start ends; that in turn uses contentLength to size a text
 * body. Both helpers answer -1 for input that can't be valid, which feed turns into a lasting
 * failure. scanned_ carries the header search from one feed to the next.
 */
#include "camera/RtspMessageSplitter.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr char kEnd[] = "\r\n\r\n";
constexpr std::size_t kEndLength = 4;
constexpr std::size_t kFrameHeader = 4;

}  // namespace

bool RtspMessageSplitter::feed(const char* data, std::size_t length, const Sink& sink) {
  if (failed_) return false;
  buffer_.append(data, length);
  std::size_t start = 0;
  for (;;) {
    std::size_t headerLength = 0;
    const long total = messageLength(start, &headerLength);
    if (total < 0) {
      failed_ = true;
      buffer_.clear();
      scanned_ = 0;
      return false;
    }
    if (total == 0) break;
    Message message;
    message.frame = buffer_[start] == '$';
    message.data = buffer_.data() + start;
    message.length = static_cast<std::size_t>(total);
    message.headerLength = headerLength;
    start += message.length;
    // scanned_ counts from the message's start, so the next message needs a fresh count. The sink
    // must not call feed or takeBuffered here: start and message.data refer to buffer_.
    scanned_ = 0;
    sink(message);
  }
  buffer_.erase(0, start);
  return true;
}

std::string RtspMessageSplitter::takeBuffered() {
  std::string rest;
  rest.swap(buffer_);
  // failed_ stays as it is; only the search position goes with the bytes.
  scanned_ = 0;
  return rest;
}

long RtspMessageSplitter::messageLength(std::size_t start, std::size_t* headerLength) {
  const std::size_t available = buffer_.size() - start;
  if (available == 0) return 0;
  const char* front = buffer_.data() + start;
  if (front[0] == '$') {
    if (available < kFrameHeader) return 0;
    // Bytes 0x01 0x02 give 258, so the frame takes 262 with its header. An empty payload still
    // gives 4, so 0 can only mean incomplete.
    const std::size_t payload = (static_cast<unsigned char>(front[2]) << 8) | static_cast<unsigned char>(front[3]);
    return available < kFrameHeader + payload ? 0 : static_cast<long>(kFrameHeader + payload);
  }
  // The end of the header block is searched from where the last search
  // stopped, less the three bytes an end split across pieces may start with.
  const std::size_t from = scanned_ > kEndLength - 1 ? scanned_ - (kEndLength - 1) : 0;
  // With 10 bytes searched that end in CR LF CR, from is 7; a following LF completes the match
  // there and header becomes 11.
  const std::size_t end = buffer_.find(kEnd, start + from);
  if (end == std::string::npos) {
    scanned_ = available;
    return available > kMaxHeaderBytes ? -1 : 0;
  }
  const std::size_t header = end + kEndLength - start;
  // One large piece can bring an end that lies past the limit, which the check above doesn't see.
  if (header > kMaxHeaderBytes) return -1;
  const long body = contentLength(buffer_.substr(start, header));
  if (body < 0) return -1;
  *headerLength = header;
  const std::size_t total = header + static_cast<std::size_t>(body);
  // While the body is incomplete scanned_ stays put, so the next feed finds the same end again.
  return available < total ? 0 : static_cast<long>(total);
}

long RtspMessageSplitter::contentLength(const std::string& headerBlock) {
  static constexpr char kName[] = "content-length:";
  static constexpr std::size_t kNameLength = sizeof(kName) - 1;
  long found = 0;
  bool seen = false;
  std::size_t line = 0;
  while (line < headerBlock.size()) {
    std::size_t next = headerBlock.find("\r\n", line);
    if (next == std::string::npos) next = headerBlock.size();
    if (next - line >= kNameLength && strncasecmp(headerBlock.data() + line, kName, kNameLength) == 0) {
      std::size_t at = line + kNameLength;
      while (at < next && (headerBlock[at] == ' ' || headerBlock[at] == '\t')) ++at;
      std::size_t last = next;
      while (last > at && (headerBlock[last - 1] == ' ' || headerBlock[last - 1] == '\t')) --last;
      if (at == last) return -1;
      long value = 0;
      for (std::size_t i = at; i < last; ++i) {
        const char c = headerBlock[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        // Checked at each digit, so a long run of digits is refused before value can overflow.
        if (value > static_cast<long>(kMaxBodyBytes)) return -1;
      }
      // Numbers are compared, not text: 5 and 05 agree.
      if (seen && value != found) return -1;
      found = value;
      seen = true;
    }
    line = next + 2;
  }
  return found;
}
