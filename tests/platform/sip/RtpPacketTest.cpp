/*
 * Checks reading and writing of RTP packets and of the telephone events inside them, on byte
 * arrays in memory with no socket. Tests extend a common header with what they need and parse the
 * result. ParseRtp yields the payload that ParseTelephoneEvent reads, and one test writes such a
 * packet first and reads it back. Failures are judged by the error's category, not its text.
 */
#include "platform/sip/RtpPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace tav::sip {
namespace {

using Bytes = std::vector<std::uint8_t>;
using C = PacketError::Category;

// Sequence 0x1234, timestamp 0x140 (320) and SSRC 0xdeadbeef are fixed, in network order. The
// caller picks version, flags and CSRC count in the first byte, marker and payload type in the
// second.
Bytes Header(std::uint8_t first, std::uint8_t second) {
  return {first, second, 0x12, 0x34, 0, 0, 0x01, 0x40, 0xde, 0xad, 0xbe, 0xef};
}

TEST(RtpPacket, ParsesHeaderAndPayload) {
  Bytes d = Header(0x80, 0x80 | 8);
  d.insert(d.end(), {1, 2, 3});
  RtpPacket p;
  PacketError e;
  ASSERT_TRUE(ParseRtp(d, p, e));
  EXPECT_TRUE(p.marker);
  EXPECT_EQ(p.payloadType, 8);
  EXPECT_EQ(p.sequence, 0x1234);
  EXPECT_EQ(p.timestamp, 320u);
  EXPECT_EQ(p.ssrc, 0xdeadbeefu);
  ASSERT_EQ(p.payload.size(), 3u);
  EXPECT_EQ(p.payload[2], 3);
}

TEST(RtpPacket, SkipsCsrcExtensionAndPadding) {
  // The first byte is 0xb2: version 2, padding, extension and two CSRCs. Of the 21 bytes after the
  // header, 8 are CSRCs, 8 the extension and the last 3 padding, whose count includes itself,
  // which leaves 2.
  Bytes d = Header(0x80 | 0x20 | 0x10 | 2, 0);
  d.insert(d.end(), 8, 0xaa);                     // two CSRCs
  d.insert(d.end(), {0xbe, 0xde, 0x00, 0x01});    // extension of one word
  d.insert(d.end(), 4, 0xbb);
  d.insert(d.end(), {7, 7, 0, 0, 3});             // payload 7 7, then 3 bytes of padding
  RtpPacket p;
  PacketError e;
  ASSERT_TRUE(ParseRtp(d, p, e)) << e.message;
  ASSERT_EQ(p.payload.size(), 2u);
  EXPECT_EQ(p.payload[0], 7);
}

TEST(RtpPacket, RefusesMalformed) {
  struct Case {
    Bytes bytes;
    C category;
  } cases[] = {
      {Bytes{0x80, 0, 1}, C::Truncated},
      {Header(0x40, 0), C::BadVersion},
      {Header(0x80 | 3, 0), C::Truncated},                    // CSRC count past the end
      {[] { Bytes d = Header(0x90, 0); d.insert(d.end(), {0, 0, 0xff, 0xff}); return d; }(), C::BadLength},
      {[] { Bytes d = Header(0xa0, 0); d.push_back(0); return d; }(), C::BadLength},   // padding 0
      {[] { Bytes d = Header(0xa0, 0); d.push_back(9); return d; }(), C::BadLength},   // more than there is
      {Header(0x80, 0x80 | 72), C::BadPayload},               // RTCP sender report
  };
  for (const Case& c : cases) {
    RtpPacket p;
    PacketError e;
    EXPECT_FALSE(ParseRtp(c.bytes, p, e));
    EXPECT_EQ(e.category, c.category) << e.message;
    // The offset may equal the size, but not pass it.
    EXPECT_LE(e.offset, c.bytes.size());
  }
}

TEST(RtpPacket, WritesWhatItParses) {
  // Sized to the byte, since the whole array is parsed as one packet.
  std::uint8_t out[kRtpHeaderBytes + kTelephoneEventBytes];
  WriteRtpHeader(out, true, 101, 65535, 0x01020304, 42);
  WriteTelephoneEvent(out + kRtpHeaderBytes, {kFlashEvent, true, 10, 2000});
  RtpPacket p;
  PacketError e;
  ASSERT_TRUE(ParseRtp(out, p, e));
  EXPECT_TRUE(p.marker);
  EXPECT_EQ(p.payloadType, 101);
  EXPECT_EQ(p.sequence, 65535);
  EXPECT_EQ(p.timestamp, 0x01020304u);
  TelephoneEvent ev;
  ASSERT_TRUE(ParseTelephoneEvent(p.payload, ev, e));
  EXPECT_EQ(ev.event, kFlashEvent);
  EXPECT_TRUE(ev.end);
  EXPECT_EQ(ev.volume, 10);
  EXPECT_EQ(ev.duration, 2000);
  EXPECT_EQ(EventToKey(ev.event), '!');
}

TEST(RtpPacket, TelephoneEventRefusesShortAndNonKeys) {
  TelephoneEvent ev;
  PacketError e;
  const Bytes shortOne{1, 0, 0};
  EXPECT_FALSE(ParseTelephoneEvent(shortOne, ev, e));
  EXPECT_EQ(e.category, C::Truncated);
  const Bytes tone{17, 0, 0, 160};  // events above the flash are tones, not keys
  EXPECT_FALSE(ParseTelephoneEvent(tone, ev, e));
  EXPECT_EQ(e.category, C::BadPayload);
}

TEST(RtpPacket, KeysAndEvents) {
  // A key's place in the string is its event number: '*' is 10, 'A' 12 and '!' 16.
  const std::string keys = "0123456789*#ABCD!";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(KeyToEvent(keys[i]), static_cast<int>(i));
    EXPECT_EQ(EventToKey(static_cast<std::uint8_t>(i)), keys[i]);
  }
  EXPECT_EQ(KeyToEvent(','), -1);
  EXPECT_EQ(EventToKey(17), 0);
}

}  // namespace
}  // namespace tav::sip
