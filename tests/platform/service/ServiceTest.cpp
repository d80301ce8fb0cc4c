/*
 * Checks how the program registers itself to start at logon and as a systemd service, without
 * touching the real system. Registrations writes its files into temporary folders and sends its
 * commands to a fake systemd, which records them and answers with statuses the test has set. A
 * test then compares the files, the recorded commands, the messages shown and LastError. The last
 * two tests look at quoting alone, first against a table and then with the real systemd-analyze.
 */
#include "platform/service/Service.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/Ui.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"

namespace tav::service {
namespace {

// Records each command as one line in calls and answers from the fields below, which a test may
// change between two calls.
class FakeSystemd final : public Systemd {
 public:
  int Systemctl(const std::vector<std::string>& args) override {
    calls.push_back("systemctl " + Join(args));
    // Matched on the last word, so it is found with or without --user in front, and answered apart
    // from enableStatus.
    if (!args.empty() && (args.back() == "daemon-reload")) return reloadStatus;
    // This check and the next two look at the first word. A call that begins with --user passes
    // them by, leaves enabled alone and gets enableStatus.
    if (!args.empty() && args[0] == "is-enabled") return enabled ? 0 : 1;
    if (!args.empty() && args[0] == "enable" && enableStatus == 0) enabled = true;
    if (!args.empty() && args[0] == "disable") enabled = false;
    return enableStatus;
  }
  int Loginctl(const std::vector<std::string>& args) override {
    calls.push_back("loginctl " + Join(args));
    return lingerStatus;
  }
  bool IsRoot() override { return root; }
  std::string UserName() override { return "owner"; }
  std::string LastMessage() override { return message; }

  // Puts a space between words and adds no quoting: {"--user", "daemon-reload"} becomes "--user
  // daemon-reload".
  static std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& w : v) s += (s.empty() ? "" : " ") + w;
    return s;
  }

  bool root = false;
  int reloadStatus = 1;  // no user manager running, as on a server
  // Also the answer to disable and to whatever else the checks in Systemctl let through.
  int enableStatus = 0;
  int lingerStatus = 0;
  bool enabled = false;
  std::string message;
  std::vector<std::string> calls;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::SetCurrent(&ui_); }
  // The current Ui points at a member of this fixture, so it must be unset before the fixture is
  // destroyed.
  void TearDown() override { ui::SetCurrent(nullptr); }

  // The paths end in a slash because file names are appended to them directly. None of the folders
  // is created here, so a test can tell from a missing folder that nothing was written there.
  Places TestPlaces() const {
    return {tmp_ / "config/autostart/", tmp_ / "config/systemd/user/", tmp_ / "etc/systemd/system/"};
  }
  // The default path holds a space, so the entries need quoting. Objects made here share the same
  // folders and fake systemd, so a second one finds what the first installed.
  Registrations Make(const std::string& program = "/opt/Tav lorn/tavlorn") {
    return Registrations(systemd_, TestPlaces(), program);
  }

  test::TempFolder tmp_;
  FakeSystemd systemd_;
  ui::ScriptedUi ui_;
};

TEST_F(ServiceTest, AutostartEntryStartsTheProgramHiddenAndGoesAway) {
  Registrations r = Make();
  EXPECT_FALSE(r.IsAutostartEnabled());
  r.SetAutostart(true);
  // Repeated on purpose: the folder must still hold exactly one file afterwards.
  r.SetAutostart(true);
  EXPECT_TRUE(r.IsAutostartEnabled());
  const std::string file = TestPlaces().autostartFolder + "tavlorn.desktop";
  const std::string text = test::ReadBytes(file);
  // The line breaks on both sides make this match a whole line, not a part of one.
  EXPECT_NE(text.find("\nExec=\"/opt/Tav lorn/tavlorn\" /logon\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(TestPlaces().autostartFolder),
                          std::filesystem::directory_iterator()), 1);
  r.SetAutostart(false);
  EXPECT_FALSE(r.IsAutostartEnabled());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(ui_.Shown().empty());
}

