// What a recording engine reports to its owner, always on the owner's loop thread.
// A callback may Stop or Start the recorder.
#pragma once

#include <cstdint>

#include "audio/stream/Samples.h"

namespace tav {

class LRecorderNotify {
 public:
  virtual ~LRecorderNotify() = default;
  virtual void Sound(std::uint32_t /*cookie*/) {}
  virtual void Waiting(std::uint32_t /*cookie*/) {}
  virtual void Stopped(std::uint32_t /*cookie*/) {}
  // Sink time in 1/10000 s.
  virtual void Position(std::uint32_t /*cookie*/, std::int32_t /*time*/) {}
  virtual void Levels(const LevelRecord& /*levels*/, std::uint32_t /*cookie*/) {}
};

}  // namespace tav
