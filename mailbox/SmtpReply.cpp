/*
 * Assembles SMTP replies from single bytes. Feed collects a line up to LF, then IsContinuation
 * decides whether the reply goes on and ParseCode supplies its code.
 */
#include "mailbox/SmtpReply.h"

namespace tav {

int SmtpReplyReader::ParseCode(std::string_view line) {
  int code = 0;
  for (char c : line) {
    if (c < '0' || c > '9') break;
    code = code * 10 + (c - '0');
    // Capping here keeps the next multiplication far below int overflow.
    if (code > 999999) return 999999;
  }
  return code;
}

bool SmtpReplyReader::IsContinuation(std::string_view line) {
  return line.size() >= 4 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' &&
         line[1] <= '9' && line[2] >= '0' && line[2] <= '9' && line[3] == '-';
}

std::optional<SmtpReply> SmtpReplyReader::Feed(char byte) {
  if (byte != '\n') {
    if (line_.size() < kMaxLineBytes) line_ += byte;
    ++lineBytes_;
    return std::nullopt;
  }
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  const bool more = IsContinuation(line_);
  // Overwritten by each line, so the last line's code stands.
  partial_.code = ParseCode(line_);
  if (partial_.lines.size() < kMaxLines) partial_.lines.push_back(std::move(line_));
  line_.clear();
  lineBytes_ = 0;
  if (more) return std::nullopt;
  SmtpReply reply = std::move(partial_);
  // A moved-from reply has unspecified contents; the reset lets the next one start empty.
  partial_ = {};
  return reply;
}

}  // namespace tav
