#include "platform/wave/linemedia/LineMediaDevices.h"

#include <algorithm>
#include <cstring>

#include "platform/wave/LockstepWaveEvent.h"
#include "platform/wave/RealWaveEvent.h"

namespace tav::linemedia {

namespace {
bool UseLockstep(const Shared& s) {
  if (s.options.lockstep >= 0) return s.options.lockstep != 0;
  return s.Clocked();
}
}  // namespace

// ---- Output ----------------------------------------------------------------------

LineMediaOut::LineMediaOut(std::shared_ptr<Shared> shared, Loop& loop)
    : WaveOut(shared->options.name, shared->options.format), shared_(std::move(shared)),
      loop_(loop), timer_(loop, [this] { OnTimer(); }) {
  if (UseLockstep(*shared_)) {
    event_ = std::make_unique<LockstepWaveEvent>(loop);
  } else {
    event_ = std::make_unique<RealWaveEvent>();
  }
}

LineMediaOut::~LineMediaOut() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->out == this) shared_->out = nullptr;
  }
  alive_.reset();
  Reset();
  timer_.Stop();
}

std::string LineMediaOut::LastError() const { return {}; }

std::int64_t LineMediaOut::ConsumeLocked(std::int16_t* dst, std::int64_t frames, bool& done,
                                         std::vector<std::int16_t>* heard) {
  const int ch = Format().channels;
  std::int64_t taken = 0;
  while (!paused_ && cursor_ < queue_.size()) {
    WaveBuffer& b = *queue_[cursor_];
    const std::int64_t total = FramesOf(b);
    // An empty buffer is done the moment it is reached, even when no time passes.
    if (taken >= frames && total - headPlayed_ > 0) break;
    const std::int64_t n = std::min(total - headPlayed_, frames - taken);
    if (n > 0) {
      const std::int16_t* from = b.data + headPlayed_ * ch;
      if (dst) std::memcpy(dst + taken * ch, from, static_cast<std::size_t>(n * ch) * sizeof(std::int16_t));
      if (heard) heard->insert(heard->end(), from, from + n * ch);
      headPlayed_ += n;
      taken += n;
      if (loopStart_ >= 0) loopFrames_ += n;
    }
    if (headPlayed_ < total) break;
    // The buffer at the cursor has been heard to its end.
    headPlayed_ = 0;
    const std::uint32_t f = b.flags.load(std::memory_order_acquire);
    if (loopStart_ < 0 && (f & kWaveBeginLoop)) {
      loopStart_ = static_cast<int>(cursor_);
      loopsLeft_ = std::max<std::uint32_t>(1, b.loops);
      loopFrames_ = total;
    }
    if (loopStart_ >= 0 && (f & kWaveEndLoop)) {
      // An empty loop would repeat for ever without taking time: end it.
      if (loopsLeft_ > 1 && loopFrames_ > 0) {
        --loopsLeft_;
        loopFrames_ = 0;
        cursor_ = static_cast<std::size_t>(loopStart_);
      } else {
        for (std::size_t i = 0; i <= cursor_; ++i) GiveBack(*queue_[i]);
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(cursor_) + 1);
        cursor_ = 0;
        loopStart_ = -1;
        done = true;
      }
    } else if (loopStart_ >= 0) {
      ++cursor_;
    } else {
      GiveBack(b);
      queue_.pop_front();
      done = true;
    }
  }
  return taken;
}

std::int32_t LineMediaOut::Pull(std::int16_t* out, std::int32_t frames) {
  const int ch = Format().channels;
  bool done = false;
  std::int64_t got = 0;
  {
    std::lock_guard lock(mutex_);
    if (!dead_) got = ConsumeLocked(out, frames, done, nullptr);
  }
  std::fill(out + got * ch, out + static_cast<std::int64_t>(frames) * ch, 0);
  if (done) event_->Set();
  return static_cast<std::int32_t>(got);
}

// Every queued buffer comes back done and the device stops; what was heard of the
// playing buffer stays heard. True when a buffer was handed back.
bool LineMediaOut::EmptyQueueLocked() {
  bool done = false;
  CatchUpLocked(done);
  for (WaveBuffer* b : queue_) GiveBack(*b);
  const bool any = !queue_.empty() || done;
  queue_.clear();
  cursor_ = 0;
  loopStart_ = -1;
  headPlayed_ = 0;
  running_ = false;
  return any;
}

void LineMediaOut::Detach() {
  bool any = false;
  {
    std::unique_lock lock(mutex_);
    any = EmptyQueueLocked();
    dead_ = true;
    RequestSync(lock);
  }
  AfterOp(any);
}

void LineMediaOut::CatchUpLocked(bool& done) {
  if (!running_) return;
  const std::int64_t due = std::max<std::int64_t>(
      0, (loop_.TickMs() - baseTick_) * Format().sampleRate / 1000 - consumedSinceBase_);
  {
    std::vector<std::int16_t> heard;
    const std::int64_t pos = basePos_ + consumedSinceBase_;
    const std::int64_t taken = ConsumeLocked(nullptr, due, done, shared_->options.played ? &heard : nullptr);
    consumedSinceBase_ += taken;
    if (!heard.empty()) pendingPlayed_.emplace_back(pos, std::move(heard));
  }
  if (paused_ || cursor_ >= queue_.size()) running_ = false;
}

