/*
 * Plays a sample source on a wave output device through a ring of buffers that a feeding thread
 * keeps filled. Play opens the device, prepares the ring and starts the thread; Run then converts
 * the sound to 16 bit and refills each buffer the device has finished. Run does not call notify
 * itself: it sets pending bits and posts OnWakeUp, which reports on the loop thread. The lock
 * guards the ring, source, device and state shared by both threads, and Stop ends the thread
 * before any of these are freed.
 */
#include "audio/engine/LSoundPlayer.h"

#include "platform/log/Log.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/engine/EngineTime.h"
#include "audio/stream/Factories.h"
#include "platform/wave/WaveRegistry.h"

namespace tav {

namespace {

constexpr std::uint16_t kPendingPosition = 1, kPendingLevels = 2, kPendingFinished = 4;
constexpr int kTurnWaitMs = 100;

// True when this process may bring a nice value back to 0 after raising it.
bool MayRestoreNice() {
  rlimit limit{};
  // The lowest nice value allowed is 20 - rlim_cur, so a limit of 20 permits nice 0 while 19 stops
  // at nice 1.
  if (::getrlimit(RLIMIT_NICE, &limit) == 0 &&
      (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 20)) {
    return true;
  }
  return ::geteuid() == 0;
}

void ComputeLevels(LevelRecord& rec, const std::int32_t* samples, std::int32_t frames, int channels) {
  rec.count = static_cast<std::uint8_t>(channels);
  for (int c = 0; c < channels; ++c) {
    rec.levels[c] = static_cast<std::int8_t>(
        PowerDb(ChannelMeanSquare(samples, c, static_cast<std::size_t>(frames), channels)));
  }
}

}  // namespace

LSoundPlayer::LSoundPlayer(tav::Loop* loop) : loop_(loop) {}

LSoundPlayer::~LSoundPlayer() {
  // Reports still sent from Stop go to notify, as the owner expects from a stop.
  Stop();
  alive_.End();
  StopThread(-1);
}

std::uint16_t LSoundPlayer::State() const {
  std::lock_guard lock(lock_);
  return state_;
}

std::int32_t LSoundPlayer::ToTime(std::int64_t frames) const {
  return EngineFramesToTime(frames, rate_);
}

bool LSoundPlayer::Play(SourceRef source, int flags) {
  Stop();
  lastError_.clear();
  if (!loop_) {
    lastError_ = "no loop to report to";
    return false;
  }
  if (!source || !source->IsValid()) {
    lastError_ = "no valid source";
    return false;
  }
  if (source->peak > kPeak16) {
    LimiterFactory(kPeak16).ApplyInPlace(source);
    if (!source || !source->IsValid()) {
      lastError_ = "limiter could not be built";
      return false;
    }
  }
  WaveFormat format;
  format.sampleRate = source->sampleRate;
  format.channels = source->channels;
  format.bitsPerSample = 16;
  std::string error;
  std::unique_ptr<WaveOut> device =
      WaveRegistry::OpenOutput(deviceId, format, kWaveOpenExact, *loop_, error);
  if (!device) {
    std::string mapped;
    device = WaveRegistry::OpenOutput(deviceId, format, kWaveOpenMapFormat, *loop_, mapped);
    if (!device) {
      lastError_ = error;
      return false;
    }
  }
  // A tenth of a second per buffer: 8000 Hz gives 800 frames, 44100 Hz 4410, and 96000 Hz is held
  // at 8192.
  const std::int32_t bufferFrames = std::clamp(source->sampleRate / 10, 20, 8192);
  const std::size_t samples = static_cast<std::size_t>(bufferFrames) * source->channels;
  try {
    readBuffer_.assign(samples, 0);
    for (Buffer& b : buffers_) {
      b.memory.assign(samples, 0);
      b.header.data = b.memory.data();
      b.header.bytes = static_cast<std::uint32_t>(samples * 2);
      b.header.flags.store(0);
      b.header.user = kNoAudio;
      b.levels = {};
      if (!device->Prepare(b.header)) throw std::bad_alloc();
      b.header.flags.fetch_or(kWaveDone);
    }
  } catch (const std::bad_alloc&) {
    for (Buffer& b : buffers_) {
      device->Unprepare(b.header);
      std::vector<std::int16_t>().swap(b.memory);
    }
    std::vector<std::int32_t>().swap(readBuffer_);
    lastError_ = device->Name() + ": out of memory for the device buffers";
    return false;
  }

  {
    std::lock_guard lock(lock_);
    source_ = source;
    device_ = std::move(device);
    bufferFrames_ = bufferFrames;
    rate_ = source->sampleRate;
    channels_ = source->channels;
    state_ = kPlaying | kRaisePriority;
    if (flags & (kPlayPaused | kPlayPrefill)) {
      device_->Pause();
      state_ |= (flags & kPlayPaused) ? kPaused : (kPrefill | kNoThrottle);
    }
    pending_ = 0;
    current_ = 0;
    position_ = source_->GetPosition();
    device_->DoneEvent().ClearStop();
    device_->DoneEvent().ThreadStarting();
  }
  // Copied before the thread starts, since Run may move position_ on before the report below is
  // made.
  const std::int64_t startPosition = position_;
  StartThread(LThread::Priority::Normal);
  if (notify) {
    if (flags & kPlayPaused) {
      notify->Paused(cookie);
    } else {
      notify->Playing(cookie);
    }
    notify->Position(cookie, ToTime(startPosition));
  }
  return true;
}

void LSoundPlayer::SetFeedPriority(bool highest) {
  static const bool may = MayRestoreNice();
  const int tid = feedTid_.load();
  // Without the right to return to nice 0, a thread lowered to 19 would stay there, so its
  // priority is left alone. A tid of 0 means no feeding thread; passed on, setpriority would take
  // it as the caller.
  if (!may || tid == 0) return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), highest ? 0 : 19);
}

