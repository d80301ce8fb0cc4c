// A backend of wave devices: one entry of the registered table in WaveRegistry. The
// ALSA backend, the virtual backend of tests and the line media of telephony calls
// all register through WaveRegistry::Register.
//
// Indexes are the backend's own (0-based, in its device order); the registry turns
// them into device ids. A line media backend (IsLineMedia) is indexed by call slot.
// Open functions run on the loop thread; on failure they return null and set error
// to a text that names the device and the reason.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/loop/Loop.h"
#include "platform/wave/WaveIn.h"
#include "platform/wave/WaveOut.h"

namespace tav {

class WaveBackend {
 public:
  virtual ~WaveBackend() = default;

  virtual std::string BackendName() const = 0;
  virtual bool IsLineMedia() const { return false; }

  virtual std::vector<WaveDeviceCaps> Outputs() = 0;
  virtual std::vector<WaveDeviceCaps> Inputs() = 0;

  // index -1: the backend's default device.
  virtual std::unique_ptr<WaveOut> OpenOutput(int index, const WaveFormat& format,
                                              std::uint32_t flags, Loop& loop,
                                              std::string& error) = 0;
  virtual std::unique_ptr<WaveIn> OpenInput(int index, const WaveFormat& format,
                                            std::uint32_t flags, WaveInDone done, Loop& loop,
                                            std::string& error) = 0;
};

}  // namespace tav
