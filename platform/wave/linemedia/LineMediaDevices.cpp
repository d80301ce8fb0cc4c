/*
 * Implements the output and input devices of a line media call on top of its Shared record. In a
 * clocked call, loop ticks are turned into frame positions: the queue is caught up to the present,
 * then the timer is set again. In a pulled call, Pull and Push move the frames instead. The output
 * does its queue work under mutex_ and leaves callbacks and the done event until that is released;
 * the input takes no lock for its queue and belongs to the loop thread.
 */
#include "platform/wave/linemedia/LineMediaDevices.h"

#include <algorithm>
#include <cstring>

#include "platform/wave/LockstepWaveEvent.h"
#include "platform/wave/RealWaveEvent.h"

namespace tav::linemedia {

namespace {
bool UseLockstep(const Shared& s) {
  // An explicit value wins over the pace: with lockstep at 0 even a clocked call gets a
  // RealWaveEvent.
  if (s.options.lockstep >= 0) return s.options.lockstep != 0;
  return s.Clocked();
}
}  // namespace

// ---- Output ----------------------------------------------------------------------

LineMediaOut::LineMediaOut(std::shared_ptr<Shared> shared, Loop& loop)
    : PacedWaveOut(shared->options.name, shared->options.format, loop), shared_(std::move(shared)) {
  if (UseLockstep(*shared_)) {
    event_ = std::make_unique<LockstepWaveEvent>(loop);
  } else {
    event_ = std::make_unique<RealWaveEvent>();
  }
}

LineMediaOut::~LineMediaOut() {
  {
    // Comes first: it waits for a PullOutput in progress and keeps later ones from reaching this
    // object.
    std::lock_guard lock(shared_->mutex);
    if (shared_->out == this) shared_->out = nullptr;
  }
  alive_.End();
  Reset();
  // Stopped last, because Reset above still requests a sync.
  timer_.Stop();
}

std::string LineMediaOut::LastError() const { return {}; }

std::int32_t LineMediaOut::Pull(std::int16_t* out, std::int32_t frames) {
  const int ch = Format().channels;
  bool done = false;
  std::int64_t got = 0;
  {
    std::lock_guard lock(mutex_);
    if (!dead_) got = queue_.Take(out, frames, done, nullptr);
  }
  // Whatever the queue could not supply becomes silence. If 160 stereo frames are asked for and
  // 100 are found, samples 200 to 319 are zeroed.
  std::fill(out + got * ch, out + static_cast<std::int64_t>(frames) * ch, 0);
  if (done) event_->Set();
  return static_cast<std::int32_t>(got);
}

// Every queued buffer comes back done and the device stops; what was heard of the
// playing buffer stays heard. True when a buffer was handed back.
bool LineMediaOut::EmptyQueueLocked() {
  bool done = false;
  CatchUpLocked(done);
  // Clear stands on the left so that it runs even when done is already true.
  return queue_.Clear() || done;
}

void LineMediaOut::Detach() {
  bool any = false;
  {
    std::unique_lock lock(mutex_);
    any = EmptyQueueLocked();
    // Set after the queue is emptied; from here on Write gives each buffer back at once and Pull
    // yields silence.
    dead_ = true;
    RequestSync(lock);
  }
  AfterOp(any);
}

void LineMediaOut::CatchUpLocked(bool& done) {
  if (!queue_.Running()) return;
  std::vector<std::int16_t> heard;
  // The position of the first frame about to be taken, so it is worked out before CatchUp moves
  // the queue on. If the base lies at 800 and 240 frames were taken since, the block is reported
  // at 1040.
  const std::int64_t pos = shared_->PositionAt(queue_.BaseTick()) + queue_.TakenSinceBase();
  queue_.CatchUp(loop_.TickMs(), done, shared_->options.played ? &heard : nullptr);
  if (!heard.empty()) pendingPlayed_.emplace_back(pos, std::move(heard));
}

void LineMediaOut::FlushPlayed() {
  std::vector<std::pair<std::int64_t, std::vector<std::int16_t>>> pending;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the mutex so that the callbacks below run without it.
    pending.swap(pendingPlayed_);
  }
  if (!shared_->options.played) return;
  const int ch = Format().channels;
  for (const auto& [pos, samples] : pending) {
    shared_->options.played(pos, samples.data(), static_cast<std::int32_t>(samples.size() / ch));
  }
}

void LineMediaOut::AfterOp(bool done) {
  // Played audio is reported on the loop thread only. After an operation on another thread the
  // blocks wait in pendingPlayed_ for a later call here on the loop. They go out before the event
  // is set.
  if (loop_.IsLoopThread()) FlushPlayed();
  if (done) event_->Set();
}

void LineMediaOut::OnTimer() {
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    CatchUpLocked(done);
    SyncLocked();
  }
  AfterOp(done);
}

bool LineMediaOut::Write(WaveBuffer& buffer) {
  bool deadDone = false;
  {
    std::unique_lock lock(mutex_);
    if (!TakeForQueue(buffer)) return false;
    if (dead_) {
      // The call is gone: the buffer is played into nothing.
      GiveBack(buffer);
      deadDone = true;
    } else {
      bool done = false;
      CatchUpLocked(done);  // keeps the clock's base when something is queued behind
      queue_.Push(buffer);
      RequestSync(lock);
      deadDone = done;
    }
  }
  AfterOp(deadDone);
  return true;
}

