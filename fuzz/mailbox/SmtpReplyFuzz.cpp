// Replies come from whatever answers on the mail port: the reader must keep its
// limits for any byte stream, however it is split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mailbox/SmtpReply.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tav::SmtpReplyReader reader;
  std::size_t lineFeeds = 0;
  std::size_t replies = 0;
  std::vector<int> codes;
  for (std::size_t i = 0; i < size; ++i) {
    const char byte = static_cast<char>(data[i]);
    if (byte == '\n') ++lineFeeds;
    if (auto reply = reader.Feed(byte)) {
      ++replies;
      Check(byte == '\n');
      Check(reply->code >= 0 && reply->code <= 999999);
      Check(!reply->lines.empty() && reply->lines.size() <= tav::SmtpReplyReader::kMaxLines);
      for (const auto& line : reply->lines) Check(line.size() <= tav::SmtpReplyReader::kMaxLineBytes);
      Check(reply->code == tav::SmtpReplyReader::ParseCode(reply->lines.back()) ||
            reply->lines.size() == tav::SmtpReplyReader::kMaxLines);
      Check(!tav::SmtpReplyReader::IsContinuation(reply->lines.back()) ||
            reply->lines.size() == tav::SmtpReplyReader::kMaxLines);
      codes.push_back(reply->code);
    }
  }
  Check(replies <= lineFeeds);
  // The same bytes give the same replies.
  tav::SmtpReplyReader again;
  std::size_t n = 0;
  for (std::size_t i = 0; i < size; ++i)
    if (auto reply = again.Feed(static_cast<char>(data[i]))) Check(n < codes.size() && reply->code == codes[n++]);
  Check(n == codes.size());
  return 0;
}
