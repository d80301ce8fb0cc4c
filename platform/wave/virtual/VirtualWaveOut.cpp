/*
 * Plays queued buffers against the loop's clock and stores what was heard on the card. Operations
 * change queue_ under mutex_ and then ask for a sync, which arms the timer; OnTimer catches up and
 * arms it again. The card's mutex is taken inside mutex_, and the done event is set after mutex_
 * is released, so a woken thread can call Write at once.
 */
#include "platform/wave/virtual/VirtualWaveOut.h"

#include <algorithm>

namespace tav {

// The base is built before card_, so it can still read card->name, but its callback may run only
// once card_ exists.
VirtualWaveOut::VirtualWaveOut(std::shared_ptr<VirtualWaveCard> card, const WaveFormat& format,
                               Loop& loop)
    : PacedWaveOut(card->name, format, loop, [this](WaveBuffer&) { Log("done"); }),
      card_(std::move(card)), event_(loop) {
  std::lock_guard lock(card_->mutex);
  ++card_->opens;
  card_->lastFormat = format;
  card_->log.push_back("@" + std::to_string(loop_.TickMs()) + " open " +
                       std::to_string(format.sampleRate) + "/" + std::to_string(format.channels));
}

VirtualWaveOut::~VirtualWaveOut() {
  Reset();
  // Stopped after Reset, whose sync request can still concern the timer.
  timer_.Stop();
  Log("close");
}

void VirtualWaveOut::Log(const std::string& what) {
  // The tick is read from the feeding thread only while the loop thread waits for it.
  std::lock_guard lock(card_->mutex);
  card_->log.push_back("@" + std::to_string(loop_.TickMs()) + " " + what);
}

bool VirtualWaveOut::Write(WaveBuffer& buffer) {
  std::unique_lock lock(mutex_);
  if (!TakeForQueue(buffer)) return false;
  queue_.Push(buffer);
  {
    std::lock_guard cl(card_->mutex);
    ++card_->writes;
  }
  Log("write " + std::to_string(buffer.bytes));
  RequestSync(lock);
  return true;
}

void VirtualWaveOut::Pause() {
  bool done = false;
  {
    std::unique_lock lock(mutex_);
    // Catching up comes first, so that the time before the pause counts as played.
    done = CatchUpLocked();
    queue_.SetPaused(true);
    Log("pause");
    RequestSync(lock);
  }
  if (done) event_.Set();
}

void VirtualWaveOut::Restart() {
  std::unique_lock lock(mutex_);
  queue_.SetPaused(false);
  Log("restart");
  RequestSync(lock);
}

void VirtualWaveOut::Reset() {
  bool any = false;
  {
    std::unique_lock lock(mutex_);
    any = CatchUpLocked();  // what was heard of the playing buffer stays heard
    // Clear stands on the left so that it runs even when the catch-up already finished a buffer.
    any = queue_.Clear() || any;
    queue_.SetPaused(false);
    Log("reset");
    RequestSync(lock);
  }
  if (any) event_.Set();
}

void VirtualWaveOut::BreakLoop() {
  std::lock_guard lock(mutex_);
  queue_.BreakLoop();
  Log("breakloop");
}

// Call with mutex_ held. The samples are collected first, so the card's lock is held just for the
// append.
bool VirtualWaveOut::CatchUpLocked() {
  bool done = false;
  std::vector<std::int16_t> heard;
  queue_.CatchUp(loop_.TickMs(), done, &heard);
  if (!heard.empty()) {
    std::lock_guard cl(card_->mutex);
    card_->played.insert(card_->played.end(), heard.begin(), heard.end());
  }
  return done;
}

void VirtualWaveOut::OnTimer() {
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    done = CatchUpLocked();
    // Already on the loop thread, so the timer is armed directly, after the catch-up has moved the
    // queue on.
    SyncLocked();
  }
  if (done) event_.Set();
}

}  // namespace tav
