// Plays an LAudioSource on a wave output device: a feeding thread keeps a ring of 70
// device buffers of 100 ms filled from the source, and the owner hears about it
// through LPlayerNotify on its loop thread. Supports pausing, seeking, a looping
// "scrub" snippet and a waveform overview for the player dialog.
//
// Threads: construct, use and destroy on the loop thread (the "window's" thread).
// The feeding thread touches the source, the buffers, state and pending only under
// lock_, and so does the loop thread once Play has started it. Reports reach the
// owner only from Play, Stop, Continue, LoopSnippet, Seek and the wake-up task that the
// feeding thread posts to the loop; never from the feeding thread.
//
// Waiting: the feeding thread waits on the device's WaveEvent, so the device decides
// the clock. Virtual and virtual-time line media devices run the thread in lock-step
// with the loop (LockstepWaveEvent): under a VirtualLoop, a 28-second stall or a
// whole file plays in no real time, always in the same order of events.
//
// Priorities: the thread starts at normal priority. Linux lets a thread lower its
// priority but not raise it again without CAP_SYS_NICE, so the lowest/highest switch
// is applied as nice 19 / nice 0 only when the process may lower a nice value back to
// 0 (RLIMIT_NICE of at least 20, or privilege); otherwise the thread stays at the
// process's priority throughout.
//
// Ownership: the player keeps its own handle to the source while playing and does
// not own notify.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine/LPlayerNotify.h"
#include "audio/stream/AudioStream.h"
#include "platform/loop/LifeToken.h"
#include "platform/loop/Loop.h"
#include "platform/thread/LThread.h"
#include "platform/wave/WaveOut.h"

namespace tav {

class LSoundPlayer : private LThread {
 public:
  static constexpr int kBufferCount = 70;
  static constexpr int kPrefillRestart = 42;
  static constexpr int kMaxIdleTurns = 280;
  static constexpr std::int64_t kNoAudio = -2147483648LL;

  // State flags.
  static constexpr std::uint16_t kPlaying = 1, kPaused = 2, kLoopMode = 4, kPrefill = 8,
                                 kRaisePriority = 16, kNoThrottle = 32;
  // Play flags.
  static constexpr int kPlayPaused = 1, kPlayPrefill = 2;

  // loop: where reports go; null makes every Play fail (as a missing window does).
  explicit LSoundPlayer(tav::Loop* loop = tav::Loop::Current());
  ~LSoundPlayer() override;

  bool Play(SourceRef source, int flags);
  void Stop();
  void Continue();
  void LoopSnippet();
  void Seek(std::int64_t frame);
  void Overview(std::uint8_t out[512], std::int32_t spanTime, std::int32_t startTime);

  // Set before Play.
  std::int8_t deviceId = -1;  // -1: the system default device
  LPlayerNotify* notify = nullptr;
  std::uint32_t cookie = 0;
  bool levelsEnabled = false;

  std::uint16_t State() const;
  std::int32_t BufferFrames() const { return bufferFrames_; }
  // Why the last Play failed, naming the device ("" after a success).
  const std::string& LastError() const { return lastError_; }

 private:
  struct Buffer {
    std::vector<std::int16_t> memory;
    WaveBuffer header;
    LevelRecord levels;
  };

  void Run() override;
  void PostWakeUp();
  void OnWakeUp();
  void QueueSnippetLocked(LevelRecord* reportLevels);
  void MarkAllEmptyLocked();
  void SetFeedPriority(bool highest);
  void FreeLocked();
  std::int32_t ToTime(std::int64_t frames) const;

  tav::Loop* loop_;
  LifeToken alive_;  // wake-ups check it
  mutable std::mutex lock_;
  std::unique_ptr<WaveOut> device_;
  std::int64_t position_ = 0;
  std::uint16_t state_ = 0;
  std::uint16_t pending_ = 0;
  SourceRef source_;
  LevelRecord levels_;
  std::vector<std::int32_t> readBuffer_;
  std::int32_t bufferFrames_ = 0;
  std::int32_t rate_ = 0;
  std::uint8_t channels_ = 0;
  std::array<Buffer, kBufferCount> buffers_;
  int current_ = 0;
  std::atomic<int> feedTid_{0};
  std::string lastError_;
};

}  // namespace tav
