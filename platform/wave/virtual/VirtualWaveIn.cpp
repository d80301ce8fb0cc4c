/*
 * Fills queued buffers from the card's script as loop time passes. Sync sets the timer for the
 * moment the head buffer is full; OnTimer then renders the rest of it, delivers it and calls Sync
 * for the next. CatchUp renders the part heard so far and ends the timed run, so the next Sync
 * starts a new one from the current tick.
 */
#include "platform/wave/virtual/VirtualWaveIn.h"

#include <algorithm>

namespace tav {

VirtualWaveIn::VirtualWaveIn(std::shared_ptr<VirtualWaveCard> card, const WaveFormat& format,
                             WaveInDone done, Loop& loop)
    : PacedWaveIn(card->name, format, std::move(done), loop), card_(std::move(card)),
      timer_(loop, [this] { OnTimer(); }) {
  // Log() would lock this same mutex again, so the entry is added directly.
  std::lock_guard lock(card_->mutex);
  ++card_->opens;
  card_->lastFormat = format;
  card_->log.push_back("@" + std::to_string(loop_.TickMs()) + " open " +
                       std::to_string(format.sampleRate) + "/" + std::to_string(format.channels));
}

VirtualWaveIn::~VirtualWaveIn() {
  alive_.End();  // nothing on its way is delivered any more
  // Done here because a base destructor could no longer reach this class's overrides.
  Reset();
  Log("close");
}

void VirtualWaveIn::Log(const std::string& what) {
  std::lock_guard lock(card_->mutex);
  card_->log.push_back("@" + std::to_string(loop_.TickMs()) + " " + what);
}

bool VirtualWaveIn::AddBuffer(WaveBuffer& buffer) {
  if (!TakeForQueue(buffer)) return false;
  buffer.recorded = 0;
  queue_.push_back(&buffer);
  Sync();
  return true;
}

bool VirtualWaveIn::Start() {
  started_ = true;
  Log("start");
  Sync();
  return true;
}

// upTo counts from the start of the buffer. Only frames beyond headFilled_ are rendered, so the
// script moves on by just that number.
void VirtualWaveIn::Fill(WaveBuffer& b, std::int64_t upTo) {
  upTo = std::min(upTo, FramesOf(b));
  if (upTo <= headFilled_) return;
  const int ch = Format().channels;
  std::lock_guard lock(card_->mutex);
  card_->script.Render(b.data + headFilled_ * ch, static_cast<std::int32_t>(upTo - headFilled_), ch,
                       Format().sampleRate);
  headFilled_ = upTo;
}

void VirtualWaveIn::CatchUp() {
  if (!running_) return;
  running_ = false;
  // offset_ holds the frames of this run already given to finished buffers. At 8000 Hz, 130 ms
  // into a run with 800 frames finished, 1040 - 800 = 240 frames of the head are heard.
  const std::int64_t heard = (loop_.TickMs() - baseTick_) * Format().sampleRate / 1000 - offset_;
  if (!queue_.empty() && heard > 0) Fill(*queue_.front(), headFilled_ + heard);
}

void VirtualWaveIn::Sync() {
  if (!started_ || queue_.empty()) {
    running_ = false;
    timer_.Stop();
    return;
  }
  const std::int64_t now = loop_.TickMs();
  if (!running_) {
    running_ = true;
    baseTick_ = now;
    offset_ = 0;
  }
  const std::int64_t rate = Format().sampleRate;
  const std::int64_t end = offset_ + FramesOf(*queue_.front()) - headFilled_;
  // Rounded up so the timer is not due before the last frame: 1000 frames at 11025 Hz take 90.7 ms
  // and are due at 91. Counting from baseTick_ keeps the rounding from adding up over buffers.
  timer_.Start(baseTick_ + (end * 1000 + rate - 1) / rate - now);
}

void VirtualWaveIn::OnTimer() {
  if (!started_ || queue_.empty()) return;
  WaveBuffer* b = queue_.front();
  // Removed before delivery, so Sync finds the next buffer at the head.
  queue_.pop_front();
  const std::int64_t frames = FramesOf(*b);
  offset_ += frames - headFilled_;
  Fill(*b, frames);
  Deliver(*b);
  Sync();
}

}  // namespace tav
