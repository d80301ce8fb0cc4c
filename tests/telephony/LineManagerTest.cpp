// The line manager against a real settings.ini in a temporary data folder, with fake
// devices, fake lines and recording sessions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Settings.h"
#include "support/telephony/FakeLine.h"
#include "telephony/LineManager.h"
#include "support/TempFolder.h"

namespace tav::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Checks how LineManager turns the [lineN] sections of the settings into lines, and how it fills
// those sections from the voice devices when none is in use. One FakeDevices object serves as both
// line and session factory; it answers from voice, tapiWorks and opensWork, and leaves two
// records, the shared transcript log_ and the list opens. The fixture points the data folder and
// the user interface at its own before a test. The tests then write sections, call Setup and
// compare the lines, the records, the written keys and the boxes shown.
class FakeDevices : public LineFactory, public SessionFactory {
 public:
  explicit FakeDevices(Transcript& log) : log_(log) {}

  bool TapiInit() override {
    log_.push_back("TapiInit");
    return tapiWorks;
  }
  int DeviceCount() override {
    log_.push_back("DeviceCount");
    return static_cast<int>(voice.size());
  }
  bool IsVoiceLine(int device) override {
    return device >= 0 && device < static_cast<int>(voice.size()) && voice[device];
  }
  // The number counts lines created since the fixture began, not sections: the first line is L0
  // even when it belongs to [line1].
  std::unique_ptr<LPhoneLine> CreateLine() override {
    return std::make_unique<FakeLine>(log_, "L" + std::to_string(created_++));
  }
  // The session's name is read from the line, so the manager has to attach the session before
  // opening. The attempt is recorded before the result is given, so refused opens appear in opens
  // too.
  bool OpenLine(LPhoneLine& line, int device, int endOfCallMode) override {
    auto* session = static_cast<RecordingHandler*>(line.AnswerHandler());
    opens.push_back((session ? session->Name() : "-") + " device=" + std::to_string(device) +
                    " mode=" + std::to_string(endOfCallMode));
    return opensWork;
  }
  std::unique_ptr<LCallHandler> CreateSession(int lineNumber) override {
    return std::make_unique<RecordingHandler>(log_, "S" + std::to_string(lineNumber));
  }

  bool tapiWorks = true;
  bool opensWork = true;
  // Indexed by device number; its size is the device count.
  std::vector<bool> voice;
  std::vector<std::string> opens;  // "SESSION device=D mode=M" per OpenLine

 private:
  Transcript& log_;
  int created_ = 0;
};

class LineManagerTest : public ::testing::Test {
 protected:
  // The data folder is switched before SettingsFile() is asked, so file_ lies in the temporary
  // folder.
  void SetUp() override {
    dir_ = tmp_.path();
    UseDataFolder(dir_);
    file_ = SettingsFile();
    ui::SetCurrent(&ui_);
  }
  // Runs while tmp_ and ui_ still exist, since members are destroyed after TearDown.
  void TearDown() override {
    ui::SetCurrent(nullptr);
    FlushFile(file_);
  }

  void UseSection(int n, bool use = true) { SetBool(file_, "line" + std::to_string(n), "use", use); }
  // The fallback tells a key that was not written from one written empty.
  std::string Key(int n, const char* key) {
    return GetString(file_, "line" + std::to_string(n), key, "<none>");
  }
  // The cast holds because the sessions come from FakeDevices::CreateSession. A line without a
  // session would break it.
  std::vector<std::string> SessionNames(const LineManager& manager) {
    std::vector<std::string> names;
    for (const auto& line : manager.Lines())
      names.push_back(static_cast<RecordingHandler*>(line->AnswerHandler())->Name());
    return names;
  }

  test::TempFolder tmp_;
  std::string dir_;
  std::string file_;
  ui::ScriptedUi ui_;
  Transcript log_;
  // Declared after log_, because it keeps a reference to it.
  FakeDevices devices_{log_};
};

TEST_F(LineManagerTest, SectionsInUseGiveOneLineEachWithItsLineNumber) {
  // Starts as true so that the false read at the end must come from Setup.
  SetBool(file_, "state", "restart", true);
  SetInt(file_, "settings", "endofcalldetectmode", 2);
  UseSection(0);
  UseSection(3, false);
  UseSection(5);
  SetInt(file_, "line5", "device", 7);

  LineManager manager(devices_, devices_);
  manager.Setup();

  ASSERT_EQ(manager.Count(), 2);
  EXPECT_THAT(SessionNames(manager), ElementsAre("S0", "S5"));
  // The device defaults to the section number; the detection mode goes to every line.
  EXPECT_THAT(devices_.opens, ElementsAre("S0 device=0 mode=2", "S5 device=7 mode=2"));
  EXPECT_EQ(manager.FirstLine(), manager.Lines()[0].get());
  EXPECT_EQ(manager.Lines()[1]->AnswerHandler()->line, manager.Lines()[1].get());
  EXPECT_EQ(GetString(file_, "state", "restart", ""), "false");
  EXPECT_THAT(log_, IsEmpty());  // no detection
  EXPECT_THAT(ui_.Shown(), IsEmpty());
}

