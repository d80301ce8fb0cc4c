// The settings of one SIP account and the address filter that guards it.
//
// telephony.ini holds accounts in sections [account0], [account1] ... and the line
// devices in [device0] ... (provider=sip, account=N). A key that an account section
// lacks may be given in the device section itself, so a device can carry a whole
// account (tests, a one-line setup). The keys are documented in the README.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tapi/Provider.h"

namespace tav::sip {

struct SipAccountConfig {
  std::string key;               // "0": the account section's number
  std::string identity = "sip:tavlorn@127.0.0.1";  // our address of record
  std::string displayName;       // shown to those we call
  std::string registrar;         // "sip:host[:port]", empty: no registration
  std::string outboundProxy;     // "sip:host[:port]", empty: none
  std::string authUser;          // empty: the identity's user part
  std::string password;          // never logged
  std::string listenAddress = "127.0.0.1";
  int listenPort = 5060;
  std::string transport = "udp";  // udp | tcp
  std::string mediaAddress;      // address put in SDP; empty: the listen address
  int rtpPortMin = 40000;
  int rtpPortMax = 40999;
  int ringIntervalMs = 6000;
  int registerExpiresS = 3600;
  std::string faxTarget;         // number or sip: URI for fax hand-off, empty: none
  std::string allowFrom;         // addresses or networks, empty: see AddressFilter
  std::string resolvConf;        // resolver file for the stack; empty: the system's

  // The identity's domain (host[:port]) and user part.
  std::string Domain() const;
  std::string User() const;
  // "sip:127.0.0.1:5060;transport=udp" for the stack to bind.
  std::string ListenUrl() const;
  // Where the account's settings live, for log lines: "account0".
  std::string Name() const { return "account" + key; }
};

// Reads the account a device names: the file's [account<N>] section (path may be
// empty or missing) with the device's own keys filling the gaps. error explains a
// value that cannot be used (a bad port, an unknown transport).
bool ReadAccountConfig(const std::string& path, const tapi::DeviceSettings& device,
                       SipAccountConfig& config, std::string& error);

// Writes the file of a fresh installation: one account on 127.0.0.1:5060 without
// registration and `lines` devices of it. Created with mode 0600 because the owner
// will put a password into it. False when it cannot be written or already exists.
bool WriteDefaultTelephonyFile(const std::string& path, int lines);
// The device sections WriteDefaultTelephonyFile writes, as settings.
std::vector<tapi::DeviceSettings> DefaultSipDevices(int lines);

// Tightens an existing file that holds passwords to mode 0600 (it may have been
// copied in with wider rights). Returns whether it changed anything.
bool ProtectTelephonyFile(const std::string& path);

// "addresses or networks": 192.0.2.7, 10.0.0.0/8, ::1, 2001:db8::/32, separated by
// commas or blanks. An empty filter lets everyone in, unless registrar hosts are
// set (then only their addresses). Parsing is lenient: a word that is neither an
// address nor a network is reported and ignored.
class AddressFilter {
 public:
  // Returns the words that could not be parsed (empty when all were fine).
  std::vector<std::string> Parse(std::string_view text);
  void AddHostAddress(const sockaddr_storage& address);
  bool Empty() const { return entries_.empty(); }
  bool Allows(const sockaddr* address) const;

 private:
  struct Entry {
    int family = AF_INET;
    std::uint8_t bytes[16] = {};
    int prefix = 32;
  };
  std::vector<Entry> entries_;
};

// "host[:port]" of a "sip:host[:port];params" URI (for resolving registrar and proxy).
std::string UriHost(std::string_view uri);

}  // namespace tav::sip
