/*
 * Drives the wave registry, virtual output cards and the lock-step event on a VirtualLoop whose
 * clock the tests advance themselves, so ends of buffers can be checked to the millisecond. Two
 * backends are registered before each test, the first with two cards and the second with one.
 * Device id 2 is therefore B0, and the tests read what it played through out. At 8000 frames a
 * second, 800 frames last 100 ms.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/loop/VirtualLoop.h"
#include "platform/wave/LockstepWaveEvent.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"

namespace tav {
namespace {

class VirtualWaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = std::make_shared<VirtualWaveBackend>();
    b = std::make_shared<VirtualWaveBackend>();
    a->AddOutput("A0");
    a->AddOutput("A1");
    out = b->AddOutput("B0");
    WaveRegistry::Register(a);
    WaveRegistry::Register(b);
  }
  void TearDown() override {
    // The registry outlives the test, so a backend left in it would shift the device ids of the
    // next one.
    WaveRegistry::Unregister(a.get());
    WaveRegistry::Unregister(b.get());
  }
  VirtualLoop loop;
  std::shared_ptr<VirtualWaveBackend> a, b;
  std::shared_ptr<VirtualWaveCard> out;
};

// Filled with a single value, which tells the buffers apart in what the card has played. The
// header points into pcm and holds its size in bytes.
struct Buf {
  explicit Buf(std::size_t frames, std::int16_t value = 1) : pcm(frames, value) {
    h.data = pcm.data();
    h.bytes = static_cast<std::uint32_t>(frames * 2);
  }
  std::vector<std::int16_t> pcm;
  WaveBuffer h;
};

TEST_F(VirtualWaveTest, DevicesAreNumberedInRegistrationOrder) {
  const auto list = WaveRegistry::Outputs();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].name, "B0");
  std::string error;
  auto dev = WaveRegistry::OpenOutput(2, {}, 0, loop, error);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->Name(), "B0");
  EXPECT_EQ(WaveRegistry::OpenOutput(kWaveDefaultDevice, {}, 0, loop, error)->Name(), "A0");
  EXPECT_FALSE(WaveRegistry::OpenOutput(3, {}, 0, loop, error));
  EXPECT_NE(error.find("id 3"), std::string::npos);
  // Ids of line media devices lie outside the numbered list, so this one must not lead to a card.
  EXPECT_FALSE(WaveRegistry::OpenOutput(LineMediaId(0), {}, 0, loop, error));
}

TEST_F(VirtualWaveTest, OutputPlaysAtTheAudioRateWithPauseAndLoops) {
  std::string error;
  auto dev = WaveRegistry::OpenOutput(2, {8000, 1, 16}, 0, loop, error);
  Buf one(800, 1), loopBuf(400, 2), after(400, 3);
  for (Buf* x : {&one, &loopBuf, &after}) ASSERT_TRUE(dev->Prepare(x->h));
  loopBuf.h.flags |= kWaveBeginLoop | kWaveEndLoop;
  loopBuf.h.loops = 3;
  ASSERT_TRUE(dev->Write(one.h));
  ASSERT_TRUE(dev->Write(loopBuf.h));
  ASSERT_TRUE(dev->Write(after.h));
  EXPECT_FALSE(dev->Write(one.h));  // already queued
  // Time in the pause doesn't count: 50 ms before it and 49 after leave the first buffer 1 ms
  // short of its 100.
  loop.AdvanceMs(50);
  dev->Pause();
  loop.AdvanceMs(1000);
  EXPECT_FALSE(one.h.IsDone());
  dev->Restart();
  loop.AdvanceMs(49);
  EXPECT_FALSE(one.h.IsDone());
  loop.AdvanceMs(1);
  EXPECT_TRUE(one.h.IsDone());
  loop.AdvanceMs(100);  // two passes of the loop
  EXPECT_FALSE(loopBuf.h.IsDone());
  loop.AdvanceMs(50);
  EXPECT_TRUE(loopBuf.h.IsDone());
  loop.AdvanceMs(50);
  EXPECT_TRUE(after.h.IsDone());
  const auto played = out->Played();
  ASSERT_EQ(played.size(), 800u + 3 * 400 + 400);
  // The last frame of the third pass, 1200 frames after the first buffer's end.
  EXPECT_EQ(played[800 + 1199], 2);
  EXPECT_EQ(played.back(), 3);
}

// The queue is the line media devices' own: an empty loop ends at once instead of
// repeating without taking time; a pause holds the rest until the restart.
TEST_F(VirtualWaveTest, EmptyLoopEndsAtOnceAndAPauseHoldsTheRest) {
  std::string error;
  auto dev = WaveRegistry::OpenOutput(2, {8000, 1, 16}, 0, loop, error);
  Buf empty(0), first(80), second(80);
  for (Buf* b : {&empty, &first, &second}) dev->Prepare(b->h);
  empty.h.flags |= kWaveBeginLoop | kWaveEndLoop;
  // With so many passes of no length, repeating them would go on practically forever without the
  // clock moving.
  empty.h.loops = 0x7FFFFFFF;
  dev->Write(empty.h);
  dev->Write(first.h);
  dev->Write(second.h);
  loop.AdvanceMs(0);
  EXPECT_TRUE(empty.h.IsDone());
  loop.AdvanceMs(5);
  EXPECT_FALSE(first.h.IsDone());
  loop.AdvanceMs(5);  // 10 ms: the first buffer's 80 frames
  dev->Pause();
  EXPECT_TRUE(first.h.IsDone());
  loop.AdvanceMs(100);
  EXPECT_FALSE(second.h.IsDone()) << "paused";
  dev->Restart();
  // The pause fell exactly between the two buffers, so the second still needs its full 10 ms.
  loop.AdvanceMs(10);
  EXPECT_TRUE(second.h.IsDone());
  EXPECT_EQ(out->Played().size(), 160u);
}

TEST_F(VirtualWaveTest, BreakLoopEndsAfterThePassAndResetHandsEverythingBack) {
  std::string error;
  auto dev = WaveRegistry::OpenOutput(2, {8000, 1, 16}, 0, loop, error);
  Buf snippet(800), next(800);
  dev->Prepare(snippet.h);
  dev->Prepare(next.h);
  snippet.h.flags |= kWaveBeginLoop | kWaveEndLoop;
  snippet.h.loops = 0x7FFFFFFF;
  dev->Write(snippet.h);
  dev->Write(next.h);
  // Ten passes of 100 ms and 30 ms of the eleventh. The break lets that pass finish, which takes
  // the remaining 70 ms, and the next buffer has only just begun.
  loop.AdvanceMs(1030);
  dev->BreakLoop();
  loop.AdvanceMs(70);
  EXPECT_TRUE(snippet.h.IsDone());
  EXPECT_FALSE(next.h.IsDone());
  dev->Reset();
  EXPECT_TRUE(next.h.IsDone());
  EXPECT_TRUE(dev->Unprepare(next.h));
}

TEST_F(VirtualWaveTest, LockstepWaitTimesOutOnTheLoopClock) {
  LockstepWaveEvent event(loop);
  int timeouts = 0;
  bool signalled = false;
  // Announced before the thread exists, ahead of the ThreadEnter that the thread makes itself.
  event.ThreadStarting();
  std::thread t([&] {
    event.ThreadEnter();
    while (true) {
      const auto r = event.Wait(100);
      if (r == WaveEvent::WaitResult::kStopped) break;
      if (r == WaveEvent::WaitResult::kTimedOut) ++timeouts;
      if (r == WaveEvent::WaitResult::kSignalled) {
        signalled = true;
        // The event stays set until it is reset, so the next Wait would otherwise return at once.
        event.Reset();
      }
    }
    event.ThreadExit();
  });
  loop.AdvanceMs(28000);
  // 28000 ms make 280 waits of 100 ms, with none lost or doubled.
  EXPECT_EQ(timeouts, 280);
  event.Set();
  loop.RunUntilIdle();
  EXPECT_TRUE(signalled);
  // The thread leaves its loop only on kStopped, so the join would hang without this request.
  event.RequestStop();
  t.join();
}

}  // namespace
}  // namespace tav
