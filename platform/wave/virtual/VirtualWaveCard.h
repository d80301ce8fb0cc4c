// One virtual device of a VirtualWaveBackend as a test sees it: its settings, what it
// was given or what it will hear, and a log of the operations made on it.
// Threads: fields under mutex (devices update it from the feeding thread too).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wave/WaveTypes.h"
#include "platform/wave/virtual/VirtualInputScript.h"

namespace tav {

struct VirtualWaveCard {
  // Settings, before opening.
  std::string name;
  bool failOpen = false;               // every open fails ("device busy")
  std::vector<std::int32_t> exactRates;  // rates opened without kWaveOpenMapFormat; empty: all

  std::mutex mutex;
  // Output: the 16-bit samples played, in the order heard (each pass of a loop).
  std::vector<std::int16_t> played;
  // Input: what the device hears.
  VirtualInputScript script;
  // "open 8000/1", "write 1600", "pause", "restart", "reset", "breakloop", "start",
  // "stop", "close", each with the loop tick: "@1200 write 1600".
  std::vector<std::string> log;
  int opens = 0;
  int writes = 0;
  WaveFormat lastFormat;

  std::vector<std::int16_t> Played() {
    std::lock_guard lock(mutex);
    return played;
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mutex);
    return log;
  }
};

}  // namespace tav
