// The whole program's call path in virtual time: the application object with the
// program's own telephony (TAPI lines, call sessions) on a virtual line, on the
// default data of a new installation. Started hidden at logon, it builds its lines
// after a second, answers with the default greeting, takes the caller's message into
// "Default" and wakes the notification worker for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/TavlornApp.h"
#include "app/TavlornLines.h"
#include "app/data/DefaultData.h"
#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/virtual/VirtualLine.h"
#include "platform/ui/Ui.h"
#include "store/CallLog.h"
#include "store/Clock.h"
#include "store/Folders.h"
#include "store/Settings.h"
#include "support/TempFolder.h"
#include "telephony/LTapiLine.h"

namespace tav {
namespace {

class CountingWorker final : public AppWorker {
 public:
  explicit CountingWorker(Loop& loop) : loop_(loop) {}
  void Start() override { starts.push_back(loop_.TickMs()); }
  bool Stop(int) override { return true; }
  std::vector<std::int64_t> starts;

 private:
  Loop& loop_;
};

class TavlornCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Loop::SetCurrent(&loop_);
    ui::SetCurrent(&ui_);
    UseDataFolder(tmp_.path());
    ASSERT_TRUE(defaultdata::Install(TheFolders(), TAV_DEFAULT_DATA_DIR "/").ok);
    tapi::DeviceSettings device;
    device.index = 0;
    device.section = "device0";
    device.provider = "virtual";
    device.values = {{"provider", "virtual"}, {"ringinterval", "6"}};
    tapi::UseDevices(std::vector<tapi::DeviceSettings>{device});
  }
  void TearDown() override {
    app_.reset();
    telephony_ = {};
    LTapiLine::TapiShutdown();
    tapi::UseDevices(std::nullopt);
    ui::SetCurrent(nullptr);
    Loop::SetCurrent(nullptr);
  }

  test::TempFolder tmp_;
  VirtualLoop loop_;
  ui::ScriptedUi ui_;
  CountingWorker worker_{loop_};
  TavlornTelephony telephony_;
  std::unique_ptr<TavlornApp> app_;
};

TEST_F(TavlornCallTest, LogonStartAnswersWithTheDefaultGreetingAndTakesAMessage) {
  telephony_ = MakeTavlornTelephony(loop_);
  TavlornParts parts;
  parts.lines = telephony_.lines.get();
  parts.sessions = telephony_.sessions.get();
  parts.worker = &worker_;
  parts.forwardOps = telephony_.forwardOps;
  app_ = std::make_unique<TavlornApp>(loop_, parts);
  app_->Start("/logon");
  EXPECT_FALSE(app_->WindowShown());
  loop_.AdvanceMs(1000);
  ASSERT_EQ(app_->Lines().Count(), 1) << (ui_.Shown().empty() ? "" : ui_.Shown()[0].text);
  tapi::VirtualLine* vline = tapi::VirtualLineOf(0);
  ASSERT_NE(vline, nullptr);

  // The caller waits a moment into the greeting, presses 1, speaks for 8 s after the
  // tone and hangs up.
  tapi::IncomingCall call;
  call.caller = tapi::CallerNumber("5551234", "Ann Caller");
  call.script.Wait(2).Key('1').Wait(1).Tone(440, 8000, -10).Wait(8).HangUp();
  auto record = vline->Ring(std::move(call));
  ASSERT_NE(record, nullptr);
  const std::string ini = TheFolders().mailboxes + "Default ICM000000.ini";
  ASSERT_TRUE(loop_.RunUntil([&] { return record->ended; }, 120'000)) << record->log.size();
  loop_.AdvanceMs(3000);

  EXPECT_TRUE(record->connected);
  // It heard the greeting from the start (not silence).
  ASSERT_GT(record->played.size(), 8000u);
  EXPECT_TRUE(fs::IsFile(ini));
  EXPECT_TRUE(fs::IsFile(TheFolders().mailboxes + "Default ICM000000.wav"));
  EXPECT_EQ(GetString(ini, "message", "cid", ""), "5551234");
  EXPECT_EQ(GetString(ini, "message", "mailboxname", ""), "Default");
  const std::string log = test::ReadBytes(CallLogFileName(TheFolders().logs, LocalNowSeconds()));
  EXPECT_NE(log.find("[Answered]"), std::string::npos) << log;
  app_->Shutdown();
  EXPECT_TRUE(test::ReadBytes(CallLogFileName(TheFolders().logs, LocalNowSeconds()))
                  .ends_with(" Tavlorn Exit"));
}

}  // namespace
}  // namespace tav
