#include "platform/sip/SipProvider.h"

#include <map>
#include <mutex>

#include "platform/fs/Fs.h"
#include "platform/sip/SipAccount.h"
#include "platform/sip/SipLine.h"
#include "platform/tapi/Tapi.h"

namespace tav::sip {

namespace {

class SipProvider final : public tapi::Provider {
 public:
  std::string Name() const override { return "sip"; }

  std::unique_ptr<tapi::ProviderLine> CreateLine(const tapi::DeviceSettings& settings, Loop& loop,
                                                 std::string& error) override {
    const std::string path = tapi::TelephonyConfigFile();
    const bool haveFile = fs::Exists(path);
    if (haveFile) ProtectTelephonyFile(path);
    SipAccountConfig config;
    if (!ReadAccountConfig(haveFile ? path : std::string(), settings, config, error)) return nullptr;
    // One agent per account and loop; an account whose settings changed since its
    // agent was made (a rebuild after an edit) gets a new one once the old is gone.
    const std::string key = config.key + "@" + std::to_string(reinterpret_cast<std::uintptr_t>(&loop));
    std::shared_ptr<SipAccount> account = accounts_[key].lock();
    if (account && (account->config().ListenUrl() != config.ListenUrl() ||
                    account->config().identity != config.identity ||
                    account->config().registrar != config.registrar ||
                    account->config().password != config.password))
      account.reset();
    if (!account) {
      account = std::make_shared<SipAccount>(loop, config);
      accounts_[key] = account;
    }
    return std::make_unique<SipLine>(loop, settings, account);
  }

  std::vector<tapi::DeviceSettings> DefaultDevices() const override {
    // A fresh installation: write the file the owner will edit, private from the start.
    const std::string path = tapi::TelephonyConfigFile();
    if (!fs::Exists(path)) WriteDefaultTelephonyFile(path, kDefaultLines);
    return DefaultSipDevices(kDefaultLines);
  }

 private:
  std::map<std::string, std::weak_ptr<SipAccount>> accounts_;
};

}  // namespace

std::shared_ptr<tapi::Provider> MakeSipProvider() { return std::make_shared<SipProvider>(); }

void RegisterSipProvider() {
  static std::once_flag once;
  std::call_once(once, [] { tapi::RegisterProvider(MakeSipProvider(), tapi::kSipProviderPriority); });
}

}  // namespace tav::sip
