// Computes the outline of the audio shown in a waveform view on a thread of the
// lowest priority: for each pixel column the peak of its frames, 255 at half of the
// 16-bit full scale. A small move of the wanted range (two seconds that follow the
// play position) shifts what is shown and measures only the uncovered columns, each
// painted as soon as its value is ready.
//
// The thread reads a source of its own (never the player's) and writes the view only
// under the view's lock; the wanted range is handed over under the builder's lock.
// StopBuilding joins the thread before the source and the buffer go: a thread that
// still used them would read freed memory. Start, stop and request on the GUI thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/stream/AudioStream.h"
#include "platform/thread/LThread.h"
#include "ui/controls/WaveView.h"

namespace tav {

class WaveOutlineBuilder final : private LThread {
 public:
  static constexpr std::int32_t kReadFrames = 8192;

  WaveOutlineBuilder() = default;
  ~WaveOutlineBuilder() override;

  void StartBuilding(WaveView* view, SourceRef source);
  void StopBuilding();
  void RequestRange(std::int64_t startFrame, std::int64_t spanFrames);
  bool IsBuilding() const { return view_ != nullptr; }

  // Columns measured since the start (the benchmark's figure).
  std::int64_t ColumnsComputed() const { return columns_.load(std::memory_order_relaxed); }
  // True once the wanted range is drawn (tests and the benchmark).
  bool IsIdle() const;

 private:
  struct Range {
    std::int64_t start = -1;
    std::int64_t span = -1;
    bool operator==(const Range&) const = default;
  };
  void Run() override;

  WaveView* view_ = nullptr;
  SourceRef source_;
  std::vector<std::int32_t> buffer_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool wakeSet_ = false;
  Range wanted_;
  Range drawn_;
  std::atomic<std::int64_t> columns_{0};
};

}  // namespace tav
