/*
 * Turns the text settings of a SIP account into a checked SipAccountConfig, writes a first
 * telephony file filled with defaults, and matches request sources against address lists.
 * ReadAccountConfig collects the values first and validates them afterwards, using User and Domain
 * to cut up the identity. The file writer takes most of its values from a default-constructed
 * SipAccountConfig, the same object the reader falls back on. In AddressFilter, Parse and
 * AddHostAddress both append to one entry list, which Allows then searches.
 */
#include "platform/sip/SipAccountConfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "platform/fs/Fs.h"
#include "platform/profile/Profile.h"
#include "platform/text/Ascii.h"

namespace tav::sip {

namespace {

// The whole text must be a number: "5060" passes, while "", "5060x" and " 5060" fail. On failure
// out may already have been overwritten ("50x" leaves 50), so callers must not use it then.
bool ToInt(std::string_view s, int& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "sip:user@host:port;x" -> the part after the scheme and before parameters.
std::string_view UriBody(std::string_view uri) {
  // The colon must be among the first five characters, just enough for "sips:". In "host:5060" a
  // colon also sits at 4, so the scheme is compared too and the text stays whole.
  if (auto colon = uri.find(':'); colon != std::string_view::npos && colon < 5 &&
                                  (text::AsciiLower(uri.substr(0, colon)) == "sip" || text::AsciiLower(uri.substr(0, colon)) == "sips"))
    uri.remove_prefix(colon + 1);
  if (auto semi = uri.find_first_of(";?>"); semi != std::string_view::npos) uri = uri.substr(0, semi);
  return uri;
}

}  // namespace

// A port stays in the result: "sip:anna@pbx:5070;lr" gives "pbx:5070". Without an @ the whole body
// is taken as the host.
std::string UriHost(std::string_view uri) {
  std::string_view body = UriBody(uri);
  if (auto at = body.rfind('@'); at != std::string_view::npos) body.remove_prefix(at + 1);
  return std::string(body);
}

std::string SipAccountConfig::Domain() const { return UriHost(identity); }

// Splits at the last @, as UriHost does, so the two halves always fit together. Empty when there
// is no @, which ReadAccountConfig uses to refuse an identity without a user.
std::string SipAccountConfig::User() const {
  std::string_view body = UriBody(identity);
  const auto at = body.rfind('@');
  return at == std::string_view::npos ? std::string() : std::string(body.substr(0, at));
}

std::string SipAccountConfig::ListenUrl() const {
  // Only an IPv6 address contains a colon. It needs brackets, or its end would run into the port:
  // "::1" with port 5060 becomes "sip:[::1]:5060".
  const bool v6 = listenAddress.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + listenAddress + "]" : listenAddress;
  return "sip:" + host + ":" + std::to_string(listenPort) + ";transport=" + transport;
}

// Resets c before reading, so nothing survives from an earlier call. On false, error says which
// setting was refused and c is only partly filled, so it must not be used.
bool ReadAccountConfig(const std::string& path, const tapi::DeviceSettings& device,
                       SipAccountConfig& c, std::string& error) {
  c = SipAccountConfig();
  c.key = device.Get("account", "0");
  const std::string section = "account" + c.key;
  // Lookup order is the account's section in the file, then the device's own settings, then the
  // default. With an empty path the file is skipped.
  auto get = [&](std::string_view key, const std::string& def) -> std::string {
    if (!path.empty()) {
      if (auto v = profile::Find(path, section, key)) return *v;
    }
    return device.Get(key, def);
  };
  // The default goes through text and the same range check as a configured value, so a default
  // outside lo to hi would be refused as well.
  auto getInt = [&](std::string_view key, int def, int lo, int hi, int& out) {
    const std::string v = get(key, std::to_string(def));
    int n = 0;
    if (!ToInt(v, n) || n < lo || n > hi) {
      error = section + ": " + std::string(key) + "=" + v + " is not a number from " +
              std::to_string(lo) + " to " + std::to_string(hi);
      return false;
    }
    out = n;
    return true;
  };
  c.identity = get("identity", c.identity);
  c.displayName = get("displayname", "");
  c.registrar = get("registrar", "");
  c.outboundProxy = get("outboundproxy", "");
  c.authUser = get("authuser", "");
  c.password = get("password", "");
  c.listenAddress = get("listenaddress", c.listenAddress);
  c.transport = text::AsciiLower(get("transport", c.transport));
  c.mediaAddress = get("mediaaddress", "");
  c.faxTarget = get("faxtarget", "");
  c.allowFrom = get("allowfrom", "");
  c.resolvConf = get("resolvconf", "");
  int ringS = 6;
  // The chain stops at the first bad number, so error names that one and later settings keep their
  // defaults.
  if (!getInt("listenport", c.listenPort, 1, 65535, c.listenPort) ||
      !getInt("rtpportmin", c.rtpPortMin, 1024, 65534, c.rtpPortMin) ||
      !getInt("rtpportmax", c.rtpPortMax, 1024, 65534, c.rtpPortMax) ||
      !getInt("ringinterval", 6, 1, 60, ringS) ||
      !getInt("registerexpires", c.registerExpiresS, 60, 86400, c.registerExpiresS))
    return false;
  c.ringIntervalMs = ringS * 1000;
  // The range must span at least three port numbers: 10000 to 10001 is refused, 10000 to 10002
  // passes.
  if (c.rtpPortMax < c.rtpPortMin + 2) {
    error = section + ": rtpportmax must be above rtpportmin";
    return false;
  }
  if (c.transport != "udp" && c.transport != "tcp") {
    error = section + ": transport=" + c.transport + " (udp or tcp)";
    return false;
  }
  if (c.identity.rfind("sip:", 0) != 0 && c.identity.rfind("sips:", 0) != 0) c.identity = "sip:" + c.identity;
  if (c.User().empty() || c.Domain().empty()) {
    error = section + ": identity=" + c.identity + " is not user@domain";
    return false;
  }
  // Only the return value of inet_pton matters here; the IPv6-sized buffer is large enough for
  // both families. Host names are refused, as nothing is resolved.
  in6_addr probe;
  if (::inet_pton(AF_INET, c.listenAddress.c_str(), &probe) != 1 &&
      ::inet_pton(AF_INET6, c.listenAddress.c_str(), &probe) != 1) {
    error = section + ": listenaddress=" + c.listenAddress + " is not a numeric address";
    return false;
  }
  if (c.mediaAddress.empty()) {
    // A wildcard address can be bound but not given to a caller as the place to send audio, so it
    // cannot serve as the media address.
    if (c.listenAddress == "0.0.0.0" || c.listenAddress == "::") {
      error = section + ": listening on every address needs mediaaddress (the address callers send audio to)";
      return false;
    }
    c.mediaAddress = c.listenAddress;
  }
  return true;
}

std::vector<tapi::DeviceSettings> DefaultSipDevices(int lines) {
  std::vector<tapi::DeviceSettings> out;
  for (int i = 0; i < lines; ++i) {
    tapi::DeviceSettings d;
    d.index = i;
    d.section = "device" + std::to_string(i);
    d.provider = "sip";
    d.values = {{"provider", "sip"}, {"account", "0"}, {"name", "SIP Line " + std::to_string(i + 1)}};
    out.push_back(std::move(d));
  }
  return out;
}

bool WriteDefaultTelephonyFile(const std::string& path, int lines) {
  if (const auto slash = path.rfind('/'); slash != std::string::npos && slash > 0)
    fs::CreateDirectories(path.substr(0, slash), 0700);  // private: the file holds passwords
  // O_EXCL makes the call fail when the file exists, so a user's settings and passwords are never
  // overwritten. Mode 0600 applies from creation, before any value is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static constexpr char kHead[] =
      "; Telephony devices and SIP accounts. This file holds passwords: keep it mode 0600.\r\n";
  const bool headOk = ::write(fd, kHead, sizeof kHead - 1) == static_cast<ssize_t>(sizeof kHead - 1);
  ::close(fd);
  if (!headOk) return false;
  const SipAccountConfig d;
  // The literal "6" must stay equal to the ringinterval default in ReadAccountConfig, since no
  // config field holds it in seconds.
  const std::pair<const char*, std::string> account[] = {
      {"identity", d.identity},       {"displayname", ""},
      {"registrar", ""},              {"outboundproxy", ""},
      {"authuser", ""},               {"password", ""},
      {"listenaddress", d.listenAddress}, {"listenport", std::to_string(d.listenPort)},
      {"transport", d.transport},     {"mediaaddress", ""},
      {"rtpportmin", std::to_string(d.rtpPortMin)}, {"rtpportmax", std::to_string(d.rtpPortMax)},
      {"ringinterval", "6"},          {"registerexpires", std::to_string(d.registerExpiresS)},
      {"faxtarget", ""},              {"allowfrom", ""},
  };
  bool ok = true;
  // Once a write fails, ok stays false and the remaining writes are skipped, here and in the
  // device loop.
  for (const auto& [k, v] : account) ok = ok && profile::WriteString(path, "account0", k, v);
  for (const auto& dev : DefaultSipDevices(lines))
    for (const auto& [k, v] : dev.values) ok = ok && profile::WriteString(path, dev.section, k, v);
  return ok;
}

// True only when the mode was really changed, for example 0644 to 0600. False covers a missing
// file, one already private and a failed chmod alike.
bool ProtectTelephonyFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 077) == 0) return false;
  return ::chmod(path.c_str(), st.st_mode & 0700) == 0;
}