void LineMediaOut::Pause() {
  bool done = false;
  {
    std::unique_lock lock(mutex_);
    // Counts what was heard up to this moment before the pause takes hold.
    CatchUpLocked(done);
    queue_.SetPaused(true);
    RequestSync(lock);
  }
  AfterOp(done);
}

void LineMediaOut::Restart() {
  {
    std::unique_lock lock(mutex_);
    queue_.SetPaused(false);
    RequestSync(lock);
  }
  AfterOp(false);
}

void LineMediaOut::Reset() {
  bool any = false;
  {
    std::unique_lock lock(mutex_);
    any = EmptyQueueLocked();
    queue_.SetPaused(false);
    RequestSync(lock);
  }
  AfterOp(any);
}

void LineMediaOut::BreakLoop() {
  std::lock_guard lock(mutex_);
  queue_.BreakLoop();
}

// ---- Input -----------------------------------------------------------------------

LineMediaIn::LineMediaIn(std::shared_ptr<Shared> shared, WaveInDone done, Loop& loop)
    : PacedWaveIn(shared->options.name, shared->options.format, std::move(done), loop),
      shared_(std::move(shared)), timer_(loop, [this] {
        CatchUp();
        Sync();
      }) {}

LineMediaIn::~LineMediaIn() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->in == this) shared_->in = nullptr;
  }
  alive_.End();  // nothing on its way is delivered any more
  Reset();
  timer_.Stop();
}

bool LineMediaIn::AddBuffer(WaveBuffer& buffer) {
  if (!TakeForQueue(buffer)) return false;
  buffer.recorded = 0;
  // Has to run before push_back: with an empty queue it only moves nextPos_ to the present,
  // whereas afterwards it would fill the new buffer with the missed time.
  if (queue_.empty()) CatchUp();  // what was said while no buffer waited is lost
  queue_.push_back(&buffer);
  Sync();
  return true;
}

bool LineMediaIn::Start() {
  // A second Start must not move nextPos_, or the frames since the last catch-up would be skipped.
  if (!started_) {
    started_ = true;
    nextPos_ = shared_->PositionAt(loop_.TickMs());
  }
  Sync();
  return true;
}

void LineMediaIn::Detach() {
  // Must come before dead_ is set, since CatchUp returns at once on a dead device.
  CatchUp();
  dead_ = true;
  Sync();
}

void LineMediaIn::CatchUp() {
  if (!shared_->Clocked() || !started_ || dead_) return;
  const std::int64_t target = shared_->PositionAt(loop_.TickMs());
  const int ch = Format().channels;
  // The second condition lets a buffer without room for a frame go back although no time has
  // passed. With nextPos_ at 0, target at 1000 and buffers of 800 frames, the first is filled and
  // the second gets 200.
  while (!queue_.empty() && (nextPos_ < target || FramesOf(*queue_.front()) == 0)) {
    WaveBuffer& b = *queue_.front();
    const std::int64_t n = std::min(FramesOf(b) - headFilled_, target - nextPos_);
    // headFilled_ counts frames here, so it is multiplied by the channels to give a sample index.
    std::int16_t* at = b.data + headFilled_ * ch;
    if (shared_->options.render) {
      shared_->options.render(nextPos_, at, static_cast<std::int32_t>(n));
    } else {
      std::fill(at, at + n * ch, 0);
    }
    headFilled_ += n;
    nextPos_ += n;
    if (headFilled_ >= FramesOf(b)) {
      queue_.pop_front();
      Deliver(b);
    }
  }
  if (queue_.empty()) nextPos_ = target;
}

void LineMediaIn::Sync() {
  if (!shared_->Clocked() || !started_ || dead_ || queue_.empty()) {
    timer_.Stop();
    return;
  }
  const std::int64_t rate = Format().sampleRate;
  const std::int64_t duePos = nextPos_ + FramesOf(*queue_.front()) - headFilled_;
  // Rounded up so that the timer does not fire before the buffer's last frame is due. At 11025 Hz,
  // 1000 frames last 90.7 ms and the timer is set for tick 91; at 90 only about 992 frames have
  // gone by.
  const std::int64_t dueTick = shared_->startTick + (duePos * 1000 + rate - 1) / rate;
  timer_.Start(dueTick - loop_.TickMs());
}

void LineMediaIn::Push(const std::int16_t* samples, std::int32_t frames) {
  if (!started_ || dead_) return;
  const int ch = Format().channels;
  std::int64_t left = frames;
  // One push may span buffers: of 160 frames, 60 may complete the front one and 100 go into the
  // next. This relies on Deliver leaving headFilled_ at 0. Frames left when the queue runs empty
  // are dropped.
  while (!queue_.empty() && (left > 0 || FramesOf(*queue_.front()) == 0)) {
    WaveBuffer& b = *queue_.front();
    const std::int64_t n = std::min(FramesOf(b) - headFilled_, left);
    std::memcpy(b.data + headFilled_ * ch, samples, static_cast<std::size_t>(n * ch) * sizeof(std::int16_t));
    samples += n * ch;
    left -= n;
    headFilled_ += n;
    if (headFilled_ >= FramesOf(b)) {
      queue_.pop_front();
      Deliver(b);
    }
  }
}

}  // namespace tav::linemedia
