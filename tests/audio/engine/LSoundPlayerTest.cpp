/*
 * Plays in-memory and growing sources through LSoundPlayer against a virtual wave card, on a
 * virtual loop whose time moves only as the tests run it. PlayerTest registers the backend, makes
 * the Recorder the player's notify target and takes the registration back afterwards. Reports go
 * into the Recorder's transcript while the card keeps its own log and the 16-bit samples it
 * played, so a test can check the player from both sides. Positions count 0.1 ms, and the usual
 * buffer is 800 frames at 8000 Hz: 100 ms, or 1600 bytes. Transcript, log and finish count grow
 * across runs, so a test that plays again clears what it is about to check.
 */
#include "audio/engine/LSoundPlayer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/stream/LMemorySource.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"

namespace tav {
namespace {

// Writes every report with the loop tick, so a scenario reads as a transcript.
class Recorder : public LPlayerNotify {
 public:
  explicit Recorder(Loop& loop) : loop_(loop) {}
  void Playing(std::uint32_t) override { Add("Playing"); }
  void Finished(std::uint32_t) override {
    ++finished;
    Add("Finished");
  }
  void Looping(std::uint32_t) override { Add("Looping"); }
  void Paused(std::uint32_t) override { Add("Paused"); }
  void Position(std::uint32_t, std::int32_t time) override {
    // Position 5000 means 0.5 s; the value is kept as a number too, so tests need not parse the
    // transcript.
    lastPosition = time;
    Add("Position " + std::to_string(time));
  }
  // Level reports are only counted, which keeps them out of transcripts that are compared by size
  // or order.
  void Levels(const LevelRecord&, std::uint32_t) override { ++levels; }
  void Add(const std::string& s) { events.push_back("@" + std::to_string(loop_.TickMs()) + " " + s); }

  Loop& loop_;
  std::vector<std::string> events;
  int finished = 0;
  int levels = 0;
  // -1 stands for no report yet, as 0 is a real position.
  std::int32_t lastPosition = -1;
};

// A source whose length the test grows, as a file still being recorded.
class GrowingSource : public LAudioSource {
 public:
  GrowingSource(std::int32_t rate, std::int64_t total) : LAudioSource(rate, 1, kPeak16), total_(total) {}
  void Read(std::int32_t* buffer, std::int32_t frames) override {
    // Past the current length it delivers zeros and still advances, so a player that reads ahead
    // of the growth leaves silence in the played samples, where the comparison with Sample() finds
    // it.
    for (std::int32_t i = 0; i < frames; ++i, ++pos_) buffer[i] = pos_ < length ? Sample(pos_) : 0;
  }
  void Seek(std::int64_t frame) override { pos_ = frame; }
  std::int64_t GetPosition() override { return pos_; }
  std::int64_t GetLength() override { return length; }
  // A sawtooth with a period of 200 frames from -16000 to 15840 in internal units, which is -1000
  // to 990 in 16 bits.
  static std::int32_t Sample(std::int64_t i) { return static_cast<std::int32_t>((i % 200) * 160 - 16000); }
  std::int64_t length = 0;

 private:
  std::int64_t total_;
  std::int64_t pos_ = 0;
};

// The index runs over interleaved samples. As 37 and 60000 share no factor, values repeat only
// after 60000 samples, and neighbours mostly differ by 296 internal (18.5 in 16 bits), so a
// shifted or repeated stretch shows up.
std::vector<std::int32_t> Ramp(std::int64_t frames, int channels = 1) {
  std::vector<std::int32_t> s(static_cast<std::size_t>(frames) * channels);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int32_t>((i * 37) % 60000) * 8 - 240000;
  return s;
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    card = backend->AddOutput("Test Out");
    WaveRegistry::Register(backend);
    player.deviceId = 0;
    player.notify = &notify;
  }
  // The registry is reached through static calls and outlives the fixture; without this the next
  // test would find this backend beside its own.
  void TearDown() override { WaveRegistry::Unregister(backend.get()); }

