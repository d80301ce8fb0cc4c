// Writers that die at any moment, and writers that race each other, lose nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile/IniDocument.h"
#include "platform/profile/Profile.h"
#include "support/profile/ProfileTestSupport.h"

namespace tav::profile {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// The single-key writer takes the keys in turn, so a child needs eight writes to reach them all.
constexpr int kKeys = 8;

// The text before [crash] uses bare LF and the text after it CR LF, so a writer that evened out
// line ends would fail the byte comparison.
const std::string kHead = "; written by hand\n[before]\nkeep=this\n\n";
const std::string kTail = "[after]\r\n;comment\r\nalso=kept\r\n";

// The whole file as it must look with these values in [crash].
std::string Expected(const std::vector<std::string>& values) {
  // The keys stand in the order k0 to k7, which holds because replacing a value leaves its line in
  // place.
  std::string text = kHead + "[crash]\r\n";
  for (int i = 0; i < kKeys; ++i) text += "k" + std::to_string(i) + "=" + values[i] + "\r\n";
  return text + kTail;
}

int WaitFor(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait with EINTR; the child is not reaped yet then, so the call is
  // repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Each round forks a writer, waits for its first finished write, kills it up to 8 ms later and
// inspects the file. The values found are carried into the next round, so a key may hold either
// what the last round left or something this round's child wrote.
TEST(ProfileCrashTest, KilledWriterLeavesOldOrNewValueOfEveryKey) {
  TempDir dir;
  const std::string path = dir.File("crash.ini");
  // Rounds count from 1, so no child ever writes a value that starts with 0.
  std::vector<std::string> values(kKeys, "0.0");
  WriteBytes(path, Expected(values));

  // The fixed seed repeats the same delays in every run, though scheduling still decides where a
  // kill lands.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delayUs(0, 8000);
  int roundsWithNewValues = 0;
  for (int round = 1; round <= 100; ++round) {
    // The child says when its first write is done, so that the kill lands inside its
    // write loop however slowly a loaded machine schedules it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Keeps rewriting the keys, each with a value that names this round.
      for (long n = 1;; ++n) {
        // In round 3 the writes n=5 and n=13 both go to k5, as 3.5 and 3.13, so a value tells
        // which round and write it came from.
        WriteString(path, "crash", "k" + std::to_string(n % kKeys),
                    std::to_string(round) + "." + std::to_string(n));
        if (n == 1) {
          [[maybe_unused]] auto w = ::write(ready[1], "x", 1);
          ::close(ready[1]);
        }
      }
    }
    ::close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    // A time-out gives 0 and fails the round, so a child that never finishes a write cannot hang
    // the test.
    ASSERT_EQ(::poll(&pfd, 1, 30000), 1) << "round " << round;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child, SIGKILL);
    const int status = WaitFor(child);
    // The child's loop has no end, so anything but death by signal means it broke off by itself.
    ASSERT_TRUE(WIFSIGNALED(status));

    // Parses the bytes on disk directly, so that no cache in this process comes between the test
    // and what the killed child left.
    const IniDocument doc = IniDocument::Parse(ReadBytes(path));
    bool changed = false;
    for (int i = 0; i < kKeys; ++i) {
      const auto value = doc.Find("crash", "k" + std::to_string(i));
      ASSERT_TRUE(value.has_value()) << "round " << round << " key " << i;
      const std::string now(*value);
      if (now != values[i]) {
        // A search limited to position 0 is a starts-with test. The dot matters: without it round
        // 1 would accept 12.3.
        ASSERT_EQ(now.rfind(std::to_string(round) + ".", 0), 0u)
            << "round " << round << " key " << i << " holds " << now;
        // The value becomes the old one for the next round, and the whole-file comparison below
        // needs it too.
        values[i] = now;
        changed = true;
      }
    }
    // Not a byte outside the written values moved.
    ASSERT_EQ(ReadBytes(path), Expected(values)) << "round " << round;
    roundsWithNewValues += changed;
  }
  // Every child got through a write before it was killed.
  EXPECT_EQ(roundsWithNewValues, 100);

