// A short reordering playout buffer for one received audio stream: frames go in as
// they arrive, in any order, and come out in sequence order, a fixed number of
// samples at a time, at the pace of our own 20 ms media clock.
//
// Playout starts once targetFrames frames are waiting (40 ms by default) and starts
// again the same way after the buffer ran dry, so a packet that comes a little late
// or out of order still finds its place. Frames older than the one playing are
// dropped; a missing frame is played as silence once a later one is waiting; when
// more than maxFrames wait (the far end's clock runs fast), the oldest are dropped.
// A new stream (SSRC change) starts with Reset().
//
// No allocation after construction. Loop thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tav::sip {

class JitterBuffer {
 public:
  static constexpr int kSlots = 16;           // frames held at most (320 ms of 20 ms frames)
  static constexpr int kMaxFrameSamples = 480;  // 60 ms at 8000 Hz

  explicit JitterBuffer(int targetFrames = 2, int maxFrames = 8);

  // Stores a frame of decoded samples (at most kMaxFrameSamples; the rest is cut).
  // Returns false when it is dropped (late, a duplicate, or too far ahead).
  bool Push(std::uint16_t sequence, std::span<const std::int16_t> samples);

  // Fills out with the next samples in order, silence where there is nothing to play.
  // Returns the number of samples that came from received frames.
  int Pop(std::span<std::int16_t> out);

  void Reset();

  int FramesWaiting() const { return count_; }
  // Counters for logs and tests.
  std::uint64_t Late() const { return late_; }
  std::uint64_t Lost() const { return lost_; }
  std::uint64_t Overflow() const { return overflow_; }

 private:
  struct Slot {
    bool used = false;
    std::uint16_t sequence = 0;
    std::int16_t length = 0;
    std::array<std::int16_t, kMaxFrameSamples> samples{};
  };
  Slot& SlotFor(std::uint16_t sequence) { return slots_[sequence % kSlots]; }
  void DropNext();

  int target_;
  int max_;
  std::array<Slot, kSlots> slots_{};
  bool haveNext_ = false;  // next_ is known (a frame has arrived since Reset)
  bool playing_ = false;
  std::uint16_t next_ = 0;  // sequence of the frame to play next
  int offset_ = 0;          // samples of that frame already played
  int lastLength_ = 160;    // length of the last frame played: a lost frame's length
  int count_ = 0;
  std::uint64_t late_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t overflow_ = 0;
};

}  // namespace tav::sip