  // The limit is virtual time. A finish count left from an earlier run satisfies the condition at
  // once, so set it to 0 before playing again.
  bool RunUntilFinished(std::int64_t maxMs) {
    return loop.RunUntil([&] { return notify.finished > 0; }, maxMs);
  }
  // Replays the card's log: a write adds a buffer, a done takes one away and a reset drops them
  // all. The log must hold a single run, or earlier writes count towards the peak.
  int MaxQueued() {
    int queued = 0, most = 0;
    for (const auto& line : card->Log()) {
      if (line.find(" write ") != std::string::npos) ++queued;
      if (line.find(" done") != std::string::npos) --queued;
      if (line.find(" reset") != std::string::npos) queued = 0;
      most = std::max(most, queued);
    }
    return most;
  }

  // Declaration order matters: notify and player hold on to the loop, and members are destroyed in
  // reverse, so the player goes first, then its notify target, and the loop last.
  VirtualLoop loop;
  std::shared_ptr<VirtualWaveBackend> backend = std::make_shared<VirtualWaveBackend>();
  std::shared_ptr<VirtualWaveCard> card;
  Recorder notify{loop};
  LSoundPlayer player{&loop};
};

TEST_F(PlayerTest, PrefillOfShortSourceQueuesFiveBuffersRestartsAt42AndFinishesAfterLast) {
  auto src = MakeRef<LMemorySource>(8000, 1, Ramp(4000));
  const std::vector<std::int32_t> samples = src->Samples();
  ASSERT_TRUE(player.Play(src, LSoundPlayer::kPlayPrefill));
  ASSERT_TRUE(RunUntilFinished(5000));
  EXPECT_EQ(loop.TickMs(), 500);
  // 4000 frames in buffers of 800 make 5 writes, and at 8000 Hz they last the 500 ms checked
  // above.
  EXPECT_EQ(card->writes, 5);
  const auto log = card->Log();
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log[1], "@0 pause");
  for (int i = 2; i < 7; ++i) EXPECT_EQ(log[i], "@0 write 1600") << i;
  EXPECT_EQ(log[7], "@0 restart");
  EXPECT_EQ(notify.finished, 1);
  EXPECT_EQ(notify.events.front(), "@0 Playing");
  EXPECT_EQ(notify.events[notify.events.size() - 2], "@500 Position 5000");
  EXPECT_EQ(notify.events.back(), "@500 Finished");
  EXPECT_EQ(player.State(), 0);

  // What the device played is the source in 16 bits.
  std::vector<std::int16_t> expected(samples.size());
  InternalToPcm16(samples.data(), expected.data(), samples.size());
  EXPECT_EQ(card->Played(), expected);

  // The same scenario gives the same transcript again.
  const auto first = notify.events;
  notify.events.clear();
  notify.finished = 0;
  // The loop's clock runs on from the first run, so the ticks inside the events differ; only their
  // number and the elapsed time can be compared.
  const std::int64_t t0 = loop.TickMs();
  ASSERT_TRUE(player.Play(MakeRef<LMemorySource>(8000, 1, Ramp(4000)), LSoundPlayer::kPlayPrefill));
  ASSERT_TRUE(RunUntilFinished(5000));
  ASSERT_EQ(notify.events.size(), first.size());
  EXPECT_EQ(loop.TickMs() - t0, 500);
}

TEST_F(PlayerTest, SourceWithUnknownPeakIsPlayedThroughLimiter) {
  // 1,000,000 internal is about twice 16-bit full scale; unlimited it would wrap.
  auto src = MakeRef<LMemorySource>(8000, 1, std::vector<std::int32_t>(8000, 1'000'000), kPeakUnknown);
  ASSERT_TRUE(player.Play(src, 0));
  ASSERT_TRUE(RunUntilFinished(5000));
  const auto played = card->Played();
  ASSERT_EQ(played.size(), 8000u);
  // 1,000,000 / 16 is 62500, which cut down to 16 bits would come out as -3036; a negative sample
  // therefore means that the limiter was bypassed.
  for (std::int16_t v : played) ASSERT_GE(v, 0);
  EXPECT_GT(played.back(), 16000);
}