  // At most the one temporary name of this file is left over, and the next write
  // clears it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The INI file is one entry, which leaves room for a single leftover.
  EXPECT_LE(entries, 2);
  ASSERT_TRUE(WriteString(path, "crash", "k0", "done"));
  // The temporary name is built from the file's own name, so killed writers reuse one name instead
  // of piling up files.
  EXPECT_FALSE(std::filesystem::exists(dir.File(".crash.ini.tavtmp")));
}

TEST(ProfileCrashTest, KilledBatchWriterLeavesAllOldOrAllNewValues) {
  TempDir dir;
  const std::string path = dir.File("batch.ini");
  std::vector<std::string> values(kKeys, "0.0");
  WriteBytes(path, Expected(values));

  std::mt19937 random(54321);
  std::uniform_int_distribution<int> delayUs(0, 8000);
  // What all keys held after the previous round; a different value now counts the round as one
  // with new values.
  std::string last = "0.0";
  int roundsWithNewValues = 0;
  for (int round = 1; round <= 60; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Every batch gives all keys one new value, so a torn batch shows as a mix.
      for (long n = 1;; ++n) {
        Batch batch;
        for (int i = 0; i < kKeys; ++i)
          batch.Set("crash", "k" + std::to_string(i), std::to_string(round) + "." + std::to_string(n));
        Apply(path, batch);
        if (n == 1) {
          [[maybe_unused]] auto w = ::write(ready[1], "x", 1);
          ::close(ready[1]);
        }
      }
    }
    ::close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 30000), 1) << "round " << round;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(WaitFor(child)));

    const IniDocument doc = IniDocument::Parse(ReadBytes(path));
    const auto first = doc.Find("crash", "k0");
    ASSERT_TRUE(first.has_value());
    const std::string now(*first);
    // Unlike in the single-key test, a value from an earlier round is not accepted: the child
    // reports ready only after a batch that set every key.
    ASSERT_EQ(now.rfind(std::to_string(round) + ".", 0), 0u) << "round " << round << " holds " << now;
    // Takes k0's value for all eight keys, so a single key that differs fails the byte comparison
    // that follows.
    std::fill(values.begin(), values.end(), now);
    ASSERT_EQ(ReadBytes(path), Expected(values)) << "round " << round;
    roundsWithNewValues += now != last;
    last = now;
  }
  EXPECT_EQ(roundsWithNewValues, 60);
}

// The same for batches the background thread writes: a kill at any point leaves one
// whole batch's values.
TEST(ProfileCrashTest, KilledDeferredWriterLeavesAllOldOrAllNewValues) {
  TempDir dir;
  const std::string path = dir.File("deferred.ini");
  std::vector<std::string> values(kKeys, "0.0");
  WriteBytes(path, Expected(values));

  std::mt19937 random(4242);
  std::uniform_int_distribution<int> delayUs(0, 8000);
  for (int round = 1; round <= 40; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (long n = 1;; ++n) {
        Batch batch;
        for (int i = 0; i < kKeys; ++i)
          batch.Set("crash", "k" + std::to_string(i), std::to_string(round) + "." + std::to_string(n));
        ApplyDeferred(path, std::move(batch));
        if (n % 4 == 0) WaitForDeferred();  // the queue stays short
        // Batch 4 is the first one followed by WaitForDeferred. Reporting ready earlier could let
        // the kill come while the file still holds the previous round's values, and the check on
        // the round would fail.
        if (n == 4) {
          [[maybe_unused]] auto w = ::write(ready[1], "x", 1);
          ::close(ready[1]);
        }
      }
    }
    ::close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 30000), 1) << "round " << round;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(WaitFor(child)));

    const auto now = IniDocument::Parse(ReadBytes(path)).Find("crash", "k0");
    ASSERT_TRUE(now.has_value());
    ASSERT_EQ(now->rfind(std::to_string(round) + ".", 0), 0u) << "round " << round << " holds " << *now;
    std::fill(values.begin(), values.end(), std::string(*now));
    ASSERT_EQ(ReadBytes(path), Expected(values)) << "round " << round;
  }
}

