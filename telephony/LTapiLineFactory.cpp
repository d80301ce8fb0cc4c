#include "telephony/LTapiLineFactory.h"

#include "telephony/LTapiLine.h"

namespace tav {

bool LTapiLineFactory::TapiInit() { return LTapiLine::TapiInit(); }

int LTapiLineFactory::DeviceCount() { return LTapiLine::DeviceCount(); }

bool LTapiLineFactory::IsVoiceLine(int device) { return LTapiLine::IsVoiceLine(device); }

std::unique_ptr<LPhoneLine> LTapiLineFactory::CreateLine() {
  return std::make_unique<LTapiLine>(loop_);
}

bool LTapiLineFactory::OpenLine(LPhoneLine& line, int device, int endOfCallMode) {
  auto* tapiLine = dynamic_cast<LTapiLine*>(&line);
  if (!tapiLine) return false;
  // Only the low byte is a mode; the owner's dialog writes nothing else.
  return tapiLine->OpenLine(device, static_cast<std::uint8_t>(endOfCallMode));
}

void LTapiLineFactory::ReloadDevices() { LTapiLine::TapiShutdown(); }

}  // namespace tav
