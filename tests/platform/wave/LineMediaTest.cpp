// The line media devices of telephone calls: both paces, opened through the
// registry as the engines open them.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/loop/VirtualLoop.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/linemedia/LineMediaBackend.h"

namespace tav {
namespace {

// A buffer filled with a rising ramp, so a sample's value tells which buffer and position it came
// from: Buf(160, 1001) holds 1001 to 1160. The header points into samples, so a copied Buf would
// still refer to the original's memory.
struct Buf {
  std::vector<std::int16_t> samples;
  WaveBuffer header;
  explicit Buf(std::size_t frames, std::int16_t first = 0) : samples(frames) {
    std::iota(samples.begin(), samples.end(), first);
    header.data = samples.data();
    // Two bytes per frame, as the buffers are mono with 16 bits.
    header.bytes = static_cast<std::uint32_t>(frames * 2);
  }
};

class LineMediaTest : public ::testing::Test {
 protected:
  VirtualLoop loop;
};

// With default options nothing moves by the clock: output advances by PullOutput and input by
// PushInput. PullOutput returns the frames taken from the queue and fills the rest of the caller's
// frame with silence.
TEST_F(LineMediaTest, PulledOutputIsConsumedAsTheProviderPullsAndInputFillsFromPushes) {
  auto call = LineMediaBackend::Instance().CreateCall({}, loop);
  ASSERT_TRUE(call);
  EXPECT_TRUE(IsLineMediaId(call->WaveId()));
  std::string error;
  auto out = WaveRegistry::OpenOutput(call->WaveId(), WaveFormat{}, 0, loop, error);
  ASSERT_TRUE(out) << error;
  EXPECT_TRUE(call->OutputOpen());
  // A call's output can be open just once at a time, and the error has to say so.
  EXPECT_FALSE(WaveRegistry::OpenOutput(call->WaveId(), WaveFormat{}, 0, loop, error));
  EXPECT_NE(error.find("already open"), std::string::npos);

  Buf a(160, 1), b(160, 1001);
  out->Prepare(a.header);
  out->Prepare(b.header);
  ASSERT_TRUE(out->Write(a.header));
  ASSERT_TRUE(out->Write(b.header));
  std::vector<std::int16_t> frame(100);
  EXPECT_EQ(call->PullOutput(frame.data(), 100), 100);
  EXPECT_EQ(frame[0], 1);
  EXPECT_FALSE(a.header.IsDone());
  EXPECT_EQ(call->PullOutput(frame.data(), 100), 100);
  // The second pull takes the last 60 frames of the first buffer, 101 to 160, and then 40 from the
  // next one, starting at index 60.
  EXPECT_EQ(frame[59], 160);
  EXPECT_EQ(frame[60], 1001);  // the next buffer follows without a gap
  EXPECT_TRUE(a.header.IsDone());
  EXPECT_EQ(out->DoneEvent().Wait(0), WaveEvent::WaitResult::kSignalled);
  out->Pause();
  EXPECT_EQ(call->PullOutput(frame.data(), 100), 0);  // paused: silence, nothing taken
  EXPECT_EQ(frame[0], 0);
  out->Restart();
  EXPECT_EQ(call->PullOutput(frame.data(), 100), 100);
  // The earlier pull used 1001 to 1040 of this buffer, and the pull during the pause used none.
  // This one ends at 1140, which leaves the 20 frames that the last pull gets.
  EXPECT_EQ(frame[0], 1041);
  EXPECT_FALSE(b.header.IsDone());
  EXPECT_EQ(call->PullOutput(frame.data(), 100), 20);  // the rest is silence
  EXPECT_EQ(frame[19], 1160);
  EXPECT_EQ(frame[20], 0);
  EXPECT_TRUE(b.header.IsDone());

  std::vector<WaveBuffer*> delivered;
  auto in = WaveRegistry::OpenInput(call->WaveId(), WaveFormat{}, 0,
                                    [&](WaveBuffer& h) { delivered.push_back(&h); }, loop, error);
  ASSERT_TRUE(in) << error;
  Buf r(240);
  in->Prepare(r.header);
  in->AddBuffer(r.header);
  std::vector<std::int16_t> said(160);
  std::iota(said.begin(), said.end(), 500);
  call->PushInput(said.data(), 160);  // not started: lost, as on a line
  in->Start();
  call->PushInput(said.data(), 160);
  call->PushInput(said.data(), 160);
  loop.RunUntilIdle();
  ASSERT_EQ(delivered.size(), 1u);
  // Two pushes bring 320 frames for a buffer of 240, that is 480 bytes. The second push starts at
  // index 160 and fills the last 80 places, so the final sample is 500 + 79; the push that came
  // before Start left no trace.
  EXPECT_EQ(r.header.recorded, 480u);
  EXPECT_EQ(r.samples[0], 500);
  EXPECT_EQ(r.samples[160], 500);
  EXPECT_EQ(r.samples[239], 579);
}

TEST_F(LineMediaTest, LoopClockCarriesAudioBothWaysAtTheCallsPace) {
  std::vector<std::pair<std::int64_t, std::vector<std::int16_t>>> played;
  LineMediaOptions o;
  o.pace = LineMediaOptions::Pace::kLoopClock;
  o.played = [&](std::int64_t pos, const std::int16_t* s, std::int32_t n) {
    played.emplace_back(pos, std::vector<std::int16_t>(s, s + n));
  };
  // The caller's audio: its own position, so the test can tell when it was said.
  o.render = [](std::int64_t pos, std::int16_t* s, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((pos + i) % 30000);
  };
  // The loop's clock is moved on before the call exists, so the test can tell positions counted
  // from the start of the call from those counted from the start of the loop.
  loop.AdvanceMs(1000);
  auto call = LineMediaBackend::Instance().CreateCall(std::move(o), loop);
  std::string error;
  auto out = WaveRegistry::OpenOutput(call->WaveId(), WaveFormat{}, 0, loop, error);
  ASSERT_TRUE(out) << error;

  loop.AdvanceMs(250);  // the call has been up for 250 ms before anything plays
  // Each buffer lasts 100 ms at 8000 frames a second, and the gap between their values makes the
  // seam visible.
  Buf a(800, 1), b(800, 2001);
  out->Prepare(a.header);
  out->Prepare(b.header);
  out->Write(a.header);
  out->Write(b.header);
  loop.AdvanceMs(99);
  EXPECT_FALSE(a.header.IsDone());
  loop.AdvanceMs(1);
  EXPECT_TRUE(a.header.IsDone());  // 100 ms of audio took 100 ms
  EXPECT_FALSE(b.header.IsDone());
  loop.AdvanceMs(100);
  EXPECT_TRUE(b.header.IsDone());
  std::vector<std::int16_t> all;
  ASSERT_FALSE(played.empty());
  // Positions count the frames since the call began: 250 ms at 8 frames each.
  EXPECT_EQ(played.front().first, 2000);  // 250 ms in
  // The pieces are joined first, so the checks don't depend on how the device cuts the audio up.
  for (auto& [pos, s] : played) all.insert(all.end(), s.begin(), s.end());
  ASSERT_EQ(all.size(), 1600u);
  EXPECT_EQ(all[799], 800);
  EXPECT_EQ(all[800], 2001);

  // A loop of one buffer played three times, then the break ends it early.
  Buf l(80, 7);
  // Both flags on one header make it a loop by itself. The loop count is the total number of
  // passes, not the number of extra ones: 3 times 80 frames give 240 frames, or 30 ms.
  l.header.flags |= kWaveBeginLoop | kWaveEndLoop;
  l.header.loops = 3;
  out->Prepare(l.header);
  // Emptied so that the sum below counts the loop alone.
  played.clear();
  out->Write(l.header);
  loop.AdvanceMs(30);
  EXPECT_TRUE(l.header.IsDone());
  std::size_t frames = 0;
  for (auto& [pos, s] : played) frames += s.size();
  EXPECT_EQ(frames, 240u);

  std::vector<WaveBuffer*> delivered;
  auto in = WaveRegistry::OpenInput(call->WaveId(), WaveFormat{}, 0,
                                    [&](WaveBuffer& h) { delivered.push_back(&h); }, loop, error);
  ASSERT_TRUE(in) << error;
  Buf r1(800), r2(800);
  in->Prepare(r1.header);
  in->Prepare(r2.header);
  in->AddBuffer(r1.header);
  in->AddBuffer(r2.header);
  // Taken before the start, since the input's first sample must match this moment. The clock
  // stands at 1480 here, 480 ms into the call, so the first buffer holds 3840 to 4639.
  const std::int64_t startTick = loop.TickMs();
  in->Start();
  loop.AdvanceMs(100);
  ASSERT_EQ(delivered.size(), 1u);
  // What the caller said from the moment the input started.
  EXPECT_EQ(r1.samples[0], (startTick - 1000) * 8);
  EXPECT_EQ(r1.samples[799], (startTick - 1000) * 8 + 799);
  loop.AdvanceMs(50);
  in->Stop();  // the buffer being filled comes back with what it holds
  loop.RunUntilIdle();
  ASSERT_EQ(delivered.size(), 2u);
  // Recorded counts bytes: 50 ms are 400 frames of two bytes. They continue right after the first
  // buffer, from 4640 on.
  EXPECT_EQ(r2.header.recorded, 800u);  // 50 ms
  EXPECT_EQ(r2.samples[0], (startTick - 1000) * 8 + 800);
}

TEST_F(LineMediaTest, AnEndedCallHandsBuffersBackAndFinishesLaterOnesAtOnce) {
  LineMediaOptions o;
  o.pace = LineMediaOptions::Pace::kLoopClock;
  auto call = LineMediaBackend::Instance().CreateCall(std::move(o), loop);
  const int id = call->WaveId();
  std::string error;
  auto out = WaveRegistry::OpenOutput(id, WaveFormat{}, 0, loop, error);
  ASSERT_TRUE(out);
  // One second each, so the call ends while the first buffer is still playing.
  Buf a(8000), b(8000);
  out->Prepare(a.header);
  out->Prepare(b.header);
  out->Write(a.header);
  loop.AdvanceMs(200);
  // From here on no clock drives the devices, so waiting for the audio to run out would never end.
  // The buffer in play is handed back at once, and a later Write succeeds and completes
  // immediately.
  call->Detach();
  EXPECT_TRUE(a.header.IsDone());
  EXPECT_TRUE(out->Write(b.header));
  EXPECT_TRUE(b.header.IsDone());
  EXPECT_FALSE(WaveRegistry::OpenInput(id, WaveFormat{}, 0, nullptr, loop, error));
  out.reset();
  call.reset();
  // Runs the loop once more after the device and the call are gone, so that a leftover task still
  // using them would show up here.
  loop.RunUntilIdle();
}

TEST_F(LineMediaTest, EmptyBuffersAreDoneWithoutTakingTime) {
  LineMediaOptions o;
  o.pace = LineMediaOptions::Pace::kLoopClock;
  auto call = LineMediaBackend::Instance().CreateCall(std::move(o), loop);
  std::string error;
  auto out = WaveRegistry::OpenOutput(call->WaveId(), WaveFormat{}, 0, loop, error);
  int delivered = 0;
  auto in = WaveRegistry::OpenInput(call->WaveId(), WaveFormat{}, 0, [&](WaveBuffer&) { ++delivered; }, loop, error);
  ASSERT_TRUE(out && in);
  Buf empty(0), full(80), emptyIn(0);
  out->Prepare(empty.header);
  out->Prepare(full.header);
  out->Write(empty.header);
  out->Write(full.header);
  in->Prepare(emptyIn.header);
  in->AddBuffer(emptyIn.header);
  in->Start();
  // An empty buffer doesn't move the clock, so a device that kept rescheduling it would keep the
  // loop busy without end; the bound guards against that.
  EXPECT_LT(loop.RunUntilIdle(), 100);
  EXPECT_TRUE(empty.header.IsDone());
  // Its 80 frames need 10 ms, which pass only with the advance below.
  EXPECT_FALSE(full.header.IsDone());
  EXPECT_EQ(delivered, 1);
  loop.AdvanceMs(10);
  EXPECT_TRUE(full.header.IsDone());
}

TEST_F(LineMediaTest, OpenFailuresNameTheDeviceAndTheReason) {
  LineMediaOptions o;
  o.name = "Line 3";
  // Affects the input alone; the output of the same call is refused further down because of its
  // format.
  o.failInputOpen = true;
  auto call = LineMediaBackend::Instance().CreateCall(std::move(o), loop);
  std::string error;
  EXPECT_FALSE(WaveRegistry::OpenInput(call->WaveId(), WaveFormat{}, 0, nullptr, loop, error));
  EXPECT_EQ(error, "Line 3: the input device cannot be opened");
  WaveFormat cd;
  cd.sampleRate = 44100;
  cd.channels = 2;
  EXPECT_FALSE(WaveRegistry::OpenOutput(call->WaveId(), cd, 0, loop, error));
  EXPECT_NE(error.find("44100 Hz"), std::string::npos);
  // The id is kept because the call, which could supply it, is destroyed next.
  const int id = call->WaveId();
  call.reset();
  EXPECT_FALSE(WaveRegistry::OpenOutput(id, WaveFormat{}, 0, loop, error));
  EXPECT_NE(error.find("no call"), std::string::npos);
  // Calls never shift the sound-card list.
  for (const auto& caps : WaveRegistry::Outputs()) EXPECT_NE(caps.backend, "linemedia");
}

}  // namespace
}  // namespace tav
