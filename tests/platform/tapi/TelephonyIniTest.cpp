// The device list: telephony.ini beside the folder registrations, the provider
// registry, and what a fresh installation without the file gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/Tapi.h"
#include "platform/tapi/virtual/VirtualLine.h"
#include "support/TempFolder.h"

namespace tav::tapi {
namespace {

// Each test gets a fresh folder, and the environment variable makes the configuration lookup go
// there. That variable and the provider registry outlive a fixture object, so TearDown has to undo
// both or one test would change what the next one finds.
class TelephonyIniTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TAVLORN_CONFIG_DIR", folder.path().c_str(), 1); }
  void TearDown() override {
    // Zero means there is nothing to shut down. A test that calls lineShutdown itself must clear
    // app or initialise again, or the same handle would be shut down twice.
    if (app) lineShutdown(app);
    ::unsetenv("TAVLORN_CONFIG_DIR");
    // Runs after each test, including those that registered nothing, so "sip" is already absent in
    // most cases.
    UnregisterProvider("sip");
  }
  // Creates missing parent folders, which the "system/" path needs. The temporary stream closes at
  // the end of its statement, so the text is on disk before Init reads it.
  void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }
  // Returns the device count and overwrites app, so an earlier handle must be shut down first.
  DWORD Init() {
    DWORD n = 0;
    EXPECT_EQ(lineInitialize(&app, &loop, nullptr, "test", &n), 0);
    return n;
  }
  std::string Name(DWORD device, LONG* result = nullptr) {
    // The name lies at an offset inside this same buffer, so it must be larger than the fixed
    // structure. dwTotalSize tells the callee how much it may fill.
    alignas(8) char buf[1264] = {};
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buf);
    caps->dwTotalSize = sizeof buf;
    const LONG r = lineGetDevCaps(app, device, TAPI_VERSION_1_4, 0, caps);
    if (result) *result = r;
    // Failure also gives an empty string, so pass result to tell it from an unnamed device.
    return r == 0 ? std::string(FieldText(caps, caps->dwLineNameSize, caps->dwLineNameOffset)) : "";
  }

  test::TempFolder folder;
  VirtualLoop loop;
  HLINEAPP app = 0;
};

// The count is the highest device number plus one: [device4] gives 5. [misc] is ignored and
// [device01] does not count as device 1, which leaves a gap there. Section, provider and key names
// match in any case.
TEST_F(TelephonyIniTest, SectionsGiveDevicesByTheirNumber) {
  EXPECT_EQ(TelephonyConfigFile(), folder.path() + "telephony.ini");
  Write(folder.path() + "telephony.ini",
        "[device0]\r\nprovider=virtual\r\nname=Front Desk\r\n"
        "[misc]\r\nprovider=virtual\r\n"
        "[device01]\r\nprovider=virtual\r\n"
        "[DEVICE2]\r\nprovider=Virtual\r\nname=Back Office\r\nrefusecombinedmodes=true\r\n"
        "[device3]\r\nprovider=carrier-pigeon\r\n"
        "[device4]\r\nname=no provider\r\n");
  ASSERT_EQ(Init(), 5u);
  EXPECT_EQ(Name(0), "Front Desk");
  LONG r = 0;
  Name(1, &r);
  EXPECT_EQ(r, LINEERR_NODEVICE);  // indices of later devices never shift
  EXPECT_EQ(Name(2), "Back Office");
  EXPECT_TRUE(VirtualLineOf(2)->Config().refuseCombinedModes);
  Name(3, &r);
  // A section with an unusable provider keeps its number, but reports another error than a gap
  // does.
  EXPECT_EQ(r, LINEERR_NODRIVER);
  EXPECT_NE(DeviceError(3).find("unknown provider 'carrier-pigeon'"), std::string::npos);
  EXPECT_NE(DeviceError(4).find("no provider"), std::string::npos);
  ASSERT_TRUE(DeviceConfig(2));
  EXPECT_EQ(DeviceConfig(2)->Get("NAME"), "Back Office");
}

// The user's own file is absent here because the folder is new, so the lookup falls through to the
// "system" subfolder.
TEST_F(TelephonyIniTest, TheSystemFileServesWhenTheUserHasNone) {
  Write(folder.path() + "system/telephony.ini", "[device0]\nprovider=virtual\nname=Shared\n");
  EXPECT_EQ(TelephonyConfigFile(), folder.path() + "system/telephony.ini");
  ASSERT_EQ(Init(), 1u);
  EXPECT_EQ(Name(0), "Shared");
}