// Reads and writes of this process see a deferred batch at once; a deferred batch
// never makes a file that is gone; a child forked meanwhile writes its own.
TEST(ProfileCrashTest, DeferredBatchesAreSeenInOrderAndCreateNothing) {
  TempDir dir;
  const std::string path = dir.File("seen.ini");
  WriteBytes(path, "[s]\nn=0\n");
  for (int n = 1; n <= 50; ++n) {
    Batch batch;
    // Reads the number the previous batch set and adds one. A read that missed a queued batch
    // would repeat a number, and the count would end below 50.
    batch.Set("s", "n", std::to_string(std::stoi(GetString(path, "s", "n", "")) + 1));
    ApplyDeferred(path, std::move(batch));
  }
  EXPECT_EQ(GetString(path, "s", "n", ""), "50");
  Batch last;
  last.Set("s", "last", "yes");
  ApplyDeferred(path, std::move(last));
  // A direct write behind a queued batch must not lose that batch's edit, which the next line
  // checks.
  ASSERT_TRUE(WriteString(path, "s", "after", "1"));
  EXPECT_EQ(GetString(path, "s", "last", ""), "yes");

  const std::string gone = dir.File("gone.ini");
  Batch onGone;
  onGone.Set("s", "k", "v");
  ApplyDeferred(gone, std::move(onGone));
  // Without this wait a missing file could simply mean that the batch had not run yet.
  WaitForDeferred();
  EXPECT_FALSE(std::filesystem::exists(gone));

  Batch pending;
  pending.Set("s", "parent", "1");
  ApplyDeferred(path, std::move(pending));
  // The parent's batch may still be queued here. A fork copies only the calling thread, so the
  // child cannot rely on the parent's background thread to write its own batch. It must find both
  // keys in the file, its own and the parent's.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Batch own;
    own.Set("s", "child", "1");
    ApplyDeferred(path, std::move(own));
    WaitForDeferred();
    ::_exit(GetString(path, "s", "child", "") == "1" && GetString(path, "s", "parent", "") == "1" ? 0 : 1);
  }
  const int status = WaitFor(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Makes the next read go to the file, where the child's key was written.
  FlushAll();
  EXPECT_EQ(GetString(path, "s", "child", ""), "1");
}

TEST(ProfileCrashTest, ConcurrentProcessesLoseNoKey) {
  TempDir dir;
  const std::string path = dir.File("shared.ini");
  constexpr int kProcesses = 3;
  constexpr int kPerProcess = 60;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The flag stands last in the && below, so a failed write is remembered but the remaining
      // writes still run.
      bool ok = true;
      // The first write of each creates the file or races the others to it.
      for (int i = 0; i < kPerProcess; ++i)
        ok = WriteString(path, i % 2 ? "odd" : "even",
                         "p" + std::to_string(p) + "k" + std::to_string(i), std::to_string(i)) &&
             ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    const int status = WaitFor(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  FlushAll();
  // The default "lost" marks a missing key. A second [odd] or [even] made in the race would show
  // up here too, since a lookup stops at the first section of a name.
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kPerProcess; ++i)
      EXPECT_EQ(GetString(path, i % 2 ? "odd" : "even",
                          "p" + std::to_string(p) + "k" + std::to_string(i), "lost"),
                std::to_string(i));
  EXPECT_EQ(SectionNames(path).size(), 2u);
}

TEST(ProfileCrashTest, ConcurrentThreadsLoseNoKeyAndReadersNeverSeeATornFile) {
  TempDir dir;
  const std::string path = dir.File("threads.ini");
  // Written before any thread starts, so a reader that does not find it has seen an incomplete
  // file.
  ASSERT_TRUE(WriteString(path, "s", "fixed", "always"));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::atomic<bool> torn{false};
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing) {
      // Drops the cached copy on each pass, so the read meets the file in whatever state the
      // writers have put it.
      FlushFile(path);
      if (GetString(path, "s", "fixed", "") != "always") torn = true;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        WriteString(path, "s", "t" + std::to_string(t) + "k" + std::to_string(i), "v");
    });
  for (auto& w : writers) w.join();
  // Cleared only after the writers are joined, so the reader runs beside them all the way; joining
  // the reader first would wait forever.
  writing = false;
  reader.join();
  EXPECT_FALSE(torn);
  // The fixed key plus 4 times 50 makes 201; a write that overwrote another thread's edit would
  // leave fewer.
  EXPECT_EQ(KeyNames(path, "s").size(), 1u + kThreads * kPerThread);
}

}  // namespace
}  // namespace tav::profile
