/*
 * Turns telephony.ini into a list of DeviceSettings and keeps the table of providers those
 * settings name. TelephonyConfigFile picks the file, ReadDeviceList filters and sorts its
 * sections, and the typed getters let a provider read its own keys with a fallback. The provider
 * functions all go through one process-wide table that is filled with the built-in provider on
 * first use.
 */
#include "platform/tapi/Devices.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "platform/fs/Fs.h"
#include "platform/profile/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/tapi/ProviderTable.h"
#include "platform/text/Ascii.h"

namespace tav::tapi {

namespace {

// "device12" -> 12; -1 for anything else ("device", "device01x", "device-1").
int DeviceIndexOf(std::string_view section) {
  const std::string name = text::AsciiLower(section);
  constexpr std::string_view kPrefix = "device";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
  const std::string_view digits = std::string_view(name).substr(kPrefix.size());
  // "device0" passes because its only digit is the zero; "device01" does not.
  if (digits.size() > 1 && digits[0] == '0') return -1;  // one spelling per index
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character it cannot use, so "device12x" leaves end short. A
  // number too large for int sets ec.
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 0) return -1;
  return value;
}

}  // namespace

BackendRegistry<Provider>& Providers() {
  static BackendRegistry<Provider> table;
  static std::once_flag once;
  // Registers on the table directly: RegisterProvider calls Providers() and would enter the same
  // call_once again.
  std::call_once(once, [] { table.Register("virtual", MakeVirtualProvider(), kVirtualProviderPriority); });
  return table;
}

std::string DeviceSettings::Get(std::string_view key, std::string_view def) const {
  const std::string k = text::AsciiLower(key);
  // When a key occurs twice, the first in file order wins.
  for (const auto& [name, value] : values) {
    if (text::AsciiLower(name) == k) return value;
  }
  return std::string(def);
}

int DeviceSettings::GetInt(std::string_view key, int def) const {
  const std::string v = Get(key);
  int value = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  // The whole value must be a number: "30" gives 30, "30s" and a missing key give def.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return def;
  return value;
}

bool DeviceSettings::GetBool(std::string_view key, bool def) const {
  const std::string v = text::AsciiLower(Get(key));
  if (v == "true" || v == "1" || v == "yes") return true;
  if (v == "false" || v == "0" || v == "no") return false;
  return def;
}

std::string TelephonyConfigFile() {
  const std::string user = registry::ConfigFolder(registry::Scope::User) + "telephony.ini";
  if (fs::Exists(user)) return user;
  const std::string system = registry::ConfigFolder(registry::Scope::System) + "telephony.ini";
  if (fs::Exists(system)) return system;
  // With neither file present the user path is returned, and ReadDeviceList answers nullopt for
  // it.
  return user;
}

std::optional<std::vector<DeviceSettings>> ReadDeviceList(const std::string& path) {
  if (!fs::Exists(path)) return std::nullopt;
  std::vector<DeviceSettings> out;
  for (const std::string& section : profile::SectionNames(path)) {
    const int index = DeviceIndexOf(section);
    if (index < 0 || index >= kMaxDevices) continue;
    // "Device1" and "device1" are the same index; the first section is kept.
    if (std::any_of(out.begin(), out.end(), [&](const auto& d) { return d.index == index; })) continue;
    DeviceSettings d;
    d.index = index;
    d.section = section;
    d.values = profile::ReadSection(path, section);
    d.provider = text::AsciiLower(d.Get("provider"));
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  return out;
}

void RegisterProvider(std::shared_ptr<Provider> provider, int priority) {
  if (!provider) return;
  // Taken before the call below, which moves provider away.
  const std::string name = provider->Name();
  Providers().Register(name, std::move(provider), priority);
}

void UnregisterProvider(std::string_view name) { Providers().Unregister(name); }

std::shared_ptr<Provider> FindProvider(std::string_view name) { return Providers().Find(name); }

}  // namespace tav::tapi