TEST_F(PlayerTest, StopReportsFinishedOnceAndSecondStopNothing) {
  ASSERT_TRUE(player.Play(MakeRef<LMemorySource>(8000, 1, Ramp(80000)), 0));
  // The source lasts 10 s, so the stop comes in the middle of playing and the 2000 ms below would
  // leave room for late reports.
  loop.AdvanceMs(300);
  player.Stop();
  EXPECT_EQ(notify.finished, 1);
  const auto count = notify.events.size();
  player.Stop();
  loop.AdvanceMs(2000);
  EXPECT_EQ(notify.finished, 1);
  EXPECT_EQ(notify.events.size(), count);
  // Log lines start with the tick; comparing from the first space on leaves it out.
  EXPECT_EQ(card->Log().back().substr(card->Log().back().find(' ')), " close");
}

TEST_F(PlayerTest, DeviceThatCannotOpenFailsWithoutReports) {
  card->failOpen = true;
  EXPECT_FALSE(player.Play(MakeRef<LMemorySource>(8000, 1, Ramp(800)), 0));
  EXPECT_NE(player.LastError().find("device busy"), std::string::npos);
  loop.AdvanceMs(1000);
  EXPECT_TRUE(notify.events.empty());
  // A rate the device refuses opens with the format mapped.
  card->failOpen = false;
  card->exactRates = {8000};
  EXPECT_TRUE(player.Play(MakeRef<LMemorySource>(11025, 1, Ramp(800)), 0));
}

TEST_F(PlayerTest, BufferFramesFollowTheRate) {
  struct Case { std::int32_t rate; std::int32_t frames; const char* write; };
  // Buffers are 100 ms long, but not below 20 frames: 44100 Hz gives 4410, while 100 Hz would give
  // 10 and gets 20. The write size is twice that, for 16-bit mono.
  for (const Case c : {Case{44100, 4410, "write 8820"}, Case{100, 20, "write 40"}, Case{8000, 800, "write 1600"}}) {
    card->log.clear();
    ASSERT_TRUE(player.Play(MakeRef<LMemorySource>(c.rate, 1, Ramp(c.rate)), 0));
    EXPECT_EQ(player.BufferFrames(), c.frames);
    loop.RunUntilIdle();
    EXPECT_NE(card->Log().at(2).find(c.write), std::string::npos) << c.rate;
    player.Stop();
  }
}

TEST_F(PlayerTest, GrowingSourceKeepsPlayingAndIsNotDrainedNearItsEnd) {
  for (const int flags : {0, LSoundPlayer::kPlayPrefill}) {
    card->log.clear();
    card->played.clear();
    notify.finished = 0;
    auto src = MakeRef<GrowingSource>(8000, 40000);
    src->length = 16000;  // 2 s now, 5 s in the end: 800 frames more every 100 ms
    Timer grow(loop, [] {});
    // The callback restarts its own timer until the source is complete: 24000 frames in steps of
    // 800 take 30 turns, so growth ends at 3 s, well before playback gets there at 5 s.
    grow = Timer(loop, [&] {
      src->length = std::min<std::int64_t>(src->length + 800, 40000);
      if (src->length < 40000) grow.Start(100);
    });
    grow.Start(100);
    ASSERT_TRUE(player.Play(src, flags));
    ASSERT_TRUE(RunUntilFinished(20000));
    const auto played = card->Played();
    ASSERT_EQ(played.size(), 40000u) << flags;
    // 997 shares no factor with the period of 200, so the probes hit different points of the
    // sawtooth.
    for (std::size_t i = 0; i < played.size(); i += 997) {
      EXPECT_EQ(played[i], (GrowingSource::Sample(static_cast<std::int64_t>(i)) + 8) >> 4);
    }
    if (flags == 0) {
      // Throttled: never the whole 2 s at once.
      EXPECT_LE(MaxQueued(), 8);
    } else {
      // With prefill, all that the source holds at the start is queued: 16000 / 800 = 20 buffers.
      EXPECT_EQ(MaxQueued(), 20);
    }
  }
}

