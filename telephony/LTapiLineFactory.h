// The line manager's factory for real telephone lines: the telephony service, its
// devices, and LTapiLine objects that report on one loop.
//
// Thread rules: loop thread only. Ownership: the lines it creates go to the caller.
#pragma once

#include <memory>

#include "platform/loop/Loop.h"
#include "telephony/LineFactory.h"

namespace tav {

class LTapiLineFactory : public LineFactory {
 public:
  explicit LTapiLineFactory(Loop* loop = Loop::Current()) : loop_(loop) {}

  bool TapiInit() override;
  int DeviceCount() override;
  bool IsVoiceLine(int device) override;
  std::unique_ptr<LPhoneLine> CreateLine() override;
  // False for a line this factory did not make.
  bool OpenLine(LPhoneLine& line, int device, int endOfCallMode) override;
  // Shuts the service down; telephony.ini is read again when the lines are built.
  void ReloadDevices() override;

 private:
  Loop* loop_;
};

}  // namespace tav