// Adds the valid entries and returns the words it could not use, so one typo does not discard the
// rest. Repeated calls add to the list.
std::vector<std::string> AddressFilter::Parse(std::string_view text) {
  std::vector<std::string> bad;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == '\t' || text[i] == ';')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ',' && text[j] != ' ' && text[j] != '\t' && text[j] != ';') ++j;
    if (j == i) break;
    const std::string word(text.substr(i, j - i));
    i = j;
    std::string address = word;
    // -1 stands for no prefix given and becomes 32 or 128 below, which matches just that one host.
    int prefix = -1;
    if (auto slash = word.find('/'); slash != std::string::npos) {
      address = word.substr(0, slash);
      if (!ToInt(std::string_view(word).substr(slash + 1), prefix)) {
        bad.push_back(word);
        continue;
      }
    }
    Entry e;
    if (::inet_pton(AF_INET, address.c_str(), e.bytes) == 1) {
      e.family = AF_INET;
      e.prefix = prefix < 0 ? 32 : prefix;
      if (e.prefix > 32) {
        bad.push_back(word);
        continue;
      }
    } else if (::inet_pton(AF_INET6, address.c_str(), e.bytes) == 1) {
      e.family = AF_INET6;
      e.prefix = prefix < 0 ? 128 : prefix;
      if (e.prefix > 128) {
        bad.push_back(word);
        continue;
      }
    } else {
      bad.push_back(word);
      continue;
    }
    entries_.push_back(e);
  }
  return bad;
}