void LSoundPlayer::Run() {
  WaveEvent* event;
  {
    std::lock_guard lock(lock_);
    event = &device_->DoneEvent();
  }
  event->ThreadEnter();
  feedTid_.store(static_cast<int>(::gettid()));
  SetFeedPriority(false);
  int idleTurns = 0;
  bool ended = false;
  while (!ended) {
    if (StopRequested() || event->StopRequested()) break;
    // Reset before the done flag is read: a buffer finishing after that read sets the event again
    // and the wait returns at once. The other way round, that signal would be lost until the
    // timeout.
    event->Reset();
    std::unique_lock lock(lock_);
    Buffer& buf = buffers_[current_];
    if (!buf.header.IsDone()) {
      if (state_ & kRaisePriority) {
        SetFeedPriority(true);
        state_ &= ~kRaisePriority;
      }
      // A device that finishes nothing for too many turns ends the playback. Loop mode is exempt
      // because the looping buffer stays with the device until the loop is broken.
      if (!(state_ & kLoopMode) && ++idleTurns > kMaxIdleTurns) {
        pending_ |= kPendingFinished;
        PostWakeUp();
      }
      lock.unlock();
      event->Wait(kTurnWaitMs);
      continue;
    }
    idleTurns = 0;
    // user was set when the buffer was filled, to the source position after its last frame, so the
    // report follows what has been played and not what has been read ahead.
    if (buf.header.user != kNoAudio) {
      position_ = buf.header.user;
      pending_ |= kPendingPosition;
      if (levelsEnabled) {
        levels_ = buf.levels;
        pending_ |= kPendingLevels;
      }
      PostWakeUp();
    }
    std::int64_t remaining = source_->GetLength() - source_->GetPosition();
    bool skip = false;
    if (remaining < 16 * static_cast<std::int64_t>(bufferFrames_)) {
      // Nothing left to read: the buffer stays done, and the thread goes round until the queued
      // ones have finished too. Only then is the end reported, so the tail is heard.
      if (remaining < 1) {
        buf.header.user = kNoAudio;
        skip = true;
        ended = std::all_of(buffers_.begin(), buffers_.end(),
                            [](const Buffer& b) { return b.header.IsDone(); });
        if (ended) {
          pending_ |= kPendingFinished;
          PostWakeUp();
          break;
        }
      } else if (!(state_ & kNoThrottle)) {
        // A file still being written must not be drained faster than it grows.
        const auto queued = std::count_if(buffers_.begin(), buffers_.end(),
                                          [](const Buffer& b) { return !b.header.IsDone(); });
        if (queued > 3) {
          buf.header.user = kNoAudio;
          skip = true;
        } else if (queued <= 1 && remaining >= 65) {
          // Close to running dry, the rest is handed out in shrinking pieces: with 800 frames left
          // 400 are read, then 200, which gives the file time to grow.
          remaining /= 2;
        }
      }
    }
    if (!skip) {
      const auto frames = static_cast<std::int32_t>(std::min<std::int64_t>(remaining, bufferFrames_));
      const std::size_t count = static_cast<std::size_t>(frames) * channels_;
      source_->Read(readBuffer_.data(), frames);
      InternalToPcm16(readBuffer_.data(), buf.memory.data(), count);
      buf.header.bytes = static_cast<std::uint32_t>(std::min(count * 2, buf.memory.size() * 2));
      // Cleared before Write, because the device sets the done flag again when it has played the
      // buffer. The loop flags may be left over from a snippet in buffer 0.
      buf.header.flags.fetch_and(~static_cast<std::uint32_t>(kWaveDone | kWaveBeginLoop | kWaveEndLoop));
      buf.header.user = source_->GetPosition();
      if (levelsEnabled) ComputeLevels(buf.levels, readBuffer_.data(), frames, channels_);
      if (!device_->Write(buf.header)) {
        // The device refused it: keep the ring turning rather than wait for it.
        buf.header.flags.fetch_or(kWaveDone);
        buf.header.user = kNoAudio;
      }
    }
    current_ = (current_ + 1) % kBufferCount;
    // Skipped buffers move current_ too, so a source shorter than the prefill still gets the
    // device started.
    if (current_ == kPrefillRestart && (state_ & kPrefill)) {
      device_->Restart();
      state_ &= ~kPrefill;
    }
    lock.unlock();
    if (StopRequested() || event->StopRequested()) {
      std::lock_guard l(lock_);
      device_->Reset();
      break;
    }
  }
  // From here on SetFeedPriority must not use this tid, which the system may give to another
  // thread.
  feedTid_.store(0);
  event->ThreadExit();
}

