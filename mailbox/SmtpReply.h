// SMTP replies taken from the byte stream: lines end at LF, a line keeps at most 254
// bytes (the rest is dropped), the code is the decimal number at the line's start (0
// when there is none). A line whose code is followed by '-' continues the reply, so a
// multi-line reply is read whole and its code is the one of its last line.
//
// A plain state machine fed byte by byte, so it can be fuzzed on its own. One per
// connection; not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;  // without CR LF; at most kMaxLines kept
};

class SmtpReplyReader {
 public:
  static constexpr std::size_t kMaxLineBytes = 254;
  static constexpr std::size_t kMaxLines = 64;

  // Feeds one byte; returns a reply when this byte completed one.
  std::optional<SmtpReply> Feed(char byte);
  // True while part of a reply has been received.
  bool InReply() const { return !line_.empty() || lineBytes_ != 0 || !partial_.lines.empty(); }

  // The code at the start of line: digits up to the first other byte, at most 999999.
  static int ParseCode(std::string_view line);
  // True when the line continues the reply ("250-...").
  static bool IsContinuation(std::string_view line);

 private:
  std::string line_;
  std::size_t lineBytes_ = 0;
  SmtpReply partial_;
};

}  // namespace tav