// Adds a single host with a full-length prefix. Families other than IPv4 and IPv6 are ignored
// silently.
void AddressFilter::AddHostAddress(const sockaddr_storage& address) {
  Entry e;
  if (address.ss_family == AF_INET) {
    e.family = AF_INET;
    e.prefix = 32;
    std::memcpy(e.bytes, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
  } else if (address.ss_family == AF_INET6) {
    e.family = AF_INET6;
    e.prefix = 128;
    std::memcpy(e.bytes, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
  } else {
    return;
  }
  entries_.push_back(e);
}

// An empty list admits nothing, so a caller for whom no list means everyone must decide that
// before asking.
bool AddressFilter::Allows(const sockaddr* address) const {
  if (address == nullptr) return false;
  std::uint8_t bytes[16];
  int family = address->sa_family;
  if (family == AF_INET) {
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      family = AF_INET;
      std::memcpy(bytes, a6->sin6_addr.s6_addr + 12, 4);
    } else {
      std::memcpy(bytes, &a6->sin6_addr, 16);
    }
  } else {
    return false;
  }
  for (const Entry& e : entries_) {
    if (e.family != family) continue;
    int bits = e.prefix;
    bool match = true;
    for (int b = 0; b < 16 && bits > 0 && match; ++b, bits -= 8) {
      const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
      match = (bytes[b] & mask) == (e.bytes[b] & mask);
    }
    if (match) return true;
  }
  return false;
}

}  // namespace tav::sip
