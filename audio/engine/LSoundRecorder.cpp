/*
 * Records a wave input into a sink, gated by level. Start opens the device and queues the buffers.
 * From then on each full buffer arrives in OnBuffer, which converts it, hands it back to the
 * device, and then either holds it as lead-in or writes it, depending on status. Stop releases the
 * device before the buffers are used again, trims the quiet tail and lets go of the sink. Any
 * callback may re-enter Start or Stop, so status and generation_ are checked before work goes on
 * after one.
 */
#include "audio/engine/LSoundRecorder.h"

#include <algorithm>
#include <new>

#include "audio/engine/EngineTime.h"
#include "audio/stream/Samples.h"
#include "platform/wave/WaveRegistry.h"

namespace tav {

LSoundRecorder::LSoundRecorder(Loop* loop) : loop_(loop) {}

// Stopping here still calls notify when a recording is running, so notify must outlive the
// recorder until then.
LSoundRecorder::~LSoundRecorder() { Stop(); }

std::int32_t LSoundRecorder::SinkTime() const {
  if (!sink_) return 0;
  return EngineFramesToTime(sink_->framesWritten, sink_->sampleRate);
}

void LSoundRecorder::MeasureLevels(std::int32_t frames) {
  const int ch = sink_->channels;
  levels_.count = static_cast<std::uint8_t>(ch);
  for (int c = 0; c < ch; ++c) {
    levels_.levels[c] = static_cast<std::int8_t>(
        PeakDb(ChannelPeak(convBuffer_.data(), c, static_cast<std::size_t>(frames), ch)));
  }
}

bool LSoundRecorder::Start(SinkRef sink, int flags, std::int32_t silenceLimit10k, int thresholdDb,
                           std::int32_t maxTime10k) {
  if (status != kIdle) Stop();
  lastError_.clear();
  if (!loop_) {
    lastError_ = "no loop to report to";
    return false;
  }
  if (!sink || !sink->IsValid()) {
    lastError_ = "no valid sink";
    return false;
  }
  const std::int32_t rate = sink->sampleRate > 0 ? sink->sampleRate : 44100;
  // A tenth of a second per buffer within limits: 44100 Hz gives 4410 frames, while 96000 Hz would
  // give 9600 and is held to 8192.
  bufferFrames_ = std::clamp(rate / 10, 20, 8192);
  bufferSamples_ = bufferFrames_ * sink->channels;

  WaveFormat format;
  format.sampleRate = rate;
  format.channels = sink->channels;
  format.bitsPerSample = 16;
  auto done = [this](WaveBuffer& b) { OnBuffer(b); };
  std::string error;
  device_ = WaveRegistry::OpenInput(deviceId, format, kWaveOpenExact, done, *loop_, error);
  // The second try lets the format be mapped. If it fails too, the message of the exact try is the
  // one kept.
  if (!device_) {
    std::string mapped;
    device_ = WaveRegistry::OpenInput(deviceId, format, kWaveOpenMapFormat, done, *loop_, mapped);
    if (!device_) {
      lastError_ = error;
      return false;
    }
  }
  if (!(flags & kStartDeviceStopped)) device_->Start();

  convBuffer_.assign(static_cast<std::size_t>(bufferSamples_), 0);
  previous_.assign(static_cast<std::size_t>(bufferSamples_), 0);
  previousValid_ = false;
  for (Buffer& b : buffers_) {
    try {
      b.memory.assign(static_cast<std::size_t>(bufferSamples_), 0);
    } catch (const std::bad_alloc&) {
      continue;  // the recorder runs with fewer buffers
    }
    b.header.data = b.memory.data();
    b.header.bytes = static_cast<std::uint32_t>(bufferSamples_ * 2);
    b.header.flags.store(0);
    if (device_->Prepare(b.header)) device_->AddBuffer(b.header);
  }
  status = (flags & kStartInSound) ? kSound : kWaitingForSound;
  ++generation_;
  sink_ = sink;
  maxTime10k_ = maxTime10k;
  threshold_ = thresholdDb;
  // Sound needs the full threshold to begin but counts as lasting down to 5 dB below it, so a
  // level hovering near the threshold does not count as silence: -30 gives -35.
  lowThreshold_ = std::clamp(thresholdDb - 5, -127, 127);
  silenceLimit10k_ = silenceLimit10k;
  lastSoundTime_ = SinkTime();
  if (notify) {
    if (status == kSound) {
      notify->Sound(cookie);
    } else {
      notify->Waiting(cookie);
    }
    notify->Position(cookie, lastSoundTime_);
  }
  return true;
}

void LSoundRecorder::OnBuffer(WaveBuffer& b) {
  std::uint32_t f = b.flags.load();
  // FreeBuffers zeroes the flags, so a late task for an already released buffer ends here.
  if (!(f & kWaveDone)) return;
  b.flags.fetch_and(~static_cast<std::uint32_t>(kWaveDone));
  if (status == kIdle || !sink_) return;
  const std::uint32_t generation = generation_;
  // After a callback, only go on when it neither stopped nor restarted the recorder.
  auto same = [&] { return generation_ == generation && status != kIdle; };
  const int ch = sink_->channels;
  // A partly filled buffer (the device was stopped) counts for what it holds.
  const std::int32_t frames =
      std::min<std::int32_t>(bufferFrames_, static_cast<std::int32_t>(b.recorded / (2 * ch)));
  const std::size_t samples = static_cast<std::size_t>(frames) * ch;
  Pcm16ToInternal(b.data, convBuffer_.data(), samples);
  std::fill(convBuffer_.begin() + static_cast<std::ptrdiff_t>(samples), convBuffer_.end(), 0);
  // The samples are already copied out, so the device can refill this buffer. It must happen
  // before the callbacks, since Stop in one of them destroys device_.
  device_->AddBuffer(b);

  // The whole buffer counts, zero padding included: a stereo buffer of 4410 frames with 8000 bytes
  // recorded holds 2000 real frames and 2410 silent ones.
  MeasureLevels(bufferFrames_);
  const int level = levels_.Single();
  if (status == kWaitingForSound) {
    if (level >= threshold_) {
      // A loud first half means the sound may have begun in the previous buffer. If only the
      // second half is loud, this buffer already holds its own lead-in.
      MeasureLevels(bufferFrames_ / 2);
      const int firstHalf = levels_.Single();
      if (firstHalf >= threshold_ && previousValid_) {
        // Up to half a buffer of what came just before, so the first sound is whole.
        const std::int32_t half = bufferFrames_ / 2;
        sink_->Write(previous_.data() + static_cast<std::size_t>(half) * ch, bufferFrames_ - half);
      }
      sink_->Write(convBuffer_.data(), bufferFrames_);
      status = kSound;
      if (notify) notify->Sound(cookie);
      if (same() && notify) notify->Position(cookie, SinkTime());
    } else {
      previous_ = convBuffer_;
      previousValid_ = true;
      if (notify) notify->Levels(levels_, cookie);
    }
    return;
  }
  sink_->Write(convBuffer_.data(), bufferFrames_);
  const std::int32_t t = SinkTime();
  if (level >= lowThreshold_) {
    lastSoundTime_ = t;
  } else if (t - lastSoundTime_ > silenceLimit10k_) {
    // Leaves 4500 time units of quiet after the last sound. lastSoundTime_ stays as it was, so a
    // Stop while waiting trims further: with 20000, the sink is cut to 24500 here and to 20500
    // there.
    sink_->SetLength(EngineTimeToFrames(static_cast<std::int64_t>(lastSoundTime_) + 4500,
                                        sink_->sampleRate));
    status = kWaitingForSound;
    previous_ = convBuffer_;
    previousValid_ = true;
    if (notify) notify->Waiting(cookie);
    if (same() && notify) notify->Position(cookie, SinkTime());
    return;
  }
  if (notify) notify->Position(cookie, t);
  // The callback may have stopped (or restarted) the recorder.
  if (!same()) return;
  if (notify) notify->Levels(levels_, cookie);
  // Tested only after a buffer is written, so the recording can run past the limit by part of a
  // buffer. Zero or less means no limit.
  if (same() && maxTime10k_ > 0 && t > maxTime10k_) Stop();
}

void LSoundRecorder::FreeBuffers() {
  for (Buffer& b : buffers_) {
    // The device must give up the header before its memory is freed, so this runs while device_
    // still exists.
    if (device_) device_->Unprepare(b.header);
    b.header.flags.store(0);
    b.header.data = nullptr;
    std::vector<std::int16_t>().swap(b.memory);
  }
}

void LSoundRecorder::Stop() {
  if (status == kIdle) return;
  device_->Reset();
  FreeBuffers();
  device_.reset();
  lastSoundTime_ += 500;
  if (SinkTime() > lastSoundTime_) {
    sink_->SetLength(EngineTimeToFrames(lastSoundTime_, sink_->sampleRate));
  }
  std::vector<std::int32_t>().swap(convBuffer_);
  std::vector<std::int32_t>().swap(previous_);
  sink_.reset();
  // Idle is set before the last callback, so that Stopped may call Start again at once.
  status = kIdle;
  if (notify) notify->Stopped(cookie);
}

}  // namespace tav
