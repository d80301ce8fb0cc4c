#include "platform/sip/JitterBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tav::sip {
namespace {

// A frame of 160 samples, all equal to its sequence number, so that what comes out
// says which frame it was.
std::array<std::int16_t, 160> Frame(std::uint16_t seq) {
  std::array<std::int16_t, 160> f;
  f.fill(static_cast<std::int16_t>(seq));
  return f;
}

void Push(JitterBuffer& jb, std::uint16_t seq) { jb.Push(seq, Frame(seq)); }

// The frame number played by one Pop (0 for silence), checking the frame is whole.
int PopOne(JitterBuffer& jb) {
  std::array<std::int16_t, 160> out;
  jb.Pop(out);
  for (std::int16_t s : out) EXPECT_EQ(s, out[0]);
  return out[0];
}

TEST(JitterBuffer, WaitsForTargetThenPlaysInOrder) {
  JitterBuffer jb(2, 8);
  Push(jb, 100);
  EXPECT_EQ(PopOne(jb), 0);  // one frame is not enough yet
  Push(jb, 102);             // 101 comes late, after 102
  Push(jb, 101);
  EXPECT_EQ(PopOne(jb), 100);
  EXPECT_EQ(PopOne(jb), 101);
  EXPECT_EQ(PopOne(jb), 102);
  EXPECT_EQ(PopOne(jb), 0);  // dry
}

TEST(JitterBuffer, LostFrameIsSilenceOfItsLength) {
  JitterBuffer jb(2, 8);
  for (std::uint16_t s : {10, 11, 13, 14}) Push(jb, s);
  EXPECT_EQ(PopOne(jb), 10);
  EXPECT_EQ(PopOne(jb), 11);
  EXPECT_EQ(PopOne(jb), 0);
  EXPECT_EQ(PopOne(jb), 13);
  EXPECT_EQ(jb.Lost(), 1u);
  // 12 arriving now is late and dropped.
  EXPECT_FALSE(jb.Push(12, Frame(12)));
  EXPECT_EQ(PopOne(jb), 14);
}

TEST(JitterBuffer, DuplicatesAndLateFramesAreDropped) {
  JitterBuffer jb(1, 8);
  EXPECT_TRUE(jb.Push(5, Frame(5)));
  EXPECT_FALSE(jb.Push(5, Frame(5)));
  EXPECT_EQ(PopOne(jb), 5);
  EXPECT_FALSE(jb.Push(4, Frame(4)));
  EXPECT_EQ(jb.Late(), 2u);
}

TEST(JitterBuffer, SequenceWrapsAround) {
  JitterBuffer jb(2, 8);
  for (std::uint16_t s : {65534, 65535, 0, 1}) Push(jb, s);
  EXPECT_EQ(PopOne(jb), -2);
  EXPECT_EQ(PopOne(jb), -1);
  EXPECT_EQ(PopOne(jb), 0);  // frame 0 is zeros: check the count instead
  EXPECT_EQ(jb.FramesWaiting(), 1);
  EXPECT_EQ(PopOne(jb), 1);
}

TEST(JitterBuffer, FastSenderIsHeldToMaxFrames) {
  JitterBuffer jb(2, 4);
  for (std::uint16_t s = 1; s <= 10; ++s) Push(jb, s);
  EXPECT_EQ(jb.FramesWaiting(), 4);
  EXPECT_EQ(PopOne(jb), 7);  // the oldest were dropped to keep the delay short
  EXPECT_EQ(jb.Overflow(), 6u);
}

TEST(JitterBuffer, JumpFarAheadRestartsThere) {
  JitterBuffer jb(1, 8);
  Push(jb, 1);
  EXPECT_EQ(PopOne(jb), 1);
  Push(jb, 30000);
  EXPECT_EQ(PopOne(jb), 30000);
}

TEST(JitterBuffer, FramesOfOtherLengthsPlayBySamples) {
  JitterBuffer jb(1, 8);
  std::vector<std::int16_t> thirty(240, 7);  // 30 ms frames
  jb.Push(1, thirty);
  jb.Push(2, std::vector<std::int16_t>(240, 8));
  std::array<std::int16_t, 160> out;
  EXPECT_EQ(jb.Pop(out), 160);
  EXPECT_EQ(out[159], 7);
  EXPECT_EQ(jb.Pop(out), 160);
  EXPECT_EQ(out[79], 7);
  EXPECT_EQ(out[80], 8);
  EXPECT_EQ(jb.Pop(out), 160);
  EXPECT_EQ(out[159], 8);
}

TEST(JitterBuffer, ResetForgetsTheOldStream) {
  JitterBuffer jb(2, 8);
  Push(jb, 1);
  Push(jb, 2);
  jb.Reset();
  Push(jb, 900);
  Push(jb, 901);
  EXPECT_EQ(PopOne(jb), 900);
}

}  // namespace
}  // namespace tav::sip
