// What the line manager needs from a telephony backend: the telephony service, its
// devices, and line objects it can open. The TAPI line provides the real one; tests
// provide fakes.
//
// Thread rules: loop thread only. Ownership: the manager owns the lines it creates.
#pragma once

#include <memory>

#include "telephony/LPhoneLine.h"

namespace tav {

class LineFactory {
 public:
  virtual ~LineFactory() = default;

  // Initialises the telephony service once; true when it is usable.
  virtual bool TapiInit() = 0;
  // Number of telephony devices; device indices run from 0 to DeviceCount() - 1.
  // Asked only after TapiInit succeeded.
  virtual int DeviceCount() = 0;
  // True when device can carry automated voice calls.
  virtual bool IsVoiceLine(int device) = 0;
  // A new closed line object.
  virtual std::unique_ptr<LPhoneLine> CreateLine() = 0;
  // Opens line (one that CreateLine made) on device; endOfCallMode is [settings]
  // endofcalldetectmode. False when it cannot be opened.
  virtual bool OpenLine(LPhoneLine& line, int device, int endOfCallMode) = 0;
  // The device list is read again at the next TapiInit (the owner may have changed
  // the telephony configuration). Called only while no line exists.
  virtual void ReloadDevices() {}
};

}  // namespace tav
