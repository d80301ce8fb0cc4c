// The procedures around the format: the load's confirmation and notes, "New IVR",
// saving with the dialogs' defaults, and the settings keys they keep.
#include "ivrfile/IvrProgram.h"

#include <filesystem>

#include "support/ivrfile/IvrTestData.h"
#include "ivrfile/ListIvrProgram.h"
#include "ivrfile/SaveIvrProgram.h"
#include "store/Keys.h"
#include "store/Settings.h"

namespace tav::ivr {
namespace {

using test::IvrBytes;
using test::ReadBytes;
using test::WriteBytes;

// Writes each callback with its argument as one text into a single list, so a test checks which
// calls came, with what values and in what order by one comparison.
class RecordingHost final : public ProgramHost {
 public:
  void RefreshLists() override { events.push_back("refresh"); }
  void DestroyLines() override { events.push_back("destroy lines"); }
  void ArmLineSetup(int ms) override { events.push_back("lines in " + std::to_string(ms)); }
  void OpenNotes(const std::string& path) override { events.push_back("notes " + path); }
  std::vector<std::string> events;
};

class ProgramTest : public test::IvrFixture {
 protected:
  std::string Settings() const { return Data() + "settings.ini"; }
  // Each call writes the same p.ivr, so the path it returns leads to the bytes of the latest call.
  std::string File(const std::string& bytes) {
    WriteBytes(tmp / "p.ivr", bytes);
    return tmp / "p.ivr";
  }
  RecordingHost host;
};

TEST_F(ProgramTest, LoadAsksOnlyWhenOgmsChangedAndNoChangesNothingButTheFileKeys) {
  const std::string file = File(IvrBytes().Setting("settings", "userid", "5").End().str());
  // This key is what makes an interactive load ask. The answer is queued beforehand because the
  // question comes up inside LoadProgram.
  Write(Settings(), tav::keys::kIvrModified, true);
  ui.PushAnswer(ui::Answer::No);
  EXPECT_EQ(LoadProgram(file, false, host), LoadOutcome::Declined);
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].text, "Loading an IVR Program can replace existing OGMs. Are you sure you wish to proceed?");
  EXPECT_EQ(ui.Shown()[0].title, "Load IVR");
  EXPECT_EQ(ui.Shown()[0].buttons, ui::Buttons::YesNo);
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(Read(Settings(), tav::keys::kUserId), 0);
  // The file and its folder are stored even though the answer was No, so they have to be written
  // before the load goes ahead. The user id from the program and the host's lists stay untouched.
  EXPECT_EQ(Read(Settings(), tav::keys::kIvrFile), file);
  EXPECT_EQ(Read(Settings(), tav::keys::kIvrFileDir), tmp.path());
  EXPECT_TRUE(Read(Settings(), tav::keys::kIvrModified));

  ui.Clear();
  ui.PushAnswer(ui::Answer::Yes);
  EXPECT_EQ(LoadProgram(file, false, host), LoadOutcome::Loaded);
  EXPECT_EQ(Read(Settings(), tav::keys::kUserId), 5);
  // The default "gone" shows that the key was removed, and not just set to false.
  EXPECT_EQ(GetString(Settings(), "settings", "ivrmodified", "gone"), "gone");
  EXPECT_EQ(host.events, (std::vector<std::string>{"refresh"}));
  ASSERT_EQ(ui.Progresses().size(), 1u);
  EXPECT_EQ(ui.Progresses()[0].title, "Load File");

  // A silent load never asks; a failed load still clears ivrmodified and refreshes.
  ui.Clear();
  Write(Settings(), tav::keys::kIvrModified, true);
  // "junk" lacks the file signature, so the load fails at the header. ivrmodified is set, yet no
  // question may appear.
  EXPECT_EQ(LoadProgram(File("junk"), true, host), LoadOutcome::Failed);
  EXPECT_TRUE(ui.Shown().empty());
  EXPECT_EQ(GetString(Settings(), "settings", "ivrmodified", "gone"), "gone");
}

