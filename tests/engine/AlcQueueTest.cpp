// The level-processing queue: its file, its order, and the processing it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav/WavFiles.h"
#include "engine/AlcQueue.h"
#include "platform/fs/Fs.h"
#include "platform/profile/Profile.h"
#include "store/Settings.h"
#include "support/TempFolder.h"

namespace tav {
namespace {

using test::TempFolder;

// Waits (bounded) for the queue's thread to end.
bool WaitIdle(const AlcQueue& q) {
  // At most 2000 polls of 5 ms, about 10 s, so a thread that never ends fails the test instead of
  // hanging it.
  for (int i = 0; i < 2000 && q.IsThreadRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Asked once more, since the loop also ends when its polls run out.
  return !q.IsThreadRunning();
}

// A processor that records what it was given and holds the first item until released.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  // Never set back to false: one Release lets the held item and those after it through, and a test
  // that calls it before queueing gets a processor that does not block.
  bool release = false;

  AlcQueue::Processor Fn() {
    // The lambda keeps a pointer to this Recorder, so the tests declare the recorder before the
    // queue and the queue is destroyed first.
    return [this](const std::string& path, const LThread&) {
      std::unique_lock<std::mutex> lk(m);
      seen.push_back(path);
      // Wakes WaitSeen, which shares this condition variable with the held processor; that is why
      // both sides use notify_all.
      cv.notify_all();
      // Waiting gives up the mutex, so WaitSeen and Release can take it meanwhile. After 10 s the
      // item passes even without a release, so a failed test does not hold the queue's thread for
      // ever.
      cv.wait_for(lk, std::chrono::seconds(10), [this] { return release; });
    };
  }
  bool WaitSeen(std::size_t n) {
    std::unique_lock<std::mutex> lk(m);
    // The predicate is checked before any waiting, so items that arrived before the call count
    // too; false means fewer than n came within 10 s.
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return seen.size() >= n; });
  }
  void Release() {
    std::lock_guard<std::mutex> lk(m);
    release = true;
    cv.notify_all();
  }
};

// Names rather than values, so a test can tell an entry that was removed from one that was merely
// blanked.
std::vector<std::string> QueueKeys(const std::string& file) { return profile::KeyNames(file, "bgalc"); }

TEST(AlcQueueTest, ItemsQueuedWhileBusyAreProcessedInOrderAndLeaveAnEmptyQueue) {
  TempFolder dir;
  const std::string file = dir / "bgalc.dat";
  Recorder rec;
  AlcQueue q(file, rec.Fn(), 1);
  q.Queue("/x/a.wav");
  // Makes sure a is in the processor before b and c are queued; otherwise a could still be counted
  // among the waiting items.
  ASSERT_TRUE(rec.WaitSeen(1));
  q.Queue("/x/b.wav");
  q.Queue("/x/c.wav");
  // The busy thread has taken a off; b and c wait in the file, oldest first (the
  // thread writes them there within moments).
  for (int i = 0; i < 2000 && GetInt(file, "bgalc", "count", -1) != 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FlushFile(file);
  }
  // The default of -1 tells a missing count from a stored 0.
  EXPECT_EQ(GetInt(file, "bgalc", "count", -1), 2);
  EXPECT_EQ(GetString(file, "bgalc", "file0", ""), "/x/b.wav");
  EXPECT_EQ(GetString(file, "bgalc", "file1", ""), "/x/c.wav");
  rec.Release();
  ASSERT_TRUE(WaitIdle(q));
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"/x/a.wav", "/x/b.wav", "/x/c.wav"}));
  EXPECT_EQ(GetInt(file, "bgalc", "count", -1), 0);
  // The fileN entries must be gone as well, not just left behind a count of 0.
  EXPECT_EQ(QueueKeys(file), std::vector<std::string>{"count"});
}

TEST(AlcQueueTest, WhatALastRunLeftIsProcessedFirstWhenTheNextItemIsQueued) {
  TempFolder dir;
  const std::string file = dir / "bgalc.dat";
  // The state a stopped run leaves: count gives the number of waiting items, numbered from file0.
  test::WriteBytes(file, "[bgalc]\r\ncount=2\r\nfile0=/old/1.wav\r\nfile1=/old/2.wav\r\n");
  Recorder rec;
  rec.Release();
  AlcQueue q(file, rec.Fn(), 1);
  q.Queue("/new.wav");
  ASSERT_TRUE(WaitIdle(q));
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"/old/1.wav", "/old/2.wav", "/new.wav"}));
  EXPECT_EQ(QueueKeys(file), std::vector<std::string>{"count"});
}

TEST(AlcQueueTest, NegativeCountCountsAsEmpty) {
  TempFolder dir;
  const std::string file = dir / "bgalc.dat";
  // A leftover file0 beside the negative count shows that count, not the presence of an entry,
  // decides what is waiting.
  test::WriteBytes(file, "[bgalc]\r\ncount=-4\r\nfile0=/stale.wav\r\n");
  Recorder rec;
  rec.Release();
  AlcQueue q(file, rec.Fn(), 1);
  q.Queue("/new.wav");
  ASSERT_TRUE(WaitIdle(q));
  EXPECT_EQ(rec.seen, std::vector<std::string>{"/new.wav"});
  EXPECT_EQ(GetInt(file, "bgalc", "count", -1), 0);
}

