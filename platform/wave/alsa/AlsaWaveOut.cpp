/*
 * Plays queued buffers on a thread that runs from Open to the destructor. Run writes the front
 * buffer piece by piece with the mutex released, and between pieces looks at paused_, quit_ and
 * resets_, which the control methods change. The front buffer stays in queue_ until its last pass
 * ends; then it is given back and event_ is set.
 */
#include "platform/wave/alsa/AlsaWaveOut.h"

#include <algorithm>

namespace tav {

AlsaWaveOut::AlsaWaveOut(std::string name, const WaveFormat& format) : WaveOut(std::move(name), format) {}

bool AlsaWaveOut::Open(const std::string& address, bool mapFormat, std::string& error) {
  if (!pcm_.Open(address, Name(), SND_PCM_STREAM_PLAYBACK, Format(), mapFormat, error)) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

AlsaWaveOut::~AlsaWaveOut() {
  Reset();
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Let what was written play out, as closing a sound card does.
  if (pcm_.get()) snd_pcm_drain(pcm_.get());
}

bool AlsaWaveOut::Write(WaveBuffer& buffer) {
  {
    std::lock_guard lock(mutex_);
    if (!TakeForQueue(buffer)) return false;
    queue_.push_back(&buffer);
  }
  changed_.notify_all();
  return true;
}

void AlsaWaveOut::Pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void AlsaWaveOut::Restart() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

void AlsaWaveOut::Reset() {
  bool any;
  {
    std::unique_lock lock(mutex_);
    // A count rather than a flag: Run compares it with the value it took at the start of the pass,
    // so it notices a reset even if new buffers were queued since.
    ++resets_;
    changed_.wait(lock, [&] { return !writing_; });
    if (pcm_.get()) {
      snd_pcm_drop(pcm_.get());
      snd_pcm_prepare(pcm_.get());
    }
    any = !queue_.empty();
    for (WaveBuffer* b : queue_) GiveBack(*b);
    queue_.clear();
    inLoop_ = false;
    paused_ = false;
  }
  if (any) event_.Set();
}

void AlsaWaveOut::BreakLoop() {
  std::lock_guard lock(mutex_);
  // The value 1 makes the current pass the last, as Run repeats only while loopsLeft_ is above 1.
  if (inLoop_) loopsLeft_ = 1;
}

std::string AlsaWaveOut::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

void AlsaWaveOut::Run() {
  const int align = Format().BlockAlign();
  const snd_pcm_uframes_t chunk = static_cast<snd_pcm_uframes_t>(std::max(1, Format().sampleRate / 50));
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return quit_ || (!paused_ && !queue_.empty()); });
    if (quit_) return;
    WaveBuffer* b = queue_.front();
    const std::uint32_t f = b->flags.load();
    // The test of inLoop_ keeps the count from being loaded again on each pass or after a pause.
    if (!inLoop_ && (f & kWaveBeginLoop) && (f & kWaveEndLoop)) {
      inLoop_ = true;
      loopsLeft_ = std::max<std::uint32_t>(1, b->loops);
    }
    const std::uint64_t generation = resets_;
    const snd_pcm_uframes_t frames = b->bytes / align;
    snd_pcm_uframes_t done = headDone_;
    bool cut = false;
    while (done < frames) {
      if (quit_ || paused_ || resets_ != generation) {
        cut = true;
        break;
      }
      const snd_pcm_uframes_t n = std::min(chunk, frames - done);
      writing_ = true;
      lock.unlock();
      snd_pcm_sframes_t rc = snd_pcm_writei(pcm_.get(), b->data + done * Format().channels, n);
      // A recovered underrun gives 0, so done does not move and the same piece is written again.
      if (rc < 0) rc = snd_pcm_recover(pcm_.get(), static_cast<int>(rc), 1);
      lock.lock();
      writing_ = false;
      changed_.notify_all();
      if (rc < 0) {
        lastError_ = Name() + ": " + snd_strerror(static_cast<int>(rc));
        // Leaves without cut, so the failed buffer is treated as finished and its owner does not
        // wait for it forever.
        break;
      }
      done += static_cast<snd_pcm_uframes_t>(rc);
    }
    if (cut && resets_ != generation) {  // Reset handed it back
      headDone_ = 0;
      continue;
    }
    if (cut) {  // paused: go on from here on Restart
      headDone_ = done;
      continue;
    }
    headDone_ = 0;
    // With loops at 3 the count goes 3, 2, 1 over three passes, and the buffer is handed back
    // after the third.
    if (inLoop_ && loopsLeft_ > 1) {
      --loopsLeft_;
      continue;
    }
    inLoop_ = false;
    queue_.pop_front();
    GiveBack(*b);
    // The event is set with the mutex free, so an owner that answers with Write is not held up.
    lock.unlock();
    event_.Set();
    lock.lock();
  }
}

}  // namespace tav
