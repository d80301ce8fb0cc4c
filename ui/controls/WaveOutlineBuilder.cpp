/*
 * Runs a worker loop that turns the latest requested frame range into peak bytes in the shared
 * view. RequestRange overwrites wanted_ and signals wake_; Run copies it, lets the view shift its
 * outline, then reads and measures the columns that SetRange returns. drawn_ records the finished
 * range, and the loop sleeps while it equals wanted_. StartBuilding must come first, since it sets
 * the source, buffer and view that Run uses.
 */
#include "ui/controls/WaveOutlineBuilder.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "audio/stream/Samples.h"

namespace tav {

namespace {
// Half of the 16-bit full scale in internal samples: the outline's full height.
constexpr std::int32_t kFullHeightPeak = 0x3FC00;

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

// The join belongs here: the members go before the LThread base does, and Run still uses them.
WaveOutlineBuilder::~WaveOutlineBuilder() { StopBuilding(); }

void WaveOutlineBuilder::StartBuilding(WaveView* view, SourceRef source) {
  StopBuilding();
  {
    std::lock_guard guard(lock_);
    wanted_ = Range{};
    drawn_ = Range{};
    wakeSet_ = false;
  }
  const int channels = source ? std::max<int>(source->channels, 1) : 1;
  buffer_.assign(static_cast<std::size_t>(channels) * kReadFrames, 0);
  source_ = std::move(source);
  view_ = view;
  if (view_ && view_->window) view_->window->SetViewEnabled(true);
  StartThread(Priority::Lowest);
}

void WaveOutlineBuilder::StopBuilding() {
  // Joined: the thread reads source_ and buffer_ and writes the view.
  StopThread(-1);
  source_.reset();
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (view_ && view_->window) view_->window->SetViewEnabled(false);
  view_ = nullptr;
}

void WaveOutlineBuilder::RequestRange(std::int64_t startFrame, std::int64_t spanFrames) {
  std::lock_guard guard(lock_);
  wanted_ = Range{startFrame, spanFrames};
  wakeSet_ = true;
  wake_.notify_one();
}

bool WaveOutlineBuilder::IsIdle() const {
  std::lock_guard guard(lock_);
  return !wakeSet_ && wanted_ == drawn_;
}

void WaveOutlineBuilder::Run() {
  if (!source_ || !source_->IsValid() || buffer_.empty() || !view_) return;
  LAudioSource& source = *source_;
  WaveView& view = *view_;
  const int channels = std::max<int>(source.channels, 1);
  while (!StopRequested()) {
    Range range;
    {
      std::unique_lock guard(lock_);
      range = wanted_;
      wakeSet_ = false;
      // wakeSet_ was cleared under this same lock, so a request that arrives later sets it again
      // and ends the wait early.
      if (range == drawn_) {
        // The stop event is polled: it has no condition variable of its own.
        wake_.wait_for(guard, std::chrono::milliseconds(20), [this] { return wakeSet_; });
        continue;
      }
    }
    auto [first, last] = view.SetRange(Clamp32(range.start), Clamp32(range.span));
    std::int64_t seekFrame = 0;
    {
      std::lock_guard guard(view.lock);
      // SetRange has released the view's lock, so SetSize may have changed the width since; the
      // columns are limited again.
      first = std::clamp(first, 0, view.width);
      last = std::clamp(std::min(last, WaveView::kMaxColumns), 0, view.width);
      seekFrame = view.FrameOf(first);
    }
    source.Seek(seekFrame);
    for (int x = first; x < last; ++x) {
      std::int64_t end;
      {
        std::lock_guard guard(view.lock);
        end = view.FrameOf(x + 1);
      }
      std::int32_t peak = 0;
      // There is no seek per column: reading goes on from where the column before ended.
      for (std::int64_t left = end - source.GetPosition(); left > 0;) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(left, kReadFrames));
        source.Read(buffer_.data(), n);
        peak = std::max(peak, Peak(buffer_.data(), static_cast<std::size_t>(n) * channels));
        left -= n;
      }
      {
        std::lock_guard guard(view.lock);
        // 0x3FC00 >> 10 is 255, so the shifted value fits a byte up to that limit; a peak of
        // 0x20000 gives 128.
        view.outline[x] = peak > kFullHeightPeak ? 255 : static_cast<std::uint8_t>(peak >> 10);
      }
      columns_.fetch_add(1, std::memory_order_relaxed);
      if (view.window) view.window->InvalidateColumns(x, x + 1);
      if (StopRequested()) return;
    }
    std::lock_guard guard(lock_);
    // Records the copy, not wanted_: a newer request made meanwhile must still differ and start
    // another pass.
    drawn_ = range;
  }
}

}  // namespace tav
