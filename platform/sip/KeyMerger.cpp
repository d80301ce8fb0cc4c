#include "platform/sip/KeyMerger.h"

namespace tav::sip {

const char* ToString(KeySource source) {
  switch (source) {
    case KeySource::Rfc4733: return "rfc4733";
    case KeySource::Inband: return "inband";
    case KeySource::SipInfo: return "info";
  }
  return "?";
}

void KeyMerger::OnKey(char key, KeySource source, std::int64_t nowMs) {
  if (have_ && key == lastKey_ && source != lastSource_ && nowMs - lastMs_ < kWindowMs) {
    // The same press heard another way. Keep the first way's time so that a third
    // report of it is dropped as well.
    return;
  }
  have_ = true;
  lastKey_ = key;
  lastSource_ = source;
  lastMs_ = nowMs;
  sink_(key, source);
}

}  // namespace tav::sip