TEST_F(ProgramTest, NotesPopUpOnlyForAnInteractiveLoadAndTheKeyNeverStays) {
  const std::string file = File(IvrBytes().U8(0x31).End().str());
  // ivrmodified is not set here, so this interactive load asks nothing and needs no queued answer.
  ASSERT_EQ(LoadProgram(file, false, host), LoadOutcome::Loaded);
  EXPECT_EQ(host.events, (std::vector<std::string>{"refresh", "notes " + Data() + "notes.txt"}));
  // The program asks for the pop-up but brings no notes, so the load creates the file with this
  // text before it is opened.
  EXPECT_EQ(ReadBytes(Data() + "notes.txt"), "IVR Program Notes");
  EXPECT_EQ(GetString(Settings(), "settings", "notespopup", "gone"), "gone");
  // Existing notes are opened as they are.
  WriteBytes(Data() + "notes.txt", "mine");
  host.events.clear();
  ASSERT_EQ(LoadProgram(file, false, host), LoadOutcome::Loaded);
  EXPECT_EQ(ReadBytes(Data() + "notes.txt"), "mine");
  // Silent: never opened, the key removed all the same (also one left from before).
  host.events.clear();
  // The key is set by hand and the next program has no pop-up record, so its removal cannot depend
  // on that record being there.
  Write(Settings(), tav::keys::kNotesPopup, true);
  ASSERT_EQ(LoadProgram(File(IvrBytes().End().str()), true, host), LoadOutcome::Loaded);
  ASSERT_EQ(LoadProgram(file, true, host), LoadOutcome::Loaded);
  EXPECT_EQ(host.events, (std::vector<std::string>{"refresh", "refresh"}));
  EXPECT_EQ(GetString(Settings(), "settings", "notespopup", "gone"), "gone");
}

TEST_F(ProgramTest, ALoadWhileAnotherLongTaskRunsIsBusy) {
  const std::string file = File(IvrBytes().Setting("settings", "userid", "9").End().str());
  // Starts as Loaded, a value the test would reject, so an inner load that did not run cannot pass
  // for Busy.
  LoadOutcome inner = LoadOutcome::Loaded;
  // RunProgress calls the lambda while its own task is still open, so the inner load finds a long
  // task already running. It has to give up at once, without waiting and without applying the
  // setting.
  ui.RunProgress("Import", "", [&](ui::Progress&) {
    inner = LoadProgram(file, true, host);
    return 1;
  });
  EXPECT_EQ(inner, LoadOutcome::Busy);
  EXPECT_EQ(Read(Settings(), tav::keys::kUserId), 0);
  // The same file loads once the outer task has ended, so being busy leaves nothing locked behind.
  EXPECT_EQ(LoadProgram(file, true, host), LoadOutcome::Loaded);
  EXPECT_EQ(Read(Settings(), tav::keys::kUserId), 9);
}

TEST_F(ProgramTest, NewIvrEmptiesTheOgmsAndLeavesMailboxesPromptsAndSettings) {
  for (const char* f : {"A.ini", "A.wav", "B.txt"}) WriteBytes(Ogms() + f, "x");
  WriteBytes(Boxes() + "Sales.mbx", "[mailbox]\r\n");
  WriteBytes(Prompts() + "GoodBye.wav", "p");
  WriteBytes(Data() + "notes.txt", "n");
  // Holds two keys that have to go, ivrmodified and ivrfile, and two that have to stay, ivrfiledir
  // and userid.
  WriteBytes(Settings(), "[settings]\r\nivrmodified=true\r\nivrfile=/x.ivr\r\nivrfiledir=/\r\nuserid=3\r\n");
  ui.PushAnswer(ui::Answer::No);
  EXPECT_FALSE(NewProgramCommand(host));
  EXPECT_EQ(Files(Ogms()).size(), 3u);
  EXPECT_EQ(ui.Shown()[0].text, "This will delete all existing OGMs. Are you sure you wish to create a new IVR Program?");
  EXPECT_EQ(ui.Shown()[0].title, "New IVR");
  ui.PushAnswer(ui::Answer::Yes);
  EXPECT_TRUE(NewProgramCommand(host));
  EXPECT_TRUE(Files(Ogms()).empty());
  EXPECT_EQ(Files(Boxes()), (std::vector<std::string>{"Sales.mbx"}));
  EXPECT_EQ(Files(Prompts()), (std::vector<std::string>{"GoodBye.wav"}));
  EXPECT_FALSE(std::filesystem::exists(Data() + "notes.txt"));
  // The lines are taken down first, set to come back after 1750 ms, and then the lists are
  // refreshed. As the comparison covers the whole list, it also shows that the declined attempt
  // called nothing.
  EXPECT_EQ(host.events, (std::vector<std::string>{"destroy lines", "lines in 1750", "refresh"}));
  // Searches the raw text, so a key left behind with the value false would fail as well.
  EXPECT_EQ(ReadBytes(Settings()).find("ivrmodified"), std::string::npos);
  EXPECT_EQ(GetString(Settings(), "settings", "ivrfile", "gone"), "gone");
  EXPECT_EQ(Read(Settings(), tav::keys::kIvrFileDir), "/");
  EXPECT_EQ(Read(Settings(), tav::keys::kUserId), 3);
}

