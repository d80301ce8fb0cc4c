/*
 * Turns bytes into Base64 text and back; Base64Encode and the streaming Base64LineEncoder share
 * one group encoder. Between calls of Add the stream keeps up to two bytes and the unfinished
 * line, so the input may be cut anywhere. Finish must come last to put out the padded rest, and
 * leaves the encoder empty.
 */
#include "mailbox/MimeBase64.h"

#include <algorithm>

namespace tav {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void EncodeGroup(const unsigned char* in, std::size_t n, std::string& out) {
  // Missing bytes count as zero bits and their characters become '='. The single byte "M" (0x4D)
  // gives the indexes 19 and 16, so "TQ==".
  const unsigned v = (unsigned(in[0]) << 16) | (n > 1 ? unsigned(in[1]) << 8 : 0u) |
                     (n > 2 ? unsigned(in[2]) : 0u);
  out += kAlphabet[(v >> 18) & 63];
  out += kAlphabet[(v >> 12) & 63];
  out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out += n > 2 ? kAlphabet[v & 63] : '=';
}

int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); i += 3) EncodeGroup(p + i, std::min<std::size_t>(3, bytes.size() - i), out);
  return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
  out.clear();
  unsigned acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int v = DecodeChar(c);
    if (v < 0 || padding) return false;
    // Old bits run off the top of acc without harm, as only the lowest few are still wanted. On a
    // false return, out may already hold the bytes before the bad character.
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return true;
}

void Base64LineEncoder::Add(std::string_view bytes, std::string& out) {
  for (char c : bytes) {
    pending_[pendingBytes_++] = static_cast<unsigned char>(c);
    if (pendingBytes_ < 3) continue;
    EncodeGroup(pending_, 3, line_);
    pendingBytes_ = 0;
    // line_ grows by four characters and 76 is a multiple of four, so a line is cut at exactly 76.
    if (line_.size() >= kBase64LineChars) {
      out += line_;
      out += "\r\n";
      line_.clear();
    }
  }
}

void Base64LineEncoder::Finish(std::string& out) {
  if (pendingBytes_ > 0) EncodeGroup(pending_, pendingBytes_, line_);
  pendingBytes_ = 0;
  if (!line_.empty()) {
    out += line_;
    out += "\r\n";
    line_.clear();
  }
}

}  // namespace tav
