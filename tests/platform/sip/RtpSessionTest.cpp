// Two media sessions talking over 127.0.0.1: audio both ways through the codec and
// the playout buffer, keys as events (the flash as event 16 on the wire) and as tones,
// and packets from strangers dropped.
#include "platform/sip/RtpSession.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "platform/loop/VirtualLoop.h"
#include "platform/sip/RtpPacket.h"
#include "support/audio/ToneMeter.h"

namespace tav::sip {
namespace {

MediaParams To(int port, std::uint8_t audio, int events) {
  MediaParams p;
  p.audioPayload = audio;
  p.eventPayload = events;
  auto& in = reinterpret_cast<sockaddr_in&>(p.remote);
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<std::uint16_t>(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  p.remoteLength = sizeof(sockaddr_in);
  return p;
}

struct Peer {
  std::vector<std::int16_t> heard;
  std::string keys;
  int digitsDone = 0;
  int toneDone = 0;
  int fax = 0;
  double phase = 0;
  int toneHz = 0;  // what this peer says: a sine, or silence
  std::unique_ptr<RtpSession> session;

  explicit Peer(Loop& loop) {
    RtpSession::Callbacks cb;
    cb.fillOutgoing = [this](std::span<std::int16_t> out) {
      if (toneHz == 0) return;
      for (auto& s : out) {
        s = static_cast<std::int16_t>(6000 * std::sin(phase));
        phase += 2 * std::numbers::pi * toneHz / 8000.0;
      }
    };
    cb.received = [this](std::span<const std::int16_t> f) { heard.insert(heard.end(), f.begin(), f.end()); };
    cb.key = [this](char k, KeySource) { keys += k; };
    cb.digitsDone = [this] { ++digitsDone; };
    cb.toneDone = [this] { ++toneDone; };
    cb.faxTone = [this] { ++fax; };
    session = std::make_unique<RtpSession>(loop, cb);
  }
};

class RtpSessionTest : public ::testing::Test {
 protected:
  VirtualLoop loop;
  Peer a{loop}, b{loop};
  std::int64_t now = 0;

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(a.session->Open("127.0.0.1", 20000, 20998, error)) << error;
    ASSERT_TRUE(b.session->Open("127.0.0.1", 21000, 21998, error)) << error;
    EXPECT_EQ(a.session->LocalPort() % 2, 0);
  }
  void Connect(std::uint8_t audio, int events) {
    a.session->Start(To(b.session->LocalPort(), audio, events));
    b.session->Start(To(a.session->LocalPort(), audio, events));
  }
  // One 20 ms media tick on both sides, then everything sent is received.
  void Tick() {
    now += 20;
    a.session->Tick(now);
    b.session->Tick(now);
    const auto want = a.session->counters().sent;
    loop.RunUntilReal([&] { return b.session->counters().received + b.session->counters().dropped >= want; }, 1000);
    loop.RunUntilIdle();
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Tick();
  }
};

using tav::test::ToneShare;

TEST_F(RtpSessionTest, AudioCrossesInBothCodecs) {
  for (std::uint8_t pt : {kPayloadPcmu, kPayloadPcma}) {
    a.heard.clear();
    b.heard.clear();
    a.toneHz = 440;
    b.toneHz = 1000;
    Connect(pt, 101);
    Ticks(50);
    ASSERT_EQ(b.heard.size(), 50u * 160);
    // After the playout delay the far end hears the sine, cleanly.
    EXPECT_GT(ToneShare(b.heard, 1600, 4000, 440), 0.9) << int(pt);
    EXPECT_GT(ToneShare(a.heard, 1600, 4000, 1000), 0.9) << int(pt);
  }
}

TEST_F(RtpSessionTest, KeysAsEventsIncludingTheFlash) {
  Connect(kPayloadPcmu, 101);
  a.session->SendDigits("12#!");
  Ticks(100);
  EXPECT_EQ(a.digitsDone, 1);
  EXPECT_EQ(b.keys, "12#!");
  EXPECT_EQ(b.fax, 0);
}

TEST_F(RtpSessionTest, KeysAsTonesWithoutTelephoneEvent) {
  Connect(kPayloadPcma, -1);
  a.session->SendDigits("5*!0");  // no flash without events
  Ticks(100);
  EXPECT_EQ(a.digitsDone, 1);
  EXPECT_EQ(b.keys, "5*0");
}

TEST_F(RtpSessionTest, BeepIsHeardAndReportedDone) {
  Connect(kPayloadPcmu, 101);
  a.session->PlayTone(1000, 200);
  Ticks(30);
  EXPECT_EQ(a.toneDone, 1);
  // 200 ms of 1000 Hz after the playout delay.
  EXPECT_GT(ToneShare(b.heard, 480, 1280, 1000), 0.9);
}

TEST_F(RtpSessionTest, FlashIsEvent16OnTheWire) {
  // Our own receiver on a plain socket in place of b.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  a.session->Start(To(ntohs(addr.sin_port), kPayloadPcmu, 96));
  a.session->SendDigits("!");
  for (int i = 0; i < 20; ++i) a.session->Tick(i * 20);
  std::vector<TelephoneEvent> events;
  std::uint8_t buf[1500];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) break;
    RtpPacket p;
    PacketError e;
    ASSERT_TRUE(ParseRtp(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), p, e));
    if (p.payloadType != 96) continue;
    TelephoneEvent ev;
    ASSERT_TRUE(ParseTelephoneEvent(p.payload, ev, e));
    events.push_back(ev);
  }
  ::close(fd);
  ASSERT_EQ(events.size(), 16u);  // 13 while held, 3 end packets
  for (const auto& ev : events) EXPECT_EQ(ev.event, 16);
  EXPECT_TRUE(events.back().end);
  EXPECT_EQ(events.back().duration, 2000u + 80u);
}

