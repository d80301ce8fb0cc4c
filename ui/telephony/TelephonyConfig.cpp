/*
 * Loads telephony.ini into an in-memory list of sections, lets the caller edit that list, checks
 * it and writes the difference back. Load fills the working list and, for an existing file, a
 * second untouched copy; Save compares the two to find what was deleted. Names of sections and
 * keys match without regard to ASCII case throughout. Save does not check anything itself, so a
 * caller that wants bad values stopped must call Validate first.
 */
#include "ui/telephony/TelephonyConfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "platform/fs/Fs.h"
#include "platform/profile/Profile.h"
#include "platform/sip/SipAccountConfig.h"
#include "platform/sip/SipProvider.h"
#include "platform/tapi/Devices.h"
#include "platform/text/Ascii.h"

namespace tav::telephony {

namespace {

std::vector<ConfigSection> ReadSections(const std::string& path) {
  std::vector<ConfigSection> out;
  for (const std::string& name : profile::SectionNames(path)) out.push_back({name, profile::ReadSection(path, name)});
  return out;
}

// What a fresh installation writes, read back from a scratch copy, so the editor's
// defaults are the provider's own.
const std::vector<ConfigSection>& FreshSections() {
  static const std::vector<ConfigSection> fresh = [] {
    std::vector<ConfigSection> s;
    const std::string scratch = fs::TempFileName("tavlorn-telephony-");
    if (scratch.empty()) return s;
    fs::DeleteFile(scratch);
    if (sip::WriteDefaultTelephonyFile(scratch, sip::kDefaultLines)) s = ReadSections(scratch);
    profile::FlushFile(scratch);
    fs::DeleteFile(scratch);
    return s;
  }();
  return fresh;
}

bool SameName(std::string_view a, std::string_view b) { return text::AsciiLower(a) == text::AsciiLower(b); }

bool IsSipUri(std::string_view v) {
  // Five characters are enough to hold the longer scheme, "sips:"; a shorter value is simply taken
  // whole.
  const std::string lower = text::AsciiLower(v.substr(0, 5));
  return lower.rfind("sip:", 0) == 0 || lower.rfind("sips:", 0) == 0;
}

// An in6_addr is large enough for either family, and the parsed bytes are thrown away. Host names
// are not looked up, so "localhost" is refused.
bool IsNumericAddress(const std::string& a) {
  in6_addr probe;
  return ::inet_pton(AF_INET, a.c_str(), &probe) == 1 || ::inet_pton(AF_INET6, a.c_str(), &probe) == 1;
}

// The device settings the provider would be given: the section's own keys, or for an
// account the account's keys as if a device carried them.
tapi::DeviceSettings AsDevice(const ConfigSection& s, int index) {
  tapi::DeviceSettings d;
  d.index = index;
  d.section = s.name;
  d.values = s.values;
  d.provider = text::AsciiLower(d.Get("provider"));
  return d;
}

}  // namespace

// The first matching key wins. No value means the key is absent, which differs from a key present
// with empty text; Save relies on that to decide what to delete.
std::optional<std::string> ConfigSection::Find(std::string_view key) const {
  for (const auto& [k, v] : values)
    if (SameName(k, key)) return v;
  return std::nullopt;
}

// The default stands in for a missing key, not an empty one: "listenport=" yields empty text, not
// 5060.
std::string ConfigSection::Get(std::string_view key, std::string_view def) const {
  if (auto v = Find(key)) return *v;
  return std::string(def);
}

// An existing key keeps its place and spelling. Setting it to empty leaves it in the list, so Save
// writes it as empty instead of deleting it.
void ConfigSection::Set(std::string_view key, std::string_view value) {
  for (auto& [k, v] : values) {
    if (SameName(k, key)) {
      v = std::string(value);
      return;
    }
  }
  if (!value.empty()) values.emplace_back(std::string(key), std::string(value));
}

// The prefix must be given in lower case, since just the section name is folded.
int SectionIndex(std::string_view section, std::string_view prefix) {
  const std::string name = text::AsciiLower(section);
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string_view digits = std::string_view(name).substr(prefix.size());
  // Callers build the name again from the number, so "account07", which would come back as
  // "account7", gives -1.
  if (digits.size() > 1 && digits[0] == '0') return -1;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing text such as "account1x" and numbers too large for an int are refused too.
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 0) return -1;
  return value;
}