TEST_F(ProgramTest, SavingWithTheDialogDefaultsWritesEveryOgmTheAnsweringOgmAndTheNotes) {
  WriteBytes(Ogms() + "Welcome.ini", "[ivr]\r\n");
  WriteBytes(Ogms() + "Welcome.wav", "w");
  WriteBytes(Ogms() + "Sales.ini", "[ivr]\r\n");
  WriteBytes(Boxes() + "Default.mbx", "[mailbox]\r\n");
  WriteBytes(Data() + "notes.txt", "Notes");
  WriteBytes(Settings(), "[settings]\r\nogm=Welcome\r\nivrfile=" + tmp / "out.ivr" + "\r\nivrmodified=true\r\n");
  // What the dialog writes on OK with its defaults: every OGM, Remote Auto-Delete.
  const bool saved = SaveProgramCommand([](const std::string& choices) {
    // Runs before the writes below, so that the choices made here have the last word.
    ResetSaveDialogChoices(choices);
    SetString(choices, "save", "ogmcount", "2");
    SetString(choices, "save", "ogm0", "Sales");
    SetString(choices, "save", "ogm1", "Welcome");
    Write(choices, keys::kSaveOgmDelete, true);
    // Default.mbx exists but is not chosen, and the listing below accordingly has neither a
    // mailbox nor a keep-mbx line.
    Write(choices, keys::kSaveMbxCount, 0);
    return true;
  });
  ASSERT_TRUE(saved);
  // The lambda sets no file name, so this one has to come from ivrfile in settings.ini.
  EXPECT_EQ(Read(SaveChoicesFile(), keys::kSaveFileName), tmp / "out.ivr");
  EXPECT_EQ(GetString(Settings(), "settings", "ivrmodified", "gone"), "gone");
  EXPECT_EQ(Read(Settings(), tav::keys::kIvrFileDir), tmp.path());
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(ListIvrProgram(tmp / "out.ivr", [&](const std::string& l) { lines.push_back(l); }, error)) << error;
  // The setting and notes lines appear although the lambda chose neither: they belong to the
  // defaults. "[ivr]" with its CR LF makes the 7 bytes of each ini file, and keep-ogm comes from
  // kSaveOgmDelete.
  EXPECT_EQ(lines, (std::vector<std::string>{"ogm Sales.ini 7", "ogm Welcome.ini 7", "ogm Welcome.wav 1",
                                             "setting settings ogm Welcome", "keep-ogm 2", "notes 5", "end"}));
  // Cancelled in the dialog: nothing saved, ivrmodified stays.
  Write(Settings(), tav::keys::kIvrModified, true);
  // The lambda returning false stands for Cancel. The key had to be set again first, because the
  // successful save above removed it.
  EXPECT_FALSE(SaveProgramCommand([](const std::string&) { return false; }));
  EXPECT_TRUE(Read(Settings(), tav::keys::kIvrModified));
  // A failed save leaves ivrmodified too.
  Write(SaveChoicesFile(), keys::kSaveFileName, tmp / "no/such/out.ivr");
  // Here the lambda returns true, as for OK, so the false result has to come from the save itself.
  EXPECT_FALSE(SaveProgramCommand([](const std::string& c) {
    Write(c, keys::kSaveFileName, "/no/such/folder/out.ivr");
    return true;
  }));
  EXPECT_TRUE(Read(Settings(), tav::keys::kIvrModified));
}

TEST_F(ProgramTest, RemoveSettingsDropsTheLastEntry) {
  // The advanced dialog's "Remove Settings" lowers the count: with three the first two stay.
  const std::string choices = SaveChoicesFile();
  // settingcount decides how many settings are read, counting from setting0. The lines of setting2
  // stay in the file but lie beyond the count of 2, so lowering the count is enough to drop the
  // last entry.
  WriteBytes(choices, "[save]\r\nfilename=" + tmp / "s.ivr" + "\r\nsettingcount=2\r\n"
             "setting0section=a\r\nsetting0item=x\r\nsetting0value=1\r\n"
             "setting1section=b\r\nsetting1item=y\r\nsetting1value=2\r\n"
             "setting2section=c\r\nsetting2item=z\r\nsetting2value=3\r\n");
  // SaveIvrProgram is called directly, without SaveProgramCommand and its dialog step, so the
  // choices file is used just as written above.
  ASSERT_EQ(ui.RunProgress("Save File", "", [&](ui::Progress& p) { return SaveIvrProgram(p, choices) ? 1 : 0; }), 1);
  std::vector<std::string> lines;
  std::string error;
  ListIvrProgram(tmp / "s.ivr", [&](const std::string& l) { lines.push_back(l); }, error);
  EXPECT_EQ(lines, (std::vector<std::string>{"setting a x 1", "setting b y 2", "end"}));
}

}  // namespace
}  // namespace tav::ivr