TEST_F(RtpSessionTest, SsrcChangeIsAcceptedAndStrangersAreDropped) {
  Connect(kPayloadPcmu, 101);
  Ticks(5);
  std::uint8_t packet[kRtpHeaderBytes + kFrameSamples];
  // A second stream from the far end's address (as a tester's key player sends).
  WriteRtpHeader(packet, false, 0, 7, 0, 0x1234);
  std::fill(packet + kRtpHeaderBytes, packet + sizeof packet, 0x00);
  b.session->HandleDatagram(packet, now);
  EXPECT_EQ(b.session->counters().ssrcChanges, 1u);
  // Garbage is dropped, nothing else happens.
  const std::uint8_t junk[] = {0x80, 101, 0, 1};
  b.session->HandleDatagram(junk, now);
  EXPECT_GE(b.session->counters().dropped, 1u);

  // A packet from another address (127.0.0.2) never reaches the call.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000002);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
    const auto dropped = b.session->counters().dropped;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(b.session->LocalPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    WriteRtpHeader(packet, false, 101, 1, 0, 99);
    ::sendto(fd, packet, kRtpHeaderBytes + 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    loop.RunUntilReal([&] { return b.session->counters().dropped > dropped; }, 1000);
    EXPECT_EQ(b.session->counters().dropped, dropped + 1);
    EXPECT_EQ(b.keys, "");
  }
  ::close(fd);
}

// Only the negotiated port of the far end's host is heard (any port of it once was);
// a stream that has begun there is followed when its port changes, as symmetric RTP
// does, but another stream from another port is not.
TEST_F(RtpSessionTest, OnlyTheNegotiatedPortIsHeardUntilTheStreamMoves) {
  auto udp = [] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    socklen_t n = sizeof me;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &n);
    return std::pair<int, int>(fd, ntohs(me.sin_port));
  };
  const auto [phone, phonePort] = udp();
  const auto [other, otherPort] = udp();
  (void)otherPort;
  b.session->Start(To(phonePort, kPayloadPcmu, 101));
  std::uint16_t seq = 1;
  auto send = [&](int fd, std::uint32_t ssrc) {
    std::uint8_t packet[kRtpHeaderBytes + kFrameSamples];
    WriteRtpHeader(packet, false, 0, seq, seq * 160u, ssrc);
    ++seq;
    std::fill(packet + kRtpHeaderBytes, packet + sizeof packet, 0xff);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(b.session->LocalPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto seen = b.session->counters().received + b.session->counters().dropped;
    ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    loop.RunUntilReal([&] { return b.session->counters().received + b.session->counters().dropped > seen; }, 1000);
  };
  struct Step {
    int fd;
    std::uint32_t ssrc;
    bool heard;
  } steps[] = {
      {other, 0x1111, false},  // another port before the stream began
      {phone, 0x1111, true},   // the negotiated port
      {other, 0x2222, false},  // another stream from another port
      {other, 0x1111, true},   // the same stream moved: followed
      {phone, 0x3333, false},  // the old port is not the call's any more
  };
  for (const Step& st : steps) {
    const auto received = b.session->counters().received;
    send(st.fd, st.ssrc);
    EXPECT_EQ(b.session->counters().received > received, st.heard) << &st - steps;
  }
  ::close(phone);
  ::close(other);
}

}  // namespace
}  // namespace tav::sip
