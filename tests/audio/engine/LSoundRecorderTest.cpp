/*
 * Records scripted input from a virtual wave card through LSoundRecorder into an in-memory sink,
 * on a loop whose time the tests advance. The script sets when silence and tones arrive, the sink
 * shows which frames were kept or cut, and Events keeps the status changes in order. Buffers are
 * 800 frames at 8000 Hz, so expected lengths come in steps of 100 ms plus the half buffers and
 * cuts that the recorder applies. Positions and the time limit count 0.1 ms from the start of the
 * file.
 */
#include "audio/engine/LSoundRecorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/loop/VirtualLoop.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"

namespace tav {
namespace {

// Keeps what it is given; framesWritten may start past 0 (a file opened for appending).
class MemorySink : public LAudioSink {
 public:
  // framesWritten counts from the start of the file while data holds only the frames added here;
  // with start 80000, data[0] is frame 80000.
  MemorySink(std::int32_t rate, std::int64_t start = 0) : LAudioSink(rate, 1, kPeak16, start), start_(start) {}
  void Write(const std::int32_t* s, std::int32_t frames) override {
    data.insert(data.end(), s, s + frames);
    framesWritten += frames;
  }
  // Only ever shortens. The length counts from the start of the file, so start_ is subtracted to
  // cut data: with start 80000, a length of 80400 keeps 400 samples, and a length below start_
  // leaves none.
  void SetLength(std::int64_t frames) override {
    frames = std::max<std::int64_t>(frames, 0);
    if (frames >= framesWritten) return;
    framesWritten = frames;
    data.resize(static_cast<std::size_t>(std::max<std::int64_t>(frames - start_, 0)));
  }
  std::vector<std::int32_t> data;

 private:
  std::int64_t start_;
};

class Events : public LRecorderNotify {
 public:
  void Sound(std::uint32_t) override { log.push_back("Sound"); }
  void Waiting(std::uint32_t) override { log.push_back("Waiting"); }
  void Stopped(std::uint32_t) override {
    ++stopped;
    log.push_back("Stopped");
  }
  void Position(std::uint32_t, std::int32_t t) override {
    // Positions stay out of log, so that a test can compare the whole sequence of status changes.
    positions.push_back(t);
  }
  void Levels(const LevelRecord& l, std::uint32_t) override {
    ++levels;
    // Runs inside the recorder's own callback, which lets a test call Stop or Start from there. An
    // empty std::function would throw when called, hence the check.
    if (onLevels) onLevels(l);
  }
  std::vector<std::string> log;
  std::vector<std::int32_t> positions;
  int stopped = 0;
  int levels = 0;
  std::function<void(const LevelRecord&)> onLevels;
};

constexpr int kLoud = 8000;  // 16-bit amplitude: about 0 dB

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    card = backend->AddInput("Test In");
    WaveRegistry::Register(backend);
    rec.notify = &events;
  }
  void TearDown() override { WaveRegistry::Unregister(backend.get()); }
  bool RunUntilStopped(std::int64_t maxMs) {
    return loop.RunUntil([&] { return events.stopped > 0; }, maxMs);
  }

  VirtualLoop loop;
  std::shared_ptr<VirtualWaveBackend> backend = std::make_shared<VirtualWaveBackend>();
  std::shared_ptr<VirtualWaveCard> card;
  Events events;
  LSoundRecorder rec{&loop};
};

TEST_F(RecorderTest, ThresholdMinus127WritesFromTheFirstBuffer) {
  card->script.Silence(10000);
  auto sink = MakeRef<MemorySink>(8000);
  // Even with the lowest threshold the recorder starts out waiting; the first buffer, silent as it
  // is, turns it to sound.
  ASSERT_TRUE(rec.Start(sink, 0, 40000, -127, 0));
  EXPECT_EQ(rec.BufferFrames(), 800);
  EXPECT_EQ(rec.status, LSoundRecorder::kWaitingForSound);
  loop.AdvanceMs(100);
  EXPECT_EQ(rec.status, LSoundRecorder::kSound);
  EXPECT_EQ(sink->framesWritten, 800);
  EXPECT_EQ((std::vector<std::string>{"Waiting", "Sound"}), events.log);
  EXPECT_EQ((std::vector<std::int32_t>{0, 1000}), events.positions);
}

TEST_F(RecorderTest, PreRollOnlyWhenTheFirstHalfIsLoud) {
  struct Case { int silenceMs; std::int64_t frames; };
  // Sound from the start of the second buffer: half of the first comes along.
  // Sound in the second half of the second buffer: that buffer alone.
  for (const Case c : {Case{100, 1200}, Case{150, 800}}) {
    auto in = std::make_shared<VirtualWaveBackend>();
    auto cardIn = in->AddInput();
    cardIn->script.Silence(c.silenceMs).Tone(400, kLoud, 1000);
    // Each case needs a card whose script starts at its beginning, so the fixture's backend makes
    // way for a new one. It is registered again at the end of the turn, as TearDown expects.
    WaveRegistry::Unregister(backend.get());
    WaveRegistry::Register(in);
    auto sink = MakeRef<MemorySink>(8000);
    ASSERT_TRUE(rec.Start(sink, 0, 40000, -10, 0));
    loop.AdvanceMs(200);
    EXPECT_EQ(rec.status, LSoundRecorder::kSound);
    EXPECT_EQ(sink->framesWritten, c.frames) << c.silenceMs;
    const std::int64_t silent = 400;  // pre-roll of silence, or the silent first half
    for (std::int64_t i = 0; i < silent; ++i) ASSERT_EQ(sink->data[i], 0) << i;
    // Looks two frames into the tone, since a sine can begin with a zero sample.
    EXPECT_NE(sink->data[silent + 2], 0);
    rec.Stop();
    WaveRegistry::Unregister(in.get());
    WaveRegistry::Register(backend);
  }
}