TEST_F(TelephonyIniTest, WithoutTheFileTheProvidersDefaultsAreUsed) {
  EXPECT_EQ(Init(), 0u);  // nobody offers a default device yet
  lineShutdown(app);
  app = 0;

  // A provider registered by the program, offering one device to a fresh installation.
  struct Fake : Provider {
    std::string Name() const override { return "sip"; }
    std::unique_ptr<ProviderLine> CreateLine(const DeviceSettings& s, Loop& loop, std::string&) override {
      VirtualLineConfig c;
      // The name carries the section and the account, so reading it back shows which settings
      // reached CreateLine. DefaultDevices sets no section, yet "device0" is expected: the number
      // comes from the place in the list.
      c.name = "made from " + s.section + " " + s.Get("account");
      return std::make_unique<VirtualLine>(c, loop);
    }
    std::vector<DeviceSettings> DefaultDevices() const override {
      DeviceSettings d;
      d.values = {{"account", "direct"}};
      return {d};
    }
  };
  RegisterProvider(std::make_shared<Fake>());
  ASSERT_EQ(Init(), 1u);
  EXPECT_EQ(Name(0), "made from device0 direct");
  EXPECT_EQ(DeviceConfig(0)->provider, "sip");
}

TEST_F(TelephonyIniTest, VirtualSettingsFromTheFile) {
  Write(folder.path() + "telephony.ini",
        "[device0]\nprovider=virtual\nmediamodes=DATAMODEM\n"
        "[device1]\nprovider=virtual\nmediamodes=automatedvoice|g3fax\nringinterval=2.5\n"
        "transfer=refuselater\nhandoff=accept\nwavein=fail\noutgoing=busy\nanswerafter=5\n"
        "[device2]\nprovider=virtual\ntransfer=sideways\nringinterval=-1\n");
  ASSERT_EQ(Init(), 3u);
  alignas(8) char buf[1264] = {};
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(buf);
  caps->dwTotalSize = sizeof buf;
  ASSERT_EQ(lineGetDevCaps(app, 0, TAPI_VERSION_1_4, 0, caps), 0);
  EXPECT_EQ(caps->dwMediaModes, LINEMEDIAMODE_DATAMODEM);  // not a voice line
  const VirtualLineConfig& c = VirtualLineOf(1)->Config();
  // Modes are joined with "|" and read without regard to case, as "DATAMODEM" above also shows.
  EXPECT_EQ(c.mediaModes, LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_G3FAX);
  // The file gives seconds and the configuration holds milliseconds: 2.5 becomes 2500, and
  // answerafter=5 becomes 5000.
  EXPECT_EQ(c.ringIntervalMs, 2500);
  EXPECT_EQ(c.transfer, VirtualLineConfig::Transfer::kRefuseLater);
  EXPECT_TRUE(c.handoffTaken);
  EXPECT_TRUE(c.waveInFails);
  EXPECT_FALSE(c.waveOutFails);
  EXPECT_EQ(c.outgoing.result, OutgoingCall::Result::kBusy);
  EXPECT_EQ(c.outgoing.answerAfterMs, 5000);
  // Mistyped values keep their defaults; the line still works.
  const VirtualLineConfig& d = VirtualLineOf(2)->Config();
  EXPECT_EQ(d.transfer, VirtualLineConfig::Transfer::kAccept);
  EXPECT_EQ(d.ringIntervalMs, 6000);
  std::string error;
  // Parsing the stored settings again yields the messages. They follow the parser's order, not the
  // file's, where transfer comes first.
  VirtualLine::ConfigFrom(*DeviceConfig(2), error);
  EXPECT_EQ(error, "ringinterval out of range; transfer: 'sideways'");
}

TEST_F(TelephonyIniTest, ConfigDialogGoesToTheHook) {
  Init();
  EXPECT_EQ(lineConfigDialog(0, nullptr, nullptr), LINEERR_BADDEVICEID);
  Write(folder.path() + "telephony.ini", "[device0]\nprovider=virtual\n");
  // The new file is only picked up by initialising again, so the device exists after this restart.
  lineShutdown(app);
  Init();
  EXPECT_EQ(lineConfigDialog(0, nullptr, nullptr), LINEERR_OPERATIONUNAVAIL);
  DWORD seen = 99;
  // The hook's return value becomes the result of lineConfigDialog. It captures a local by
  // reference, so it must be removed before the test returns.
  SetLineConfigDialogHook([&](DWORD device, void*, std::string_view cls) {
    seen = device;
    return cls == "tapi/line" ? 0 : LINEERR_INVALDEVICECLASS;
  });
  EXPECT_EQ(lineConfigDialog(0, nullptr, "tapi/line"), 0);
  EXPECT_EQ(seen, 0u);
  SetLineConfigDialogHook(nullptr);
}

}  // namespace
}  // namespace tav::tapi
