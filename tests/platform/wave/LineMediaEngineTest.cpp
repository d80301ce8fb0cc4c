// The real playback and recording engines on a call's line media devices in
// virtual time: the player's feeding thread in lock-step with the call's clock.
#include <gtest/gtest.h>

#include <vector>

#include "audio/engine/LSoundPlayer.h"
#include "audio/engine/LSoundRecorder.h"
#include "audio/stream/LMemorySource.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/wave/linemedia/LineMediaBackend.h"

namespace tav {
namespace {

struct PlayerEvents : LPlayerNotify {
  void Finished(std::uint32_t) override { ++finished; }
  int finished = 0;
};

struct RecorderEvents : LRecorderNotify {
  void Stopped(std::uint32_t) override { ++stopped; }
  int stopped = 0;
};

class Sink : public LAudioSink {
 public:
  Sink() : LAudioSink(8000, 1, kPeak16, 0) {}
  void Write(const std::int32_t* s, std::int32_t frames) override {
    data.insert(data.end(), s, s + frames);
    framesWritten += frames;
  }
  void SetLength(std::int64_t) override {}
  std::vector<std::int32_t> data;
};

TEST(LineMediaEngineTest, PlayerAndRecorderRunAtTheCallsPace) {
  VirtualLoop loop;
  std::vector<std::int16_t> heard;
  LineMediaOptions o;
  o.pace = LineMediaOptions::Pace::kLoopClock;
  o.played = [&](std::int64_t pos, const std::int16_t* s, std::int32_t n) {
    if (static_cast<std::int64_t>(heard.size()) < pos + n) heard.resize(static_cast<std::size_t>(pos + n));
    std::copy(s, s + n, heard.begin() + pos);
  };
  // The caller: a steady loud square wave from 1 s on.
  o.render = [](std::int64_t pos, std::int16_t* s, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) s[i] = pos + i >= 8000 ? ((pos + i) % 20 < 10 ? 8000 : -8000) : 0;
  };
  auto call = LineMediaBackend::Instance().CreateCall(std::move(o), loop);

  PlayerEvents pe;
  LSoundPlayer player(&loop);
  player.deviceId = static_cast<std::int8_t>(call->WaveId());
  player.notify = &pe;
  std::vector<std::int32_t> samples(12000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int32_t>((i % 100) * 16 * 100);
  ASSERT_TRUE(player.Play(MakeRef<LMemorySource>(8000, 1, samples), LSoundPlayer::kPlayPrefill));
  ASSERT_TRUE(loop.RunUntil([&] { return pe.finished > 0; }, 5000));
  EXPECT_EQ(loop.TickMs(), 1500);  // 1.5 s of audio took 1.5 s of the call
  ASSERT_EQ(heard.size(), 12000u);
  for (std::size_t i = 0; i < heard.size(); i += 997) EXPECT_EQ(heard[i] * 16, samples[i]) << i;

  RecorderEvents re;
  LSoundRecorder rec(&loop);
  rec.deviceId = static_cast<std::int8_t>(call->WaveId());
  rec.notify = &re;
  auto sink = MakeRef<Sink>();
  ASSERT_TRUE(rec.Start(sink, 0, 40000, -127, 20000));  // two seconds at most
  ASSERT_TRUE(loop.RunUntil([&] { return re.stopped > 0; }, 5000));
  EXPECT_EQ(loop.TickMs(), 3600);  // the engine stops after the buffer beyond maxTime
  EXPECT_EQ(sink->framesWritten, 16800);
  EXPECT_EQ(sink->data[0], 8000 * 16);  // the caller has been talking since 1 s
}

}  // namespace
}  // namespace tav