void LSoundPlayer::PostWakeUp() {
  loop_->Post(alive_.Guard([this] { OnWakeUp(); }));
}

void LSoundPlayer::OnWakeUp() {
  std::unique_lock lock(lock_);
  if (state_ == 0) return;
  if (pending_ & kPendingFinished) {
    const std::int32_t end = ToTime(source_->GetLength());
    lock.unlock();
    if (notify) notify->Position(cookie, end);
    Stop();
    return;
  }
  const std::uint16_t p = pending_;
  pending_ &= ~(kPendingPosition | kPendingLevels);
  const std::int32_t time = ToTime(position_);
  const LevelRecord levels = levels_;
  lock.unlock();
  if (p & kPendingPosition) {
    if (notify) notify->Position(cookie, time);
  }
  if ((p & kPendingLevels) && levelsEnabled) {
    if (notify) notify->Levels(levels, cookie);
  }
}

void LSoundPlayer::Stop() {
  WaveEvent* event = nullptr;
  {
    std::lock_guard lock(lock_);
    if (state_ == 0) return;
    event = &device_->DoneEvent();
  }
  // Not under the lock: a lock-step event runs the feeding thread to its end here.
  event->RequestStop();
  if (!StopThread(5000)) {
    // It cannot be killed, and it uses the buffers: wait for it.
    log::Warning("player", "feeding thread slow to end; waiting");
    StopThread(-1);
  }
  {
    std::lock_guard lock(lock_);
    FreeLocked();
  }
  // Sent last, with state_ at 0 and the lock free, so a Play from inside the callback finds the
  // player idle.
  if (notify) notify->Finished(cookie);
}

// Needs the lock and an ended feeding thread. Reset takes the queued buffers back from the device
// before they are unprepared and their memory goes; the device itself is released after them.
void LSoundPlayer::FreeLocked() {
  device_->Reset();
  for (Buffer& b : buffers_) {
    device_->Unprepare(b.header);
    b.header.flags.store(0);
    b.header.data = nullptr;
    std::vector<std::int16_t>().swap(b.memory);
  }
  std::vector<std::int32_t>().swap(readBuffer_);
  source_.reset();
  device_.reset();
  position_ = 0;
  state_ = 0;
  pending_ = 0;
}

void LSoundPlayer::Continue() {
  {
    std::lock_guard lock(lock_);
    if (!(state_ & kPlaying)) return;
    // The broken loop runs out and the buffers Run has queued behind it follow. The priority is
    // raised here since the flag for it is dropped.
    if (state_ & kLoopMode) {
      device_->BreakLoop();
      SetFeedPriority(true);
      state_ &= ~(kLoopMode | kRaisePriority);
    }
    if (state_ & kPaused) {
      device_->Restart();
      state_ &= ~kPaused;
    }
  }
  if (notify) notify->Playing(cookie);
}

// Called after a device Reset: buffers that came back unplayed still carry positions from before
// the jump, which Run would otherwise report.
void LSoundPlayer::MarkAllEmptyLocked() {
  for (Buffer& b : buffers_) b.header.user = kNoAudio;
}

