// RTP packets (RFC 3550) and RFC 4733 telephone-event payloads: parsing what the far
// end sends and writing what we send. Only what a G.711 call needs: no header
// extensions are kept (they are skipped), CSRC lists are skipped, padding is removed.
//
// Parsers take outside input: they never read past the given size and report why a
// packet was refused with a category, the byte offset and a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tav::sip {

struct PacketError {
  enum class Category { None, Truncated, BadVersion, BadLength, BadPayload };
  Category category = Category::None;
  std::size_t offset = 0;
  std::string message;
};

const char* ToString(PacketError::Category category);

struct RtpPacket {
  bool marker = false;
  std::uint8_t payloadType = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::span<const std::uint8_t> payload;  // points into the parsed datagram
};

// Parses one datagram. False (with error filled) for anything that is not RTP version
// 2 with a consistent length; RTCP (payload types 72-76 with the marker bit) is
// refused as BadPayload so that a shared port cannot feed it to the decoder.
bool ParseRtp(std::span<const std::uint8_t> datagram, RtpPacket& packet, PacketError& error);

inline constexpr std::size_t kRtpHeaderBytes = 12;

// Writes a 12-byte header (no CSRC, no extension) into out, which has room for it.
void WriteRtpHeader(std::uint8_t* out, bool marker, std::uint8_t payloadType,
                    std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc);

// One RFC 4733 event block.
struct TelephoneEvent {
  std::uint8_t event = 0;      // 0-9, 10 '*', 11 '#', 12-15 'A'-'D', 16 flash
  bool end = false;
  std::uint8_t volume = 0;     // -dBm0, 0..63
  std::uint16_t duration = 0;  // in timestamp units (1/8000 s) since the event began
};

inline constexpr std::size_t kTelephoneEventBytes = 4;
inline constexpr std::uint8_t kFlashEvent = 16;

// Parses the first block of a telephone-event payload (more blocks are redundancy).
// Events above 16 are refused: they are not keys.
bool ParseTelephoneEvent(std::span<const std::uint8_t> payload, TelephoneEvent& event,
                         PacketError& error);
void WriteTelephoneEvent(std::uint8_t* out, const TelephoneEvent& event);

// Key character of an event and back; 0 / -1 for what is not a key.
char EventToKey(std::uint8_t event);
int KeyToEvent(char key);

}  // namespace tav::sip
