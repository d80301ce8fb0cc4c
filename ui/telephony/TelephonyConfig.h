// telephony.ini as the SIP account editor holds it while the owner edits: every
// section in file order (accounts, devices and anything else, kept as found), checked
// with the SIP provider's own reader before it is written back.
//
// Writing changes only what was edited, in one atomic replace of the file, which is
// created private (0600) and made private again if it was not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav::sip {
struct SipAccountConfig;
}

namespace tav::telephony {

struct ConfigSection {
  std::string name;  // "account0", "device3"
  std::vector<std::pair<std::string, std::string>> values;

  std::optional<std::string> Find(std::string_view key) const;
  std::string Get(std::string_view key, std::string_view def = {}) const;
  // Sets (or adds) key; an empty value for a key that is missing adds nothing.
  void Set(std::string_view key, std::string_view value);
};

// "account12" -> 12 for prefix "account"; -1 for anything else.
int SectionIndex(std::string_view section, std::string_view prefix);

class TelephonyConfig {
 public:
  // The file's sections, or a fresh installation's when it does not exist.
  static TelephonyConfig Load(const std::string& path);

  const std::string& Path() const { return path_; }
  bool FileExisted() const { return existed_; }

  std::vector<ConfigSection>& Sections() { return sections_; }
  const std::vector<ConfigSection>& Sections() const { return sections_; }
  ConfigSection* Section(std::string_view name);
  const ConfigSection* Section(std::string_view name) const;
  // Account and device sections, by index.
  std::vector<int> Accounts() const;
  std::vector<int> Devices() const;
  // A new section with the lowest free index: an account with the defaults of a
  // fresh one, listening on the next free port, or a SIP line of account.
  int AddAccount();
  int AddDevice(int account);
  void RemoveSection(std::string_view name);
  // The devices that name account (their key "account", default 0).
  std::vector<int> DevicesOf(int account) const;

  // The first value that cannot be used, as the owner should read it ("account1:
  // listenport=99999 is not a number from 1 to 65535"); empty when all are fine.
  std::string Validate() const;
  std::string ValidateAccount(int account) const;
  // The account as the provider reads it; false with error when it cannot be used.
  bool AccountConfig(int account, sip::SipAccountConfig& config, std::string& error) const;

  // Writes the edits back; false with error when the file cannot be written.
  bool Save(std::string& error) const;

 private:
  std::string path_;
  bool existed_ = false;
  std::vector<ConfigSection> sections_;
  std::vector<ConfigSection> loaded_;  // as read, to write only what changed
};

}  // namespace tav::telephony
