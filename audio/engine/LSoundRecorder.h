// Captures audio from a wave input device into an LAudioSink, sound-activated: it
// can wait for the level to reach a threshold before writing, cuts trailing silence,
// returns to waiting after a long silence and stops at a maximum length. Every
// buffer's level is measured and reported.
//
// Threads: none of its own. Start, Stop, the handling of full buffers (tasks the
// device posts to the loop) and every callback run on the loop thread. A callback may
// call Stop or Start; the buffer handling touches nothing after that.
//
// Ownership: keeps its own handle to the sink while recording; does not own notify.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/LRecorderNotify.h"
#include "audio/stream/AudioStream.h"
#include "platform/loop/Loop.h"
#include "platform/wave/WaveIn.h"

namespace tav {

class LSoundRecorder {
 public:
  static constexpr int kBufferCount = 30;
  // Start flags.
  static constexpr int kStartDeviceStopped = 1, kStartInSound = 2;
  // status values.
  static constexpr int kIdle = 0, kWaitingForSound = 1, kSound = 2;

  explicit LSoundRecorder(Loop* loop = Loop::Current());
  ~LSoundRecorder();
  LSoundRecorder(const LSoundRecorder&) = delete;
  LSoundRecorder& operator=(const LSoundRecorder&) = delete;

  // thresholdDb as the level helpers count.
  bool Start(SinkRef sink, int flags, std::int32_t silenceLimit10k, int thresholdDb,
             std::int32_t maxTime10k);
  void Stop();

  // Set before Start.
  std::int8_t deviceId = 0;  // -1: the system default device
  LRecorderNotify* notify = nullptr;
  std::uint32_t cookie = 0;

  int status = kIdle;  // read by the owner
  // The open device, for a caller that started with kStartDeviceStopped.
  WaveIn* Device() { return device_.get(); }
  std::int32_t BufferFrames() const { return bufferFrames_; }
  const std::string& LastError() const { return lastError_; }

 private:
  struct Buffer {
    std::vector<std::int16_t> memory;
    WaveBuffer header;
  };
  void OnBuffer(WaveBuffer& b);
  std::int32_t SinkTime() const;
  void MeasureLevels(std::int32_t frames);
  void FreeBuffers();

  Loop* loop_;
  SinkRef sink_;
  LevelRecord levels_;
  std::vector<std::int32_t> convBuffer_;
  std::unique_ptr<WaveIn> device_;
  std::int32_t bufferFrames_ = 0;
  std::int32_t bufferSamples_ = 0;
  std::array<Buffer, kBufferCount> buffers_;
  std::int32_t maxTime10k_ = 0;
  int threshold_ = 0;
  int lowThreshold_ = 0;
  std::int32_t lastSoundTime_ = 0;
  std::int32_t silenceLimit10k_ = 0;
  std::vector<std::int32_t> previous_;
  bool previousValid_ = false;
  std::uint32_t generation_ = 0;  // counts Starts
  std::string lastError_;
};

}  // namespace tav
