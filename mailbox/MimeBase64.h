// Base64 (RFC 4648 alphabet, '=' padding) in lines of 76 characters, each ending
// CR LF, the last shorter line too. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

inline constexpr std::size_t kBase64LineChars = 76;

// Plain Base64 of bytes, no line breaks (AUTH uses it too).
std::string Base64Encode(std::string_view bytes);
// Decodes Base64, skipping CR, LF and blanks; nothing on bad input.
bool Base64Decode(std::string_view text, std::string& out);

// Encodes a stream in lines: Add bytes as they come, take whole lines with
// TakeLines, and Finish for the last one.
class Base64LineEncoder {
 public:
  // Appends the lines completed by bytes to out.
  void Add(std::string_view bytes, std::string& out);
  // Appends the rest (padded) and its CR LF, if anything is left.
  void Finish(std::string& out);

 private:
  unsigned char pending_[3] = {};
  std::size_t pendingBytes_ = 0;
  std::string line_;
};

}  // namespace tav
