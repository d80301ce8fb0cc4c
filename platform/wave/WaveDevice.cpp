/*
 * Keeps the flag protocol that input and output buffers share: prepared, queued, given back as
 * done, unprepared. Both device classes forward to the same helpers, so a buffer follows the same
 * rules in either direction.
 */
#include "platform/wave/WaveIn.h"
#include "platform/wave/WaveOut.h"

namespace tav {

namespace {
bool PrepareBuffer(WaveBuffer& b) {
  b.flags.fetch_or(kWavePrepared, std::memory_order_acq_rel);
  return true;
}
bool UnprepareBuffer(WaveBuffer& b) {
  if (b.flags.load(std::memory_order_acquire) & kWaveInQueue) return false;
  b.flags.fetch_and(~static_cast<std::uint32_t>(kWavePrepared), std::memory_order_acq_rel);
  return true;
}
bool TakeBuffer(WaveBuffer& b) {
  const std::uint32_t f = b.flags.load(std::memory_order_acquire);
  if (!(f & kWavePrepared) || (f & kWaveInQueue)) return false;
  // A played buffer can be queued again without a new Prepare: flags 0x03 (prepared, done) become
  // 0x12 (prepared, queued).
  b.flags.store((f | kWaveInQueue) & ~static_cast<std::uint32_t>(kWaveDone), std::memory_order_release);
  return true;
}
void GiveBackBuffer(WaveBuffer& b) {
  const std::uint32_t f = b.flags.load(std::memory_order_acquire);
  // The release store pairs with the acquire load in IsDone: whoever sees kWaveDone also sees what
  // this thread wrote to the buffer before.
  b.flags.store((f | kWaveDone) & ~static_cast<std::uint32_t>(kWaveInQueue), std::memory_order_release);
}
}  // namespace

bool WaveOut::Prepare(WaveBuffer& buffer) { return PrepareBuffer(buffer); }
bool WaveOut::Unprepare(WaveBuffer& buffer) { return UnprepareBuffer(buffer); }
bool WaveOut::TakeForQueue(WaveBuffer& buffer) { return TakeBuffer(buffer); }
void WaveOut::GiveBack(WaveBuffer& buffer) { GiveBackBuffer(buffer); }

bool WaveIn::Prepare(WaveBuffer& buffer) { return PrepareBuffer(buffer); }
bool WaveIn::Unprepare(WaveBuffer& buffer) { return UnprepareBuffer(buffer); }
bool WaveIn::TakeForQueue(WaveBuffer& buffer) { return TakeBuffer(buffer); }
void WaveIn::GiveBack(WaveBuffer& buffer) { GiveBackBuffer(buffer); }

}  // namespace tav