// Fills buffer 0 with a quarter buffer of sound, repeated to the full length, for the device to
// loop. At 800 frames a piece is 200; at 4410 it rounds up to 1103, and the last copy is cut 2
// frames short. The caller holds the lock and has reset the device.
void LSoundPlayer::QueueSnippetLocked(LevelRecord* reportLevels) {
  Buffer& b = buffers_[0];
  const std::int32_t quarter = (bufferFrames_ + 3) / 4;
  const std::size_t qs = static_cast<std::size_t>(quarter) * channels_;
  const std::size_t total = static_cast<std::size_t>(bufferFrames_) * channels_;
  source_->Read(readBuffer_.data(), quarter);
  InternalToPcm16(readBuffer_.data(), b.memory.data(), qs);
  for (std::size_t i = qs; i < total; ++i) b.memory[i] = b.memory[i % qs];
  b.header.bytes = static_cast<std::uint32_t>(total * 2);
  b.header.loops = 0x7FFFFFFF;
  b.header.flags.fetch_and(~static_cast<std::uint32_t>(kWaveDone));
  b.header.flags.fetch_or(kWaveBeginLoop | kWaveEndLoop);
  b.header.user = source_->GetPosition();
  if (levelsEnabled) {
    ComputeLevels(b.levels, readBuffer_.data(), quarter, channels_);
    if (reportLevels) *reportLevels = b.levels;
  }
  if (!device_->Write(b.header)) {
    b.header.flags.fetch_or(kWaveDone);
    b.header.user = kNoAudio;
  }
  // Run goes on from buffer 1 with the sound after the snippet, which waits behind the loop until
  // Continue breaks it.
  current_ = 1;
}

void LSoundPlayer::LoopSnippet() {
  LevelRecord levels;
  bool haveLevels = false;
  std::int32_t time = 0;
  {
    std::lock_guard lock(lock_);
    if (state_ == 0) return;
    if (state_ & kLoopMode) {
      if (!(state_ & kPaused)) return;
      device_->Restart();
      state_ &= ~kPaused;
      return;
    }
    device_->Reset();
    MarkAllEmptyLocked();
    source_->Seek(position_);
    position_ = source_->GetPosition();
    time = ToTime(position_);
    QueueSnippetLocked(&levels);
    haveLevels = levelsEnabled;
    state_ = kPlaying | kLoopMode | kRaisePriority;
    pending_ = 0;
    SetFeedPriority(false);
  }
  if (notify) {
    if (haveLevels) notify->Levels(levels, cookie);
    notify->Looping(cookie);
    notify->Position(cookie, time);
  }
}

void LSoundPlayer::Seek(std::int64_t frame) {
  LevelRecord levels;
  bool haveLevels = false;
  std::int32_t time = 0;
  {
    std::lock_guard lock(lock_);
    if (state_ == 0) return;
    device_->Reset();
    MarkAllEmptyLocked();
    source_->Seek(frame);
    position_ = source_->GetPosition();
    time = ToTime(position_);
    // Paused again before anything new is queued, so a seek does not set a paused player sounding.
    if (state_ & kPaused) device_->Pause();
    if (state_ & kLoopMode) {
      QueueSnippetLocked(&levels);
      haveLevels = levelsEnabled;
    } else {
      current_ = 0;
    }
    SetFeedPriority(false);
    state_ |= kRaisePriority;
    pending_ = 0;
  }
  if (notify) {
    if (haveLevels) notify->Levels(levels, cookie);
    notify->Position(cookie, time);
  }
}

// Gives 512 peaks over the span, one byte each, and zeros outside loop mode. It borrows the
// player's source and read buffer, so the lock keeps Run out and the source position is put back
// at the end.
void LSoundPlayer::Overview(std::uint8_t out[512], std::int32_t spanTime, std::int32_t startTime) {
  std::lock_guard lock(lock_);
  std::memset(out, 0, 512);
  if (!(state_ & kLoopMode) || !source_) return;
  const std::int64_t saved = source_->GetPosition();
  source_->Seek(EngineTimeToFrames(startTime, rate_));
  const std::int64_t span = EngineTimeToFrames(spanTime, rate_);
  std::vector<std::int32_t>& tmp = readBuffer_;
  for (int k = 0; k < 512; ++k) {
    // Taking the difference of rounded bounds makes the pieces add up to the span: 1000 frames
    // give pieces of 1, 2, 2, 2 and so on.
    std::int64_t n = ((k + 1) * span) / 512 - (k * span) / 512;
    n = std::clamp<std::int64_t>(n, 0, 8192);
    std::int32_t peak = 0;
    // readBuffer holds one device buffer; longer pieces are read in parts.
    while (n > 0) {
      const auto part = static_cast<std::int32_t>(std::min<std::int64_t>(n, bufferFrames_));
      source_->Read(tmp.data(), part);
      peak = std::max(peak, Peak(tmp.data(), static_cast<std::size_t>(part) * channels_));
      n -= part;
    }
    // 0x7F800 >> 11 is 255, so larger peaks are capped before the shift could overflow the byte;
    // 0x40000 gives 128.
    out[k] = peak > 0x7F800 ? 255 : static_cast<std::uint8_t>(peak >> 11);
  }
  source_->Seek(saved);
}

}  // namespace tav