TEST_F(RecorderTest, LongSilenceCutsToPointFortyFiveSecondsAndWaitsAgain) {
  card->script.Tone(400, kLoud, 1000).Silence(5000).Tone(400, kLoud, 1000).Silence(10000);
  auto sink = MakeRef<MemorySink>(8000);
  ASSERT_TRUE(rec.Start(sink, 0, 40000, -10, 0));
  loop.AdvanceMs(1000);
  EXPECT_EQ(sink->framesWritten, 8000);
  loop.RunUntil([&] { return rec.status == LSoundRecorder::kWaitingForSound; }, 10000);
  // 1 s of sound, then 0.45 s of what followed.
  EXPECT_EQ(sink->framesWritten, 8000 + 3600);
  // 11600 frames / 8000 Hz = 1.45 s: the position goes back with the cut.
  EXPECT_EQ(events.positions.back(), 14500);
  loop.RunUntil([&] { return rec.status == LSoundRecorder::kSound; }, 10000);
  // Appended after the cut: half a buffer of pre-roll and the loud buffer.
  EXPECT_EQ(sink->framesWritten, 11600 + 400 + 800);
  EXPECT_NE(sink->data[11600 + 400 + 2], 0);
  // Runs about 1.1 s past the end of the tone, so there is written silence for Stop to cut off.
  loop.AdvanceMs(2000);
  rec.Stop();
  // The end is 0.05 s after the last loud buffer.
  EXPECT_EQ(sink->framesWritten, 11600 + 400 + 8000 + 400);
  EXPECT_EQ((std::vector<std::string>{"Waiting", "Sound", "Waiting", "Sound", "Stopped"}), events.log);
}

TEST_F(RecorderTest, MaxTimeStopsAfterTheBufferBeyondIt) {
  card->script.Tone(300, kLoud, 100000);
  auto sink = MakeRef<MemorySink>(8000);
  ASSERT_TRUE(rec.Start(sink, LSoundRecorder::kStartInSound, 40000, -127, 600000));
  EXPECT_EQ(events.log.front(), "Sound");
  ASSERT_TRUE(RunUntilStopped(70000));
  // 60 s are 480000 frames. Reaching the limit exactly does not stop the recorder; the next buffer
  // of 800 does.
  EXPECT_EQ(sink->framesWritten, 480800);
  EXPECT_EQ(events.stopped, 1);
  EXPECT_EQ(rec.status, LSoundRecorder::kIdle);
  loop.AdvanceMs(1000);
  EXPECT_EQ(events.stopped, 1);
}

TEST_F(RecorderTest, AppendingSinkCountsPositionsAndMaxTimeFromFileStart) {
  card->script.Tone(300, kLoud, 100000);
  auto sink = MakeRef<MemorySink>(8000, 80000);
  ASSERT_TRUE(rec.Start(sink, LSoundRecorder::kStartInSound, 40000, -127, 150000));
  EXPECT_EQ(events.positions.front(), 100000);
  ASSERT_TRUE(RunUntilStopped(20000));
  // The limit of 15 s is frame 120000 of the file, of which 80000 existed before. One buffer
  // beyond it gives 120800, so 40800 frames are new.
  EXPECT_EQ(sink->framesWritten, 80000 + 40800);
  EXPECT_EQ(sink->data.size(), 40800u);
}

TEST_F(RecorderTest, CallbackMayStopTheRecorder) {
  card->script.Tone(300, kLoud, 100000);
  events.onLevels = [&](const LevelRecord&) { rec.Stop(); };
  auto sink = MakeRef<MemorySink>(8000);
  ASSERT_TRUE(rec.Start(sink, LSoundRecorder::kStartInSound, 40000, -127, 0));
  loop.AdvanceMs(1000);
  EXPECT_EQ(events.stopped, 1);
  EXPECT_EQ(events.levels, 1);
  // The buffer whose levels were reported is kept although the callback stopped the recorder.
  EXPECT_EQ(sink->framesWritten, 800);
  // And may start it again.
  int restarts = 0;
  events.onLevels = [&](const LevelRecord&) {
    // The first two reports each replace the running recording by one with a new sink; the third
    // leaves it alone, so the recorder must still be running at the end.
    if (restarts++ < 2) rec.Start(MakeRef<MemorySink>(8000), LSoundRecorder::kStartInSound, 40000, -127, 0);
  };
  ASSERT_TRUE(rec.Start(sink, LSoundRecorder::kStartInSound, 40000, -127, 0));
  loop.AdvanceMs(1000);
  EXPECT_EQ(rec.status, LSoundRecorder::kSound);
  // onLevels refers to the local restarts but lives in the fixture, so recording has to end before
  // this scope does.
  rec.Stop();
}

TEST_F(RecorderTest, DeviceThatCannotOpenFailsWithoutCallbacks) {
  card->failOpen = true;
  EXPECT_FALSE(rec.Start(MakeRef<MemorySink>(8000), 0, 40000, -10, 0));
  EXPECT_TRUE(events.log.empty());
  EXPECT_TRUE(events.positions.empty());
  EXPECT_FALSE(rec.Start(SinkRef(), 0, 40000, -10, 0));
}

}  // namespace
}  // namespace tav