void LineMediaOut::SyncLocked() {
  if (!shared_->Clocked() || dead_ || paused_ || cursor_ >= queue_.size()) {
    running_ = false;
    timer_.Stop();
    return;
  }
  const std::int64_t now = loop_.TickMs();
  const std::int64_t rate = Format().sampleRate;
  if (!running_) {
    running_ = true;
    baseTick_ = now;
    basePos_ = shared_->PositionAt(now);
    consumedSinceBase_ = 0;
  }
  const std::int64_t end = consumedSinceBase_ + FramesOf(*queue_[cursor_]) - headPlayed_;
  // Rounded up, so a buffer is never done before its last frame was heard; counted
  // from the base, which moves only on pauses and gaps, so rounding never adds up.
  timer_.Start(baseTick_ + (end * 1000 + rate - 1) / rate - now);
}

void LineMediaOut::RequestSync(std::unique_lock<std::mutex>& lock) {
  if (!shared_->Clocked()) return;
  if (loop_.IsLoopThread()) {
    SyncLocked();
    return;
  }
  if (syncPosted_) return;
  syncPosted_ = true;
  lock.unlock();
  loop_.Post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.lock()) return;
    {
      std::lock_guard l(mutex_);
      syncPosted_ = false;
      SyncLocked();
    }
    FlushPlayed();
  });
  lock.lock();
}

void LineMediaOut::FlushPlayed() {
  std::vector<std::pair<std::int64_t, std::vector<std::int16_t>>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pendingPlayed_);
  }
  if (!shared_->options.played) return;
  const int ch = Format().channels;
  for (const auto& [pos, samples] : pending) {
    shared_->options.played(pos, samples.data(), static_cast<std::int32_t>(samples.size() / ch));
  }
}

void LineMediaOut::AfterOp(bool done) {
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
      queue_.push_back(&buffer);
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
    CatchUpLocked(done);
    paused_ = true;
    running_ = false;
    RequestSync(lock);
  }
  AfterOp(done);
}

void LineMediaOut::Restart() {
  {
    std::unique_lock lock(mutex_);
    paused_ = false;
    RequestSync(lock);
  }
  AfterOp(false);
}

void LineMediaOut::Reset() {
  bool any = false;
  {
    std::unique_lock lock(mutex_);
    any = EmptyQueueLocked();
    paused_ = false;
    RequestSync(lock);
  }
  AfterOp(any);
}

void LineMediaOut::BreakLoop() {
  std::lock_guard lock(mutex_);
  if (loopStart_ >= 0) loopsLeft_ = 1;
}

// ---- Input -----------------------------------------------------------------------

LineMediaIn::LineMediaIn(std::shared_ptr<Shared> shared, WaveInDone done, Loop& loop)
    : WaveIn(shared->options.name, shared->options.format), shared_(std::move(shared)),
      loop_(loop), done_(std::move(done)), timer_(loop, [this] {
        CatchUp();
        Sync();
      }) {}

LineMediaIn::~LineMediaIn() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->in == this) shared_->in = nullptr;
  }
  alive_.reset();  // nothing on its way is delivered any more
  Reset();
  timer_.Stop();
}

bool LineMediaIn::AddBuffer(WaveBuffer& buffer) {
  if (!TakeForQueue(buffer)) return false;
  buffer.recorded = 0;
  if (queue_.empty()) CatchUp();  // what was said while no buffer waited is lost
  queue_.push_back(&buffer);
  Sync();
  return true;
}

bool LineMediaIn::Start() {
  if (!started_) {
    started_ = true;
    nextPos_ = shared_->PositionAt(loop_.TickMs());
  }
  Sync();
  return true;
}

void LineMediaIn::Stop() {
  CatchUp();
  if (started_ && !queue_.empty() && headFilled_ > 0) {
    WaveBuffer* b = queue_.front();
    queue_.pop_front();
    Deliver(*b);
  }
  started_ = false;
  Sync();
}

void LineMediaIn::Reset() {
  CatchUp();
  while (!queue_.empty()) {
    WaveBuffer* b = queue_.front();
    queue_.pop_front();
    Deliver(*b);
  }
  started_ = false;
  Sync();
}

void LineMediaIn::Detach() {
  CatchUp();
  dead_ = true;
  Sync();
}

void LineMediaIn::CatchUp() {
  if (!shared_->Clocked() || !started_ || dead_) return;
  const std::int64_t target = shared_->PositionAt(loop_.TickMs());
  const int ch = Format().channels;
  while (!queue_.empty() && (nextPos_ < target || FramesOf(*queue_.front()) == 0)) {
    WaveBuffer& b = *queue_.front();
    const std::int64_t n = std::min(FramesOf(b) - headFilled_, target - nextPos_);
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
  const std::int64_t dueTick = shared_->startTick + (duePos * 1000 + rate - 1) / rate;
  timer_.Start(dueTick - loop_.TickMs());
}

void LineMediaIn::Push(const std::int16_t* samples, std::int32_t frames) {
  if (!started_ || dead_) return;
  const int ch = Format().channels;
  std::int64_t left = frames;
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

void LineMediaIn::Deliver(WaveBuffer& b) {
  b.recorded = static_cast<std::uint32_t>(headFilled_ * Format().BlockAlign());
  headFilled_ = 0;
  GiveBack(b);
  loop_.Post([this, &b, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock() && done_) done_(b);
  });
}

}  // namespace tav::linemedia
