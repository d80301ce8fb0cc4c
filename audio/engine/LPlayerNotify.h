// What a playback engine reports to its owner, always on the owner's loop thread.
#pragma once

#include <cstdint>

#include "audio/stream/Samples.h"

namespace tav {

class LPlayerNotify {
 public:
  virtual ~LPlayerNotify() = default;
  virtual void Playing(std::uint32_t /*cookie*/) {}
  // The player stopped, for any reason; once per successful Play.
  virtual void Finished(std::uint32_t /*cookie*/) {}
  virtual void Looping(std::uint32_t /*cookie*/) {}
  virtual void Paused(std::uint32_t /*cookie*/) {}
  // time in 1/10000 s.
  virtual void Position(std::uint32_t /*cookie*/, std::int32_t /*time*/) {}
  virtual void Levels(const LevelRecord& /*levels*/, std::uint32_t /*cookie*/) {}
};

}  // namespace tav