TEST_F(LineManagerTest, WithNoSectionInUseTheVoiceDevicesAreWrittenInOrder) {
  devices_.voice = {false, true, true, false, true};
  // Detection reuses this section: the third voice device, number 4, turns it on as [line2].
  UseSection(2, false);  // present but off counts as not in use
  LineManager manager(devices_, devices_);
  manager.Setup();

  ASSERT_EQ(manager.Count(), 3);
  // Positions of the true entries in voice; sections are numbered without gaps although devices 0
  // and 3 are skipped.
  const char* devices[] = {"1", "2", "4"};
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Key(n, "use"), "true");
    EXPECT_EQ(Key(n, "device"), devices[n]);
    EXPECT_EQ(Key(n, "name"), "Line " + std::to_string(n + 1));
    EXPECT_EQ(Key(n, "ogmoverride"), "false");
  }
  EXPECT_EQ(Key(3, "use"), "<none>");
  EXPECT_THAT(SessionNames(manager), ElementsAre("S0", "S1", "S2"));
  EXPECT_THAT(devices_.opens,
              ElementsAre("S0 device=1 mode=0", "S1 device=2 mode=0", "S2 device=4 mode=0"));
  EXPECT_THAT(ui_.Shown(), IsEmpty());
}

TEST_F(LineManagerTest, SectionsFromLine64OnAreNeverUsed) {
  UseSection(64);
  UseSection(70);
  devices_.voice = {true};
  LineManager manager(devices_, devices_);
  manager.Setup();
  // [line64] does not count, so detection runs and writes [line0].
  EXPECT_THAT(log_, ElementsAre("TapiInit", "DeviceCount"));
  EXPECT_THAT(SessionNames(manager), ElementsAre("S0"));

  // Detection itself stops at 64 lines.
  DeleteSection(file_, "line0");
  // With [line0] left in use, Setup would not detect again. The two high sections go as well, so
  // that a [line64] found afterwards could only come from detection.
  DeleteSection(file_, "line64");
  DeleteSection(file_, "line70");
  devices_.voice.assign(70, true);
  devices_.opens.clear();
  manager.Setup();
  EXPECT_EQ(manager.Count(), 64);
  EXPECT_EQ(Key(63, "device"), "63");
  EXPECT_EQ(Key(64, "use"), "<none>");
  EXPECT_EQ(devices_.opens.back(), "S63 device=63 mode=0");
}

TEST_F(LineManagerTest, WithoutVoiceDevicesTheOwnerIsToldAndThereAreNoLines) {
  struct Case {
    const char* name;
    bool tapiWorks;
    std::vector<bool> voice;
    std::vector<std::string> asked;
  };
  // The last case has a voice device, so its empty result comes from the failed TapiInit alone,
  // after which the devices are not even counted.
  const Case cases[] = {
      {"no voice device", true, {false, false}, {"TapiInit", "DeviceCount"}},
      {"no device", true, {}, {"TapiInit", "DeviceCount"}},
      {"no telephony service", false, {true}, {"TapiInit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    ui_.Clear();
    devices_.tapiWorks = c.tapiWorks;
    devices_.voice = c.voice;
    LineManager manager(devices_, devices_);
    manager.Setup();
    EXPECT_EQ(log_, c.asked);
    EXPECT_EQ(manager.Count(), 0);
    EXPECT_EQ(manager.FirstLine(), nullptr);
    EXPECT_THAT(devices_.opens, IsEmpty());
    // Nothing may be written here, as the cases share one settings file and the next one needs it
    // without a section in use.
    EXPECT_EQ(Key(0, "use"), "<none>");
    ASSERT_EQ(ui_.Shown().size(), 1u);
    const ui::MessageBoxRequest& box = ui_.Shown()[0];
    EXPECT_EQ(box.title, "No TAPI Devices");
    // The owner is sent to the file where SIP lines are added, not to hardware drivers.
    EXPECT_THAT(box.text, HasSubstr("SIP account and a line for it in Settings, page Devices"));
    EXPECT_THAT(box.text, HasSubstr("/telephony.ini\r\n"));
    EXPECT_THAT(box.text, Not(HasSubstr("modem")));
    EXPECT_EQ(box.icon, ui::Icon::Exclamation);
    EXPECT_EQ(box.buttons, ui::Buttons::Ok);
  }
}

TEST_F(LineManagerTest, SetupAgainReplacesTheLinesAndKeepsOnesThatDidNotOpen) {
  UseSection(1);
  devices_.opensWork = false;
  LineManager manager(devices_, devices_);
  manager.Setup();
  ASSERT_EQ(manager.Count(), 1);  // not opened, still in the set
  // Valid until the next Setup, which destroys this line.
  FakeLine* first = static_cast<FakeLine*>(manager.FirstLine());
  first->Connect();

  SetBool(file_, "state", "restart", true);
  UseSection(2);
  // Drops what the first Setup and the call logged, leaving the entries of the rebuild.
  log_.clear();
  manager.Setup();
  // The call in progress ends with its line; then the new set is built.
  EXPECT_THAT(log_, ElementsAre("S1:deleted", "L0:destroyed"));
  EXPECT_THAT(SessionNames(manager), ElementsAre("S1", "S2"));
  EXPECT_EQ(GetString(file_, "state", "restart", ""), "false");

  log_.clear();
  manager.DestroyLines();
  EXPECT_EQ(manager.Count(), 0);
  // Each session goes before its own line, in the order of the set. L1 carries S1 here because L0
  // was used up by the first Setup.
  EXPECT_THAT(log_, ElementsAre("S1:deleted", "L1:destroyed", "S2:deleted", "L2:destroyed"));
}

}  // namespace
}  // namespace tav::test