TEST(AlcQueueTest, ManyItemsQueuedInQuickSuccessionAreAllProcessedInOrder) {
  TempFolder dir;
  const std::string file = dir / "bgalc.dat";
  Recorder rec;
  rec.Release();
  AlcQueue q(file, rec.Fn(), 1);
  for (int i = 0; i < 20; ++i) {
    // The name carries the queueing position, so item i can be checked against "/r" + i below.
    q.Queue("/r" + std::to_string(i));
    // No wait between: items arrive while the thread works and as it ends.
  }
  ASSERT_TRUE(WaitIdle(q));
  // An ASSERT, because the loop below indexes seen up to 19 and would read past the end of a
  // shorter vector.
  ASSERT_EQ(rec.seen.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rec.seen[i], "/r" + std::to_string(i));
  EXPECT_EQ(GetInt(file, "bgalc", "count", -1), 0);
}

TEST(AlcQueueTest, StopEndsTheThreadAfterTheCurrentFileAndKeepsTheRest) {
  TempFolder dir;
  const std::string file = dir / "bgalc.dat";
  Recorder rec;
  AlcQueue q(file, rec.Fn(), 1);
  q.Queue("/a");
  ASSERT_TRUE(rec.WaitSeen(1));
  q.Queue("/b");
  // The release has to come from another thread, as this one is inside Stop while /a is still
  // held. The 50 ms let Stop begin first; released earlier, the queue could go on to /b.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rec.Release();
  });
  EXPECT_TRUE(q.Stop(5000));
  // Joined before the test ends: the lambda refers to rec, and destroying a joinable std::thread
  // terminates the program.
  releaser.join();
  EXPECT_EQ(rec.seen, std::vector<std::string>{"/a"});
  // /b has moved up to file0 with a count of 1, the same form from which a later run picks up its
  // leftovers.
  EXPECT_EQ(GetInt(file, "bgalc", "count", -1), 1);
  EXPECT_EQ(GetString(file, "bgalc", "file0", ""), "/b");
}

TEST(AlcQueueTest, ABurstIsProcessedInParallelAndEveryFileReplacedOnceInQueueOrder) {
  TempFolder dir;
  const std::string file = dir / "bgalc.dat";
  constexpr int kFiles = 64;
  constexpr int kWorkers = 4;
  std::mutex m;
  std::vector<std::string> committed;
  std::map<std::string, int> processed;
  std::atomic<int> running{0}, mostAtOnce{0};
  AlcQueue::StagedProcessor fn = [&](const std::string& path, const LThread&) -> AlcQueue::Commit {
    const int now = ++running;
    // Raises the maximum without a lock. A failed exchange loads the current value into seen: with
    // now 3 and seen 2, another worker storing 4 first makes seen 4, and the loop ends without
    // lowering it.
    for (int seen = mostAtOnce.load(); now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
    }
    {
      std::lock_guard<std::mutex> lk(m);
      ++processed[path];
    }
    // Later files finish sooner, so they wait for their turn to replace.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (kFiles - std::stoi(path.substr(2)) % 7)));
    // Counted down before the commit is handed back, so running covers the parallel part only, not
    // the wait for a turn.
    --running;
    // path is copied, because the commit runs after the processor has returned and its argument
    // may be gone.
    return [&, path] {
      std::lock_guard<std::mutex> lk(m);
      committed.push_back(path);
    };
  };
  AlcQueue q(file, fn, kWorkers);
  // As calls end together: queued from several threads while the workers run.
  std::vector<std::thread> callers;
  // Held across both Queue and push_back, so queued lists the paths in exactly the order the queue
  // received them; without it two callers could queue in one order and note the other.
  std::mutex order;
  std::vector<std::string> queued;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < kFiles / 4; ++i) {
        std::lock_guard<std::mutex> lk(order);
        // Numbers start at t * 100, so the threads' paths never clash. They also set the sleep
        // above: /m105 has 105 % 7 = 0 and sleeps 200 * 64 = 12800 microseconds, /m106 sleeps
        // 12600.
        const std::string path = "/m" + std::to_string(t * 100 + i);
        q.Queue(path);
        queued.push_back(path);
      }
    });
  for (auto& c : callers) c.join();
  ASSERT_TRUE(WaitIdle(q));
  // Comparing whole vectors catches a lost, doubled or misplaced commit alike.
  EXPECT_EQ(committed, queued);
  EXPECT_EQ(processed.size(), static_cast<std::size_t>(kFiles));
  for (const auto& [path, times] : processed) EXPECT_EQ(times, 1) << path;
  // More than one at once shows real overlap; the next check keeps it within the worker limit.
  EXPECT_GT(mostAtOnce.load(), 1);
  EXPECT_LE(mostAtOnce.load(), kWorkers);
  EXPECT_EQ(GetInt(file, "bgalc", "count", -1), 0);
  EXPECT_EQ(QueueKeys(file), std::vector<std::string>{"count"});
}

