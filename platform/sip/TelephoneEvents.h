// RFC 4733 telephone-events on a call: the receiver turns the far end's event packets
// into one key press each (start and end with its duration), and the sender turns
// our digits into event packets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/sip/RtpPacket.h"

namespace tav::sip {

// One received key: reported once when it starts (KeyDown) and once when it ends
// (KeyUp, with its duration). An event is known by its RTP timestamp; the end packet
// is sent three times and the start may be lost, so the receiver reports a key whose
// first packet it sees carrying the end bit as a start and an end at once. An event
// whose end never comes is ended after kEndTimeoutMs without packets, and a packet
// with the same timestamp that long after the last one is a new press.
class TelephoneEventReceiver {
 public:
  static constexpr std::int64_t kEndTimeoutMs = 600;

  struct Report {
    enum class Kind { KeyDown, KeyUp };
    Kind kind;
    char key;
    std::uint32_t durationMs;  // KeyUp only
  };
  using Sink = std::function<void(const Report&)>;

  explicit TelephoneEventReceiver(Sink sink) : sink_(std::move(sink)) {}

  void OnPacket(std::uint32_t ssrc, std::uint32_t timestamp, const TelephoneEvent& event,
                std::int64_t nowMs);
  // Ends an event whose end packets were all lost.
  void Expire(std::int64_t nowMs);
  // A new stream (SSRC change, new call).
  void Reset();

 private:
  void End(std::uint32_t durationUnits);

  Sink sink_;
  bool active_ = false;      // an event started and has not ended
  bool haveLast_ = false;    // lastSsrc_/lastTimestamp_ name an event already reported
  std::uint32_t lastSsrc_ = 0;
  std::uint32_t lastTimestamp_ = 0;
  std::uint8_t event_ = 0;
  std::uint16_t duration_ = 0;
  std::int64_t lastPacketMs_ = 0;
};

// Plays a digit string as event packets, one packet per 20 ms media tick. Each key
// lasts toneMs (the first packet has the marker bit; the duration grows by 160 per
// packet), ends with three end packets carrying the final duration, and is followed
// by gapMs of audio. ',' is a pause of kPauseMs; characters that are not keys are
// skipped. The flash ('!') lasts kFlashMs.
class TelephoneEventSender {
 public:
  static constexpr int kToneMs = 100;
  static constexpr int kGapMs = 60;
  static constexpr int kFlashMs = 250;
  static constexpr int kPauseMs = 750;
  static constexpr int kEndPackets = 3;

  struct Packet {
    bool marker = false;
    bool newEvent = false;  // the caller starts a new RTP timestamp for it
    TelephoneEvent event;
  };

  void Start(const std::string& digits, int toneMs = kToneMs, int gapMs = kGapMs);
  void Cancel();
  bool Busy() const { return busy_; }

  // Called every 20 ms tick while Busy(). Returns the packet to send now, or nothing
  // when this tick carries audio (a gap or a pause). Busy() turns false on the tick
  // after the last gap, which is when the digits count as sent.
  std::optional<Packet> Tick();

 private:
  bool NextKey();

  std::string digits_;
  std::size_t index_ = 0;
  bool busy_ = false;
  int toneMs_ = kToneMs;
  int gapMs_ = kGapMs;
  enum class Phase { Tone, End, Gap } phase_ = Phase::Gap;
  int event_ = 0;
  int keyMs_ = 0;       // length of the current key
  int elapsedMs_ = 0;   // of the current phase
  int endSent_ = 0;
};

}  // namespace tav::sip
