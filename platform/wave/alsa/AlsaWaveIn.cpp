/*
 * Records on a thread that starts in Open and ends in the destructor. Run reads into the front
 * buffer of queue_ with the mutex released, and reading_ tells Stop that such a read is under way.
 * Buffers leave through DeliverLocked, which posts the done callback to the loop.
 */
#include "platform/wave/alsa/AlsaWaveIn.h"

#include <algorithm>

namespace tav {

AlsaWaveIn::AlsaWaveIn(std::string name, const WaveFormat& format, WaveInDone done, Loop& loop)
    : WaveIn(std::move(name), format), done_(std::move(done)), loop_(loop) {}

bool AlsaWaveIn::Open(const std::string& address, bool mapFormat, std::string& error) {
  if (!pcm_.Open(address, Name(), SND_PCM_STREAM_CAPTURE, Format(), mapFormat, error)) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

AlsaWaveIn::~AlsaWaveIn() {
  // Ended before Reset, so that the callbacks Reset posts do not run on a destroyed object.
  alive_.End();
  Reset();
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool AlsaWaveIn::AddBuffer(WaveBuffer& buffer) {
  {
    std::lock_guard lock(mutex_);
    if (!TakeForQueue(buffer)) return false;
    buffer.recorded = 0;
    queue_.push_back(&buffer);
  }
  changed_.notify_all();
  return true;
}

bool AlsaWaveIn::Start() {
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  changed_.notify_all();
  return true;
}

void AlsaWaveIn::DeliverLocked(WaveBuffer* b) {
  b->recorded = headFilled_;
  headFilled_ = 0;
  GiveBack(*b);
  loop_.Post(alive_.Guard([this, b] {
    if (done_) done_(*b);
  }));
}

void AlsaWaveIn::Stop() {
  std::unique_lock lock(mutex_);
  started_ = false;
  // The wait frees the mutex until the read under way is over; after that the thread no longer
  // writes into the buffer given back below.
  changed_.wait(lock, [&] { return !reading_; });
  // Only a partly filled front buffer is returned: with 640 of 1600 bytes read, recorded is 640.
  // Untouched buffers stay queued for the next Start.
  if (!queue_.empty() && headFilled_ > 0) {
    WaveBuffer* b = queue_.front();
    queue_.pop_front();
    DeliverLocked(b);
  }
  if (pcm_.get()) snd_pcm_drop(pcm_.get());
  if (pcm_.get()) snd_pcm_prepare(pcm_.get());
}

void AlsaWaveIn::Reset() {
  Stop();
  std::lock_guard lock(mutex_);
  while (!queue_.empty()) {
    WaveBuffer* b = queue_.front();
    queue_.pop_front();
    DeliverLocked(b);
  }
}

std::string AlsaWaveIn::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

void AlsaWaveIn::Run() {
  const int align = Format().BlockAlign();
  // A fiftieth of a second, 160 frames at 8000 Hz, which bounds how long Stop waits for a running
  // device.
  const auto chunk = static_cast<snd_pcm_uframes_t>(std::max(1, Format().sampleRate / 50));
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return quit_ || (started_ && !queue_.empty()); });
    if (quit_) return;
    WaveBuffer* b = queue_.front();
    const snd_pcm_uframes_t left = (b->bytes - headFilled_) / align;
    const snd_pcm_uframes_t n = std::min(chunk, left);
    std::int16_t* at = b->data + headFilled_ / 2;
    reading_ = true;
    lock.unlock();
    snd_pcm_sframes_t rc = snd_pcm_readi(pcm_.get(), at, n);
    // A successful recovery gives 0, so headFilled_ stays put and the same place is read again.
    if (rc < 0) rc = snd_pcm_recover(pcm_.get(), static_cast<int>(rc), 1);
    lock.lock();
    reading_ = false;
    changed_.notify_all();
    if (rc < 0) {
      lastError_ = Name() + ": " + snd_strerror(static_cast<int>(rc));
      continue;
    }
    if (!started_ || queue_.empty() || queue_.front() != b) continue;
    headFilled_ += static_cast<std::uint32_t>(rc) * align;
    if (headFilled_ >= b->bytes) {
      queue_.pop_front();
      DeliverLocked(b);
    }
  }
}

}  // namespace tav
