// The device list behind lineInitialize: read from telephony.ini, or given by a
// test or tool, and the provider lines built from it.
//
// Loop thread only, like the rest of Tapi.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/Provider.h"

namespace tav::tapi {

inline constexpr int kMaxDevices = 256;

// The "device%d" sections of the file (N from 0 to kMaxDevices - 1), by index. A
// missing file gives nothing (nullopt), an existing one its sections (maybe none).
std::optional<std::vector<DeviceSettings>> ReadDeviceList(const std::string& path);

// Replaces telephony.ini for the next loading of the devices (tests, tavctl);
// nullopt goes back to the file. Takes effect at the next first lineInitialize.
void UseDevices(std::optional<std::vector<DeviceSettings>> devices);

// The provider line of an initialised device, or null (no such device, its
// provider is missing or refused its settings). For tests and tools that drive a
// provider directly (the virtual lines' scripts). Valid until the last
// lineShutdown; the devices are made with the loop of the first lineInitialize.
ProviderLine* DeviceLine(DWORD deviceID);
// Why a device has no line ("unknown provider 'x'"); empty when it has one.
std::string DeviceError(DWORD deviceID);
// The settings the device was made from (section and provider filled), or nullopt.
std::optional<DeviceSettings> DeviceConfig(DWORD deviceID);

}  // namespace tav::tapi
