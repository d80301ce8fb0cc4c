// Telephony devices of the virtual provider for tests that set the device list
// themselves (tapi::UseDevices) instead of writing telephony.ini.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/tapi/Provider.h"

namespace tav::test {

// The section "device<index>" with provider=virtual and values after it.
inline tapi::DeviceSettings VirtualDevice(int index, std::vector<std::pair<std::string, std::string>> values = {}) {
  tapi::DeviceSettings d;
  d.index = index;
  d.section = "device" + std::to_string(index);
  d.provider = "virtual";
  d.values = std::move(values);
  d.values.insert(d.values.begin(), {"provider", "virtual"});
  return d;
}

}  // namespace tav::test