TelephonyConfig TelephonyConfig::Load(const std::string& path) {
  TelephonyConfig c;
  c.path_ = path;
  c.existed_ = fs::Exists(path);
  if (c.existed_) {
    profile::FlushFile(path);
    c.sections_ = ReadSections(path);
    // The snapshot Save compares against. It stays empty for a fresh configuration, which has
    // nothing on disk to delete.
    c.loaded_ = c.sections_;
  } else {
    c.sections_ = FreshSections();
  }
  return c;
}

const ConfigSection* TelephonyConfig::Section(std::string_view name) const {
  for (const ConfigSection& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

// The pointer reaches into sections_, so adding or removing a section can invalidate it. Without
// as_const this overload would call itself forever.
ConfigSection* TelephonyConfig::Section(std::string_view name) {
  return const_cast<ConfigSection*>(std::as_const(*this).Section(name));
}

std::vector<int> TelephonyConfig::Accounts() const {
  std::vector<int> out;
  for (const ConfigSection& s : sections_)
    if (int n = SectionIndex(s.name, "account"); n >= 0 && std::find(out.begin(), out.end(), n) == out.end())
      out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

// Sections numbered kMaxDevices or higher are left out here but stay in sections_, so Save still
// writes them.
std::vector<int> TelephonyConfig::Devices() const {
  std::vector<int> out;
  for (const ConfigSection& s : sections_)
    if (int n = SectionIndex(s.name, "device"); n >= 0 && n < tapi::kMaxDevices &&
                                                std::find(out.begin(), out.end(), n) == out.end())
      out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int> TelephonyConfig::DevicesOf(int account) const {
  std::vector<int> out;
  for (int d : Devices()) {
    const ConfigSection& s = *Section("device" + std::to_string(d));
    // A SIP device without an account key belongs to account 0.
    if (text::AsciiLower(s.Get("provider")) == "sip" && s.Get("account", "0") == std::to_string(account))
      out.push_back(d);
  }
  return out;
}

int TelephonyConfig::AddAccount() {
  const std::vector<int> used = Accounts();
  // Fills gaps first: with accounts 0 and 2 in use, the new one is 1.
  int n = 0;
  while (std::find(used.begin(), used.end(), n) != used.end()) ++n;
  ConfigSection s{"account" + std::to_string(n), {}};
  for (const ConfigSection& f : FreshSections())
    if (SameName(f.name, "account0")) s.values = f.values;
  // A port no other account listens on, so both can run.
  std::set<int> ports;
  // An account without listenport counts as using 5060. Address and transport are ignored, which
  // is stricter than Validate.
  for (int a : used) ports.insert(std::atoi(Section("account" + std::to_string(a))->Get("listenport", "5060").c_str()));
  int port = 5060;
  while (ports.count(port)) ++port;
  // Must follow the copy of the defaults, to replace any port they brought. With 5060 and 5061
  // taken this stores 5062.
  s.Set("listenport", std::to_string(port));
  sections_.push_back(std::move(s));
  return n;
}

int TelephonyConfig::AddDevice(int account) {
  const std::vector<int> used = Devices();
  int n = 0;
  while (std::find(used.begin(), used.end(), n) != used.end()) ++n;
  // Nothing is added when every index is taken; the caller gets -1.
  if (n >= tapi::kMaxDevices) return -1;
  sections_.push_back({"device" + std::to_string(n),
                       {{"provider", "sip"}, {"account", std::to_string(account)}, {"name", "SIP Line " + std::to_string(n + 1)}}});
  return n;
}

// Changes memory alone; the file loses the section at Save. Devices that name a removed account
// are left as they are.
void TelephonyConfig::RemoveSection(std::string_view name) {
  std::erase_if(sections_, [&](const ConfigSection& s) { return SameName(s.name, name); });
}

bool TelephonyConfig::AccountConfig(int account, sip::SipAccountConfig& config, std::string& error) const {
  const ConfigSection* s = Section("account" + std::to_string(account));
  tapi::DeviceSettings d = s ? AsDevice(*s, 0) : tapi::DeviceSettings();
  d.values.emplace_back("account", std::to_string(account));
  return sip::ReadAccountConfig(std::string(), d, config, error);
}

std::string TelephonyConfig::ValidateAccount(int account) const {
  const ConfigSection* s = Section("account" + std::to_string(account));
  // An account that does not exist counts as having no error.
  if (s == nullptr) return {};
  sip::SipAccountConfig config;
  std::string error;
  if (!AccountConfig(account, config, error)) return error;
  const std::string name = s->name + ": ";
  for (const char* key : {"registrar", "outboundproxy"}) {
    const std::string v = s->Get(key);
    if (!v.empty() && (!IsSipUri(v) || sip::UriHost(v).empty()))
      return name + key + "=" + v + " is not a sip: URI (sip:host or sip:host:port)";
  }
  // Text without a SIP scheme, such as a plain number, passes; "sip:" with no host does not.
  if (const std::string fax = s->Get("faxtarget"); IsSipUri(fax) && sip::UriHost(fax).empty())
    return name + "faxtarget=" + fax + " is not a sip: URI";
  if (const std::string media = s->Get("mediaaddress"); !media.empty() && !IsNumericAddress(media))
    return name + "mediaaddress=" + media + " is not a numeric address";
  sip::AddressFilter filter;
  if (const std::vector<std::string> bad = filter.Parse(s->Get("allowfrom")); !bad.empty()) {
    std::string named;
    // Lists all bad entries in one message, for example 'a', 'b' are.
    for (const std::string& b : bad) named += (named.empty() ? "'" : ", '") + b + "'";
    return name + "allowfrom: " + named + (bad.size() == 1 ? " is" : " are") + " neither an address nor a network";
  }
  return {};
}

std::string TelephonyConfig::Validate() const {
  std::set<std::string> listeners;
  for (int a : Accounts()) {
    if (std::string e = ValidateAccount(a); !e.empty()) return e;
    const ConfigSection& s = *Section("account" + std::to_string(a));
    const std::string where = text::AsciiLower(s.Get("transport", "udp")) + " " + s.Get("listenaddress", "127.0.0.1") +
                              ":" + s.Get("listenport", "5060");
    if (!listeners.insert(where).second)
      return s.name + ": another account already listens on " + s.Get("listenaddress", "127.0.0.1") + ":" +
             s.Get("listenport", "5060");
  }
  // A SIP line: its account's keys first, its own filling the gaps, as the provider
  // reads them.
  for (int d : Devices()) {
    const ConfigSection& dev = *Section("device" + std::to_string(d));
    if (text::AsciiLower(dev.Get("provider")) != "sip") continue;
    tapi::DeviceSettings settings = AsDevice(dev, d);
    if (const ConfigSection* acc =
            Section("account" + dev.Get("account", "0"))) {
      settings.values.insert(settings.values.begin(), acc->values.begin(), acc->values.end());
      // Inserted last so that it lands in front of the account's own keys.
      settings.values.insert(settings.values.begin(), {"account", dev.Get("account", "0")});
    }
    sip::SipAccountConfig config;
    std::string error;
    if (!sip::ReadAccountConfig(std::string(), settings, config, error)) return dev.name + ": " + error;
  }
  return {};
}

bool TelephonyConfig::Save(std::string& error) const {
  if (!fs::Exists(path_)) {
    if (const auto slash = path_.rfind('/'); slash != std::string::npos && slash > 0)
      fs::CreateDirectories(path_.substr(0, slash), 0700);
    // O_EXCL makes the open fail if the file has appeared since the check, and mode 0600 applies
    // from creation, before any password is written.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = path_ + ": " + std::strerror(errno);
      return false;
    }
    static constexpr char kHead[] =
        "; Telephony devices and SIP accounts. This file holds passwords: keep it mode 0600.\r\n";
    const bool ok = fs::WriteAll(fd, std::string_view(kHead, sizeof kHead - 1));
    ::close(fd);
    if (!ok) {
      error = path_ + ": cannot be written";
      return false;
    }
  }
  sip::ProtectTelephonyFile(path_);
  profile::FlushFile(path_);
  const std::vector<ConfigSection> before = existed_ ? loaded_ : std::vector<ConfigSection>();
  profile::Batch batch;
  // Deletions come from the snapshot: a section no longer in the list goes whole, otherwise just
  // its missing keys.
  for (const ConfigSection& old : before) {
    const auto now = std::find_if(sections_.begin(), sections_.end(), [&](const auto& s) { return SameName(s.name, old.name); });
    if (now == sections_.end()) {
      batch.DeleteSection(old.name);
      continue;
    }
    for (const auto& [k, v] : old.values)
      if (!now->Find(k)) batch.Delete(old.name, k);
  }
  // Queues all current values, edited or not, to be applied together with the deletions.
  for (const ConfigSection& s : sections_)
    for (const auto& [k, v] : s.values) batch.Set(s.name, k, v);
  if (!profile::Apply(path_, batch)) {
    error = path_ + ": cannot be written";
    return false;
  }
  profile::FlushFile(path_);
  return true;
}

}  // namespace tav::telephony
