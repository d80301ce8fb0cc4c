/*
 * Converts between raw bytes and RTP headers or RFC 4733 telephone events, and between event codes
 * and key characters. The parsers check lengths before they read, and on failure return false with
 * category, offset and message set in the error. The writers fill a buffer the caller provides and
 * check nothing.
 */
#include "platform/sip/RtpPacket.h"

namespace tav::sip {

namespace {

bool Fail(PacketError& error, PacketError::Category category, std::size_t offset,
          const char* message) {
  error.category = category;
  error.offset = offset;
  error.message = message;
  return false;
}

std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// The bytes are widened before the shift, since a first byte of 0x80 or more would not fit a
// signed int when shifted by 24.
std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

const char* ToString(PacketError::Category category) {
  switch (category) {
    case PacketError::Category::None: return "none";
    case PacketError::Category::Truncated: return "truncated";
    case PacketError::Category::BadVersion: return "bad version";
    case PacketError::Category::BadLength: return "bad length";
    case PacketError::Category::BadPayload: return "bad payload";
  }
  return "?";
}

// The packet is filled in only after every check has passed, so a failure leaves it untouched. The
// payload is a view into d, which must outlive its use.
bool ParseRtp(std::span<const std::uint8_t> d, RtpPacket& packet, PacketError& error) {
  using C = PacketError::Category;
  if (d.size() < kRtpHeaderBytes) return Fail(error, C::Truncated, d.size(), "shorter than an RTP header");
  if ((d[0] >> 6) != 2) return Fail(error, C::BadVersion, 0, "not RTP version 2");
  const bool padding = (d[0] & 0x20) != 0;
  const bool extension = (d[0] & 0x10) != 0;
  const std::size_t csrcCount = d[0] & 0x0f;
  const std::uint8_t pt = d[1] & 0x7f;
  // RTCP types 200 to 204 look like payload types 72 to 76 once the marker bit is masked off: 200
  // & 0x7f is 72.
  if (pt >= 72 && pt <= 76) return Fail(error, C::BadPayload, 1, "RTCP on the RTP port");
  std::size_t offset = kRtpHeaderBytes + 4 * csrcCount;
  if (offset > d.size()) return Fail(error, C::Truncated, d.size(), "CSRC list past the end");
  if (extension) {
    if (offset + 4 > d.size()) return Fail(error, C::Truncated, d.size(), "extension header past the end");
    // The length counts 32-bit words after the 4-byte extension header, so 2 words move offset by
    // 12.
    const std::size_t words = Read16(&d[offset + 2]);
    offset += 4 + 4 * words;
    if (offset > d.size()) return Fail(error, C::BadLength, d.size(), "extension past the end");
  }
  std::size_t end = d.size();
  if (padding) {
    // The last byte counts itself, so 0 is invalid. Padding may take up the whole payload, leaving
    // it empty, but may not reach back into the header.
    const std::size_t pad = d[end - 1];
    if (pad == 0 || pad > end - offset) return Fail(error, C::BadLength, end - 1, "bad padding count");
    end -= pad;
  }
  packet.marker = (d[1] & 0x80) != 0;
  packet.payloadType = pt;
  packet.sequence = Read16(&d[2]);
  packet.timestamp = Read32(&d[4]);
  packet.ssrc = Read32(&d[8]);
  packet.payload = d.subspan(offset, end - offset);
  return true;
}

// Version 2 without padding, extension or CSRC entries, so out needs room for 12 bytes.
void WriteRtpHeader(std::uint8_t* out, bool marker, std::uint8_t payloadType,
                    std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc) {
  out[0] = 0x80;
  out[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7f));
  out[2] = static_cast<std::uint8_t>(sequence >> 8);
  out[3] = static_cast<std::uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
    out[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
  }
}

// Bytes beyond the first four are ignored.
bool ParseTelephoneEvent(std::span<const std::uint8_t> p, TelephoneEvent& event,
                         PacketError& error) {
  using C = PacketError::Category;
  if (p.size() < kTelephoneEventBytes) return Fail(error, C::Truncated, p.size(), "telephone-event shorter than 4 bytes");
  if (p[0] > kFlashEvent) return Fail(error, C::BadPayload, 0, "telephone-event is not a key");
  event.event = p[0];
  event.end = (p[1] & 0x80) != 0;
  event.volume = p[1] & 0x3f;
  event.duration = Read16(&p[2]);
  return true;
}

void WriteTelephoneEvent(std::uint8_t* out, const TelephoneEvent& event) {
  out[0] = event.event;
  out[1] = static_cast<std::uint8_t>((event.end ? 0x80 : 0) | (event.volume & 0x3f));
  out[2] = static_cast<std::uint8_t>(event.duration >> 8);
  out[3] = static_cast<std::uint8_t>(event.duration);
}

// Each character's index in the table is its event code; a code past the flash gives 0.
char EventToKey(std::uint8_t event) {
  static constexpr char kKeys[] = "0123456789*#ABCD!";
  return event <= kFlashEvent ? kKeys[event] : 0;
}

// Unknown keys give -1 because 0 is the code of key '0'. Lower-case letters are accepted, but
// EventToKey returns the capital.
int KeyToEvent(char key) {
  if (key >= '0' && key <= '9') return key - '0';
  switch (key) {
    case '*': return 10;
    case '#': return 11;
    case 'A': case 'a': return 12;
    case 'B': case 'b': return 13;
    case 'C': case 'c': return 14;
    case 'D': case 'd': return 15;
    case '!': return kFlashEvent;
    default: return -1;
  }
}

}  // namespace tav::sip
