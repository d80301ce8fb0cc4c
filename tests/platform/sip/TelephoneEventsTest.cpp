/*
 * Checks both directions of telephone events, the RTP packets that carry keys. The receiver gets
 * packets with hand-chosen SSRCs, timestamps and arrival times, and its reports pass through a
 * sink into a list of short strings that is compared as a whole. The sender is ticked by hand, one
 * tick for 20 ms, until it is no longer busy, and its packets are written down the same way.
 * Durations in packets count 8000 units a second, so 160 units are 20 ms.
 */
#include "platform/sip/TelephoneEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav::sip {
namespace {

// Writes reports as text, such as "down 5" and "up 5 100". The sink holds a pointer to this
// object, so a Log must be declared before the receiver that uses it and must not be moved.
struct Log {
  std::vector<std::string> lines;
  TelephoneEventReceiver::Sink Sink() {
    return [this](const TelephoneEventReceiver::Report& r) {
      lines.push_back(r.kind == TelephoneEventReceiver::Report::Kind::KeyDown
                          ? std::string("down ") + r.key
                          : std::string("up ") + r.key + " " + std::to_string(r.durationMs));
    };
  }
};

// The third field is the same 10 throughout, as the expected results do not depend on it.
TelephoneEvent Ev(std::uint8_t e, bool end, std::uint16_t duration) { return {e, end, 10, duration}; }

TEST(TelephoneEventReceiver, OneKeyPerEventWithDuration) {
  Log log;
  TelephoneEventReceiver rx(log.Sink());
  // The arguments are SSRC, RTP timestamp, event and arrival time in ms. Packets of one press
  // share the timestamp while the duration grows. The reported length comes from the last
  // duration, 800 / 8 = 100 ms.
  rx.OnPacket(1, 8000, Ev(5, false, 160), 0);
  rx.OnPacket(1, 8000, Ev(5, false, 320), 20);
  rx.OnPacket(1, 8000, Ev(5, true, 800), 100);
  rx.OnPacket(1, 8000, Ev(5, true, 800), 100);  // the end is sent three times
  rx.OnPacket(1, 8000, Ev(5, true, 800), 100);
  rx.OnPacket(1, 9600, Ev(5, false, 160), 300);  // pressed again: a new timestamp
  rx.OnPacket(1, 9600, Ev(5, true, 480), 360);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"down 5", "up 5 100", "down 5", "up 5 60"}));
}

TEST(TelephoneEventReceiver, LostStartAndLostEnd) {
  Log log;
  TelephoneEventReceiver rx(log.Sink());
  // A lone end packet still has to give a whole key, so it produces both down and up, with 640 / 8
  // = 80 ms.
  rx.OnPacket(1, 100, Ev(11, true, 640), 0);     // only an end packet came
  rx.OnPacket(1, 2000, Ev(10, false, 160), 200); // '*' whose end never comes
  // At 500 the last packet is 300 ms old, which is short of the timeout, so the star stays down
  // and the log has three lines.
  rx.Expire(500);
  EXPECT_EQ(log.lines.size(), 3u);
  // Now the timeout has passed. The key is released with the last duration heard, 160 / 8 = 20 ms,
  // not with the time spent waiting.
  rx.Expire(200 + TelephoneEventReceiver::kEndTimeoutMs);
  rx.OnPacket(1, 5000, Ev(16, false, 160), 900);
  rx.OnPacket(1, 6000, Ev(1, false, 160), 1000); // a new event ends the open flash
  EXPECT_EQ(log.lines, (std::vector<std::string>{"down #", "up # 80", "down *", "up * 20",
                                                  "down !", "up ! 20", "down 1"}));
}

TEST(TelephoneEventReceiver, ReplayedPacketsLaterAreANewPress) {
  Log log;
  TelephoneEventReceiver rx(log.Sink());
  // SSRC and timestamp are the same in both rounds, so the 30 s between them is what tells a new
  // press from a repeated end packet. Repeats 20 ms apart stay silent.
  for (std::int64_t at : {0, 30000}) {  // the same recorded key, played twice
    rx.OnPacket(7, 500, Ev(1, false, 160), at);
    rx.OnPacket(7, 500, Ev(1, true, 800), at + 80);
    rx.OnPacket(7, 500, Ev(1, true, 800), at + 100);
    rx.OnPacket(7, 500, Ev(1, true, 800), at + 120);
  }
  EXPECT_EQ(log.lines, (std::vector<std::string>{"down 1", "up 1 100", "down 1", "up 1 100"}));
}

TEST(TelephoneEventReceiver, SameTimestampFromAnotherSsrcIsAnotherKey) {
  Log log;
  TelephoneEventReceiver rx(log.Sink());
  // Each lone end packet gives two lines, so four lines mean that the second SSRC was not taken
  // for a repeat.
  rx.OnPacket(1, 100, Ev(2, true, 160), 0);
  rx.OnPacket(2, 100, Ev(2, true, 160), 10);
  EXPECT_EQ(log.lines.size(), 4u);
}

TEST(TelephoneEventSender, PacketsOfOneKeyAndOfTheFlash) {
  TelephoneEventSender tx;
  // 60 ms of key make three packets of 20 ms, and 40 ms of gap make two ticks without a packet.
  tx.Start("1!", 60, 40);
  std::vector<std::string> seen;
  // The limit of 100 ticks turns a sender that never finishes into a failed comparison, not a
  // hang.
  for (int tick = 0; tick < 100 && tx.Busy(); ++tick) {
    auto p = tx.Tick();
    if (!p) {
      seen.push_back("audio");
      continue;
    }
    seen.push_back(std::to_string(p->event.event) + (p->marker ? " M" : "") + (p->event.end ? " E" : "") +
                   " " + std::to_string(p->event.duration));
  }
  std::vector<std::string> expected = {"1 M 160", "1 320", "1 480", "1 E 480", "1 E 480", "1 E 480",
                                       "audio", "audio"};
  // The flash lasts 250 ms: 13 packets of 20 ms, the last with 2080.
  expected.push_back("16 M 160");
  // 250 ms is 12.5 ticks and is rounded up to 13, hence 13 * 160 = 2080. The 60 ms given to Start
  // does not shorten the flash.
  for (int i = 2; i <= 13; ++i) expected.push_back("16 " + std::to_string(160 * i));
  for (int i = 0; i < 3; ++i) expected.push_back("16 E 2080");
  // Two ticks of gap, and the tick that finds nothing more to send.
  for (int i = 0; i < 3; ++i) expected.push_back("audio");
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(tx.Busy());
}

TEST(TelephoneEventSender, PausesAndSkipsNonKeys) {
  TelephoneEventSender tx;
  // The comma is a pause and the x is no key. Neither yields a packet, but the pause keeps the
  // sender busy.
  tx.Start(",x", 100, 60);
  int ticks = 0;
  while (tx.Busy() && ticks < 1000) {
    EXPECT_FALSE(tx.Tick().has_value());
    ++ticks;
  }
  // 38 ticks cover the 750 ms; the next one finds nothing more to send.
  EXPECT_EQ(ticks, 39);
  // With nothing but a non-key to send there is no pause to wait out, so the sender is idle at
  // once.
  tx.Start("x");
  EXPECT_FALSE(tx.Busy());
}

}  // namespace
}  // namespace tav::sip