TEST_F(ServiceTest, AsRootTheServiceIsASystemUnitInstalledOnce) {
  systemd_.root = true;
  Registrations r = Make();
  EXPECT_FALSE(r.IsServiceInstalled());
  // Succeeds although the fake answers daemon-reload with status 1, so a failed reload must not
  // stop the installation.
  EXPECT_TRUE(r.SetServiceInstalled(true));
  EXPECT_TRUE(r.IsServiceInstalled());
  const std::string unit = test::ReadBytes(TestPlaces().systemUnitFolder + "tavlorn.service");
  EXPECT_NE(unit.find("\nExecStart=\"/opt/Tav lorn/tavlorn\" /service\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
  EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos);
  // The list is compared whole, so the IsServiceInstalled calls above must have found their answer
  // without running systemctl.
  EXPECT_EQ(systemd_.calls,
            (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable tavlorn.service"}));

  // Installing again neither rewrites nor registers anything.
  systemd_.calls.clear();
  // The other program path would show up in the unit if it were written again.
  EXPECT_TRUE(Make("/elsewhere/tavlorn").SetServiceInstalled(true));
  EXPECT_TRUE(systemd_.calls.empty());
  EXPECT_EQ(test::ReadBytes(TestPlaces().systemUnitFolder + "tavlorn.service"), unit);
  EXPECT_FALSE(std::filesystem::exists(TestPlaces().userUnitFolder));

  EXPECT_TRUE(r.SetServiceInstalled(false));
  EXPECT_FALSE(r.IsServiceInstalled());
  // Removal runs the two commands in the opposite order to installation.
  EXPECT_EQ(systemd_.calls, (std::vector<std::string>{"systemctl disable tavlorn.service",
                                                      "systemctl daemon-reload"}));
  EXPECT_TRUE(ui_.Shown().empty());
}

TEST_F(ServiceTest, AsRootThePackagedUnitIsEnabledInsteadOfWritingOne) {
  Places places = TestPlaces();
  places.packagedUnitFolder = tmp_ / "usr/lib/systemd/system/";
  std::filesystem::create_directories(places.packagedUnitFolder);
  test::WriteBytes(places.packagedUnitFolder + "tavlorn.service", "[Service]\nUser=tavlorn\n");
  systemd_.root = true;
  Registrations r(systemd_, places, "/usr/bin/tavlorn");
  // A packaged unit that is merely present does not count as installed; the answer changes once it
  // has been enabled.
  EXPECT_FALSE(r.IsServiceInstalled());
  EXPECT_TRUE(r.SetServiceInstalled(true));
  EXPECT_TRUE(r.IsServiceInstalled());
  EXPECT_FALSE(std::filesystem::exists(places.systemUnitFolder + "tavlorn.service"));
  EXPECT_TRUE(r.SetServiceInstalled(false));
  EXPECT_FALSE(r.IsServiceInstalled());
  // Turning the service off must leave the package's own file in place.
  EXPECT_TRUE(std::filesystem::exists(places.packagedUnitFolder + "tavlorn.service"));
  // Counts single commands because the queries for the enabled state are recorded in calls too.
  const auto count = [this](const std::string& call) {
    return std::count(systemd_.calls.begin(), systemd_.calls.end(), call);
  };
  EXPECT_EQ(count("systemctl enable tavlorn.service"), 1);
  EXPECT_EQ(count("systemctl disable tavlorn.service"), 1);
  // No unit file was written or removed, so there is nothing to reload.
  EXPECT_EQ(count("systemctl daemon-reload"), 0);
  // A user cannot turn it off.
  systemd_.enabled = true;
  // Changed after r was made, so the refusal below shows that the rights are checked at the time
  // of the call.
  systemd_.root = false;
  EXPECT_FALSE(r.SetServiceInstalled(false));
  EXPECT_NE(r.LastError().find("only as root"), std::string::npos) << r.LastError();
}

TEST_F(ServiceTest, AsAUserTheServiceIsAUserUnitWithLingering) {
  Registrations r = Make();
  EXPECT_TRUE(r.SetServiceInstalled(true));
  const std::string unit = test::ReadBytes(TestPlaces().userUnitFolder + "tavlorn.service");
  EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos) << unit;
  // Lingering lets a user's services run without an open login session, hence the third command.
  EXPECT_EQ(systemd_.calls,
            (std::vector<std::string>{"systemctl --user daemon-reload",
                                      "systemctl --user enable tavlorn.service",
                                      "loginctl enable-linger owner"}));
  EXPECT_FALSE(std::filesystem::exists(TestPlaces().systemUnitFolder));
  systemd_.calls.clear();
  EXPECT_TRUE(r.SetServiceInstalled(false));
  EXPECT_FALSE(r.IsServiceInstalled());
  // Lingering is not switched off again on removal.
  EXPECT_EQ(systemd_.calls, (std::vector<std::string>{"systemctl --user disable tavlorn.service",
                                                      "systemctl --user daemon-reload"}));
}

TEST_F(ServiceTest, WhenNeitherWorksTheOwnerIsToldAndNothingIsLeft) {
  struct Case {
    const char* what;
    int enable, linger;
  };
  // In the first case enable succeeds and only the later linger step fails, so the unit already
  // written has to be taken back.
  for (const Case c : {Case{"linger refused", 0, 1}, Case{"enable refused", 1, 0},
                       Case{"no systemctl", -1, 0}}) {
    SCOPED_TRACE(c.what);
    // The cases share one ui_, so the messages of the previous case must go for the count of 1 to
    // hold.
    ui_.Clear();
    systemd_.enableStatus = c.enable;
    systemd_.lingerStatus = c.linger;
    Registrations r = Make();
    EXPECT_FALSE(r.SetServiceInstalled(true));
    EXPECT_FALSE(r.IsServiceInstalled());
    ASSERT_EQ(ui_.Shown().size(), 1u);
    EXPECT_EQ(ui_.Shown()[0].title, "TAV");
    EXPECT_EQ(ui_.Shown()[0].icon, ui::Icon::Exclamation);
    EXPECT_NE(ui_.Shown()[0].text.find("Administrator Access is required"), std::string::npos);
  }
}

TEST_F(ServiceTest, AFailedStepIsNamedWithTheCommandsOwnMessage) {
  systemd_.enableStatus = 1;
  systemd_.message = "Failed to connect to bus: No medium found";
  Registrations r = Make();
  EXPECT_FALSE(r.SetServiceInstalled(true));
  // The error is put together from the full command, its exit status and the text from
  // LastMessage.
  EXPECT_EQ(r.LastError(),
            "systemctl --user enable tavlorn.service failed (exit status 1): Failed to connect to bus: No medium found");
  systemd_.enableStatus = 0;
  systemd_.lingerStatus = 1;
  systemd_.message = "Could not enable linger: Access denied";
  EXPECT_FALSE(r.SetServiceInstalled(true));
  EXPECT_EQ(r.LastError(), "loginctl enable-linger owner failed (exit status 1): Could not enable linger: Access denied");
  // A unit folder that cannot be made: the file system's reason.
  test::WriteBytes(tmp_ / "blocked", "");
  Registrations blocked(systemd_, {tmp_ / "a/", tmp_ / "blocked/user/", tmp_ / "etc/"}, "/opt/t");
  EXPECT_FALSE(blocked.SetServiceInstalled(true));
  EXPECT_NE(blocked.LastError().find("cannot make " + (tmp_ / "blocked/user/") + ": Not a directory"), std::string::npos)
      << blocked.LastError();
  // With enableStatus already back at 0, all steps pass, and success must clear the earlier error.
  systemd_.lingerStatus = 0;
  EXPECT_TRUE(r.SetServiceInstalled(true));
  EXPECT_EQ(r.LastError(), "");
}

TEST_F(ServiceTest, EntriesNameADataFolderThatIsNotTheDefault) {
  Registrations r = Make();
  // Set before the entries are written, since they carry the folder as text. The dollar sign is
  // escaped differently in each: two backslashes before it in the desktop file, a doubled dollar
  // in the unit.
  r.SetDataFolder("/srv/tav data/$x/");
  r.SetAutostart(true);
  EXPECT_NE(test::ReadBytes(TestPlaces().autostartFolder + "tavlorn.desktop")
                .find("\nExec=\"/opt/Tav lorn/tavlorn\" --data \"/srv/tav data/\\\\$x/\" /logon\n"),
            std::string::npos)
      << test::ReadBytes(TestPlaces().autostartFolder + "tavlorn.desktop");
  ASSERT_TRUE(r.SetServiceInstalled(true));
  EXPECT_NE(test::ReadBytes(TestPlaces().userUnitFolder + "tavlorn.service")
                .find("\nExecStart=\"/opt/Tav lorn/tavlorn\" --data \"/srv/tav data/$$x/\" /service\n"),
            std::string::npos)
      << test::ReadBytes(TestPlaces().userUnitFolder + "tavlorn.service");
}

TEST_F(ServiceTest, AUserCannotRemoveASystemUnit) {
  systemd_.root = true;
  ASSERT_TRUE(Make().SetServiceInstalled(true));
  systemd_.root = false;
  Registrations r = Make();
  // A system unit counts as installed for an ordinary user as well.
  EXPECT_TRUE(r.IsServiceInstalled());
  EXPECT_FALSE(r.SetServiceInstalled(false));
  EXPECT_TRUE(r.IsServiceInstalled());
  ASSERT_EQ(ui_.Shown().size(), 1u);
  // This refusal has an empty title, unlike the "TAV" message for a failed installation.
  EXPECT_EQ(ui_.Shown()[0].title, "");
}

TEST(ServiceQuotingTest, ExecWordsSurviveSpacesQuotesAndSpecifiers) {
  struct Case {
    std::string word, desktop, unit;
  };
  // In the desktop form a character is escaped inside the quotes and that backslash is then
  // doubled, so a double quote gets two backslashes before it and a single backslash becomes four;
  // the unit form has one and two. A percent sign is doubled in both without causing quotes. The
  // dollar stays as it is in the unit's program path, though the --data argument above doubles it.
  const std::vector<Case> cases = {
      {"/usr/bin/tavlorn", "/usr/bin/tavlorn", "/usr/bin/tavlorn"},
      {"/opt/My Tav/tavlorn", "\"/opt/My Tav/tavlorn\"", "\"/opt/My Tav/tavlorn\""},
      {"/opt/100%/t", "/opt/100%%/t", "/opt/100%%/t"},
      {"/opt/$HOME/t", "\"/opt/\\\\$HOME/t\"", "/opt/$HOME/t"},
      {"/opt/a\"b/t", "\"/opt/a\\\\\"b/t\"", "\"/opt/a\\\"b/t\""},
      {"/opt/a\\b/t", "\"/opt/a\\\\\\\\b/t\"", "\"/opt/a\\\\b/t\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DesktopExecWord(c.word), c.desktop) << c.word;
    EXPECT_EQ(UnitExecPath(c.word), c.unit) << c.word;
  }
}

TEST(ServiceVerifyTest, SystemdAcceptsTheUnitForAnAwkwardPath) {
  if (!std::filesystem::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "no systemd";
  test::TempFolder tmp;
  // A program whose path needs quoting and escaping: systemd finds it only if the
  // ExecStart word means exactly this path.
  const std::string folder = tmp / "My Tav 100% $x";
  std::filesystem::create_directories(folder);
  const std::string program = folder + "/tavlorn";
  // The file has to exist and be executable for the check to accept it as the program.
  test::WriteBytes(program, "#!/bin/sh\nexit 0\n");
  ::chmod(program.c_str(), 0755);
  const std::string unitPath = tmp / "tavlorn.service";
  // The data folder has a space, a percent sign and a dollar too, so the escaping of the argument
  // is parsed as well.
  test::WriteBytes(unitPath, ServiceUnit(program, true, tmp / "data 100% $HOME/"));
  const test::ProgramResult r = test::RunProgram(
      {"/usr/bin/systemd-analyze", "verify", "--man=no", unitPath}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // And one it cannot find fails, so the check above means something.
  test::WriteBytes(unitPath, ServiceUnit(folder + "/missing", true));
  EXPECT_NE(test::RunProgram({"/usr/bin/systemd-analyze", "verify", "--man=no", unitPath},
                             tmp.path()).status, 0);
}

}  // namespace
}  // namespace tav::service
