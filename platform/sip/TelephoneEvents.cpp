/*
 * Turns telephone-event packets into key reports, and digit strings into packets. The receiver
 * needs Expire called regularly, since a key whose end was lost is otherwise closed only by the
 * next event. The sender is a small state machine: Start picks the first key through NextKey, and
 * each 20 ms Tick moves it from tone to end packets to gap, then on to the next key.
 */
#include "platform/sip/TelephoneEvents.h"

namespace tav::sip {

void TelephoneEventReceiver::Reset() {
  active_ = false;
  haveLast_ = false;
}

void TelephoneEventReceiver::End(std::uint32_t durationUnits) {
  active_ = false;
  // Durations count 8000 Hz samples, 8 to the millisecond: 800 units are reported as 100 ms.
  // haveLast_ stays set, so repeats of the end packet are recognised.
  sink_({Report::Kind::KeyUp, EventToKey(event_), durationUnits / 8});
}

void TelephoneEventReceiver::OnPacket(std::uint32_t ssrc, std::uint32_t timestamp,
                                      const TelephoneEvent& event, std::int64_t nowMs) {
  const char key = EventToKey(event.event);
  if (key == 0) return;
  // The same timestamp long after the event's last packet is a new press by a sender
  // that replays its packets (a recorded key played again).
  const bool same = haveLast_ && ssrc == lastSsrc_ && timestamp == lastTimestamp_ &&
                    nowMs - lastPacketMs_ < kEndTimeoutMs;
  if (same && !active_) {
    lastPacketMs_ = nowMs;  // a repeated end packet of a key already ended
    return;
  }
  if (!same) {
    // A new event; one still open (its end lost) ends where it stood.
    if (active_) End(duration_);
    haveLast_ = true;
    lastSsrc_ = ssrc;
    lastTimestamp_ = timestamp;
    event_ = event.event;
    duration_ = 0;
    active_ = true;
    sink_({Report::Kind::KeyDown, key, 0});
  }
  lastPacketMs_ = nowMs;
  // Keeps the largest value seen, so a packet that arrives out of order can't shorten the key.
  if (event.duration > duration_) duration_ = event.duration;
  if (event.end) End(duration_);
}

void TelephoneEventReceiver::Expire(std::int64_t nowMs) {
  if (active_ && nowMs - lastPacketMs_ >= kEndTimeoutMs) End(duration_);
}

void TelephoneEventSender::Start(const std::string& digits, int toneMs, int gapMs) {
  digits_ = digits;
  index_ = 0;
  toneMs_ = toneMs > 0 ? toneMs : kToneMs;
  gapMs_ = gapMs >= 0 ? gapMs : kGapMs;
  busy_ = true;
  phase_ = Phase::Gap;
  keyMs_ = 0;
  elapsedMs_ = 0;
  endSent_ = 0;
  // False at once when the string holds nothing to play.
  busy_ = NextKey();
}

void TelephoneEventSender::Cancel() {
  busy_ = false;
  digits_.clear();
}

bool TelephoneEventSender::NextKey() {
  while (index_ < digits_.size()) {
    const char c = digits_[index_++];
    if (c == ',') {
      phase_ = Phase::Gap;
      keyMs_ = kPauseMs;
      elapsedMs_ = 0;
      return true;
    }
    const int e = KeyToEvent(c);
    if (e < 0) continue;
    event_ = e;
    phase_ = Phase::Tone;
    keyMs_ = e == kFlashEvent ? kFlashMs : toneMs_;
    elapsedMs_ = 0;
    endSent_ = 0;
    return true;
  }
  return false;
}

// With a 100 ms tone and a 60 ms gap, a key takes five packets of 160 to 800 units, three end
// packets at 800 and three empty ticks. The 250 ms flash rounds up to 13 packets and 2080 units.
std::optional<TelephoneEventSender::Packet> TelephoneEventSender::Tick() {
  if (!busy_) return std::nullopt;
  constexpr int kTickMs = 20;
  Packet p;
  p.event.event = static_cast<std::uint8_t>(event_);
  p.event.volume = 10;
  switch (phase_) {
    case Phase::Tone:
      p.marker = p.newEvent = elapsedMs_ == 0;
      elapsedMs_ += kTickMs;
      p.event.duration = static_cast<std::uint16_t>(elapsedMs_ * 8);
      if (elapsedMs_ >= keyMs_) phase_ = Phase::End;
      return p;
    case Phase::End:
      p.event.end = true;
      p.event.duration = static_cast<std::uint16_t>(elapsedMs_ * 8);
      if (++endSent_ >= kEndPackets) {
        phase_ = Phase::Gap;
        keyMs_ = gapMs_;
        elapsedMs_ = 0;
      }
      return p;
    case Phase::Gap:
      if (elapsedMs_ >= keyMs_) {
        if (!NextKey()) {
          busy_ = false;
          return std::nullopt;
        }
        // The next key's first packet goes out on this same tick; a ',' gives an empty tick
        // instead.
        return Tick();
      }
      elapsedMs_ += kTickMs;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tav::sip