// ---- The real processing. ----

class AlcProcessingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Copied into a string at once, since the setenv below may invalidate what getenv returned.
    oldTmp_ = old ? old : "";
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", oldTmp_.c_str(), 1);
  }
  // A quiet 440 Hz tone with pauses, as a WAV file.
  static void WriteTone(const std::string& path, int rate, int channels, double seconds, double amplitude) {
    SinkRef sink = OpenWavWriter(path, rate, 0, 16, channels);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(sink && sink->IsValid());
    const int frames = static_cast<int>(rate * seconds);
    std::vector<std::int32_t> s(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
      // Sound and silence alternate every quarter second: at 8000 Hz frames 0 to 1999 carry the
      // tone and 2000 to 3999 are zero.
      const bool on = (i / (rate / 4)) % 2 == 0;
      const auto v = static_cast<std::int32_t>(on ? amplitude * std::sin(2 * M_PI * 440.0 * i / rate) : 0);
      // Samples are interleaved, so frame i of a stereo file fills s[2 * i] and s[2 * i + 1] with
      // the same value.
      for (int c = 0; c < channels; ++c) s[static_cast<std::size_t>(i) * channels + c] = v;
    }
    sink->Write(s.data(), frames);
  }
  static double PeakOf(const std::string& path) {
    SourceRef src = OpenAudioReader(path);
    // -1 sets a file that cannot be opened apart from a silent one, whose peak is 0.
    if (!src) return -1;
    std::vector<std::int32_t> buf(static_cast<std::size_t>(src->GetLength()) * src->channels);
    src->Read(buf.data(), static_cast<std::int32_t>(src->GetLength()));
    double peak = 0;
    for (auto v : buf) peak = std::max(peak, std::fabs(static_cast<double>(v)));
    return peak;
  }
  int TempCount() const { return static_cast<int>(fs::FindFiles(tmp_.path() + "*").size()); }

  TempFolder dir_, tmp_;
  std::string oldTmp_;
};

TEST_F(AlcProcessingTest, QuietMessageIsLevelledInPlaceAndKeepsItsFormatAndLength) {
  const std::string wav = dir_ / "Sales ICM000001.wav";
  WriteTone(wav, 8000, 1, 3.0, 0x7FFF0 * 0.02);
  const double before = PeakOf(wav);
  // With no processor passed in, the queue runs its own level processing.
  AlcQueue q(dir_ / "bgalc.dat");
  q.Queue(wav);
  ASSERT_TRUE(WaitIdle(q));
  SourceRef out = OpenAudioReader(wav);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->sampleRate, 8000);
  EXPECT_EQ(out->channels, 1);
  // 3 s at 8000 Hz is 24000 frames, and the match must be exact because the rate does not change.
  EXPECT_EQ(out->GetLength(), 24000);
  EXPECT_GT(PeakOf(wav), before * 4);
  EXPECT_EQ(TempCount(), 0);
}

TEST_F(AlcProcessingTest, EditorRecordingAtAnotherRateBecomesEightKilohertzMonoOfTheSameDuration) {
  const std::string wav = dir_ / "greeting.wav";
  WriteTone(wav, 44100, 2, 2.0, 0x7FFF0 * 0.05);
  AlcQueue q(dir_ / "bgalc.dat");
  q.Queue(wav);
  ASSERT_TRUE(WaitIdle(q));
  SourceRef out = OpenAudioReader(wav);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->sampleRate, 8000);
  EXPECT_EQ(out->channels, 1);
  // 2 s at 8000 Hz is 16000 frames; the 40 frames of tolerance, 5 ms, allow for rounding at the
  // ends of the rate conversion.
  EXPECT_NEAR(static_cast<double>(out->GetLength()), 16000.0, 40.0);
}

TEST_F(AlcProcessingTest, FilesThatCannotBeOpenedAreDroppedAndLeftUntouched) {
  const std::string junk = dir_ / "junk.wav";
  test::WriteBytes(junk, "not a wave file at all");
  const std::string good = dir_ / "good.wav";
  WriteTone(good, 8000, 1, 1.0, 0x7FFF0 * 0.02);
  const std::string file = dir_ / "bgalc.dat";
  AlcQueue q(file);
  // The two failing files go in ahead of the good one, so the final count of 0 requires the thread
  // to get past both.
  q.Queue(dir_ / "missing.wav");
  q.Queue(junk);
  q.Queue(good);
  ASSERT_TRUE(WaitIdle(q));
  EXPECT_EQ(test::ReadBytes(junk), "not a wave file at all");
  // A failed open must not create the file either.
  EXPECT_FALSE(fs::Exists(dir_ / "missing.wav"));
  EXPECT_EQ(GetInt(file, "bgalc", "count", -1), 0);
  EXPECT_EQ(TempCount(), 0);
}

}  // namespace
}  // namespace tav