TEST_F(PlayerTest, PausedTooLongEndsWithPositionAndFinished) {
  ASSERT_TRUE(player.Play(MakeRef<LMemorySource>(8000, 1, Ramp(8000)), LSoundPlayer::kPlayPaused));
  EXPECT_EQ(notify.events.front(), "@0 Paused");
  ASSERT_TRUE(RunUntilFinished(60000));
  // 281 idle turns of 100 ms.
  EXPECT_GE(loop.TickMs(), 28000);
  EXPECT_LE(loop.TickMs(), 28200);
  // 10000 is the end of the 1 s source, reported although no sample was played.
  EXPECT_EQ(notify.events[notify.events.size() - 2].substr(notify.events[notify.events.size() - 2].find(' ')),
            " Position 10000");
  EXPECT_EQ(notify.finished, 1);
  EXPECT_TRUE(card->Played().empty());
}

TEST_F(PlayerTest, LoopRepeatsSnippetUntilContinueThenPlaysOn) {
  player.levelsEnabled = true;
  ASSERT_TRUE(player.Play(MakeRef<LMemorySource>(8000, 1, Ramp(16000)), 0));
  loop.AdvanceMs(500);
  const std::int32_t before = notify.lastPosition;
  player.LoopSnippet();
  EXPECT_EQ(player.State() & LSoundPlayer::kLoopMode, LSoundPlayer::kLoopMode);
  EXPECT_EQ(notify.lastPosition, before);
  loop.AdvanceMs(1000);
  const std::size_t playedInLoop = card->Played().size();
  std::uint8_t outline[512];
  player.Overview(outline, 10000, 0);
  EXPECT_GT(outline[100], 0);
  player.Continue();
  ASSERT_TRUE(RunUntilFinished(10000));
  EXPECT_EQ(notify.finished, 1);
  EXPECT_GT(card->Played().size(), playedInLoop);
  EXPECT_GT(notify.levels, 0);
  // The snippet is one quarter of a buffer, four times over.
  const auto played = card->Played();
  const std::size_t start = 4000;  // 0.5 s played before the loop
  ASSERT_GT(played.size(), start + 1600);
  // The ramp has no period of 200 or 800 frames, so equal samples at these distances come from the
  // repeated snippet: first within one buffer, then from one buffer to the next.
  EXPECT_EQ(played[start + 3], played[start + 200 + 3]);
  EXPECT_EQ(played[start + 3], played[start + 800 + 3]);
}

TEST_F(PlayerTest, SeekReportsPositionAndPlaysFromThere) {
  auto src = MakeRef<LMemorySource>(8000, 1, Ramp(16000));
  const auto samples = src->Samples();
  ASSERT_TRUE(player.Play(src, 0));
  // At 250 ms the third buffer is half played; clearing the card's samples here leaves its last
  // 400 frames to come before the new position.
  loop.AdvanceMs(250);
  card->played.clear();
  player.Seek(12000);
  // 12000 / 8000 Hz is 1.5 s, or 15000 units.
  EXPECT_EQ(notify.lastPosition, 15000);
  ASSERT_TRUE(RunUntilFinished(5000));
  const auto played = card->Played();
  // 50 ms of the buffer that was playing, then the source from frame 12000.
  ASSERT_EQ(played.size(), 4400u);
  // Adding 8 before the shift by 4 rounds the division by 16 that leads from internal to 16-bit
  // scale.
  EXPECT_EQ(played[400], (samples[12000] + 8) >> 4);
  EXPECT_EQ(played.back(), (samples.back() + 8) >> 4);
}

}  // namespace
}  // namespace tav
