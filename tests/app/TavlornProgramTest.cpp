// tavlorn as a process: a fresh data folder, the call log lines of a run, the hand-over
// of a second start's command line, and the orderly end on SIGTERM and SIGINT.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/Process.h"
#include "support/TempFolder.h"

namespace tav {
namespace {

class Program {
 public:
  // Starts tavlorn with args in an environment of its own (HOME, runtime folder).
  // program: tavlorn unless another is given (tavctl, the run script, unshare).
  Program(const test::TempFolder& tmp, std::vector<std::string> args, const std::string& tag,
          const std::string& program = TAVLORN_PATH, std::vector<std::string> extraEnv = {})
      : out_(tmp / (tag + ".out")), err_(tmp / (tag + ".err")) {
    args.insert(args.begin(), program);
    process::StartOptions options;
    options.environment = {"HOME=" + tmp / "home", "XDG_RUNTIME_DIR=" + tmp / "run",
                           "XDG_CONFIG_HOME=" + tmp / "config",
                           "TAVLORN_CONFIG_DIR=" + tmp / "config", "PATH=/usr/bin:/bin",
                           "TAVLORN_DEFAULT_DATA=" TAV_DEFAULT_DATA_DIR};
    options.environment->insert(options.environment->end(), extraEnv.begin(), extraEnv.end());
    options.nullStdin = true;
    options.stdoutFile = out_;
    options.stderrFile = err_;
    options.callerWaits = true;
    const process::Started child = process::StartProgram(args, options);
    pid_ = child.ok ? child.pid : -1;
  }
  ~Program() {
    if (pid_ > 0) process::StopProgram(pid_, 0);
  }
  // Exit status, or -1 when it did not end normally within limitMs.
  int Wait(int limitMs = 10'000) {
    for (int waited = 0; pid_ > 0 && waited < limitMs; waited += 10) {
      if (const std::optional<int> status = process::PollProgram(pid_)) {
        pid_ = -1;
        return *status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  std::string Err() const { return test::ReadBytes(err_); }
  std::string Out() const { return test::ReadBytes(out_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
};

std::string CallLog(const std::string& data) {
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(data + "Logs", ec)) {
    all += test::ReadBytes(e.path().string());
  }
  return all;
}

bool WaitFor(const std::function<bool()>& pred, int limitMs = 10'000) {
  for (int waited = 0; waited < limitMs; waited += 20) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// A runtime folder and a configuration without telephone devices: these tests are
// about the program, not its lines (and must not take a SIP port outside a network
// namespace of their own).
void WithoutLines(const test::TempFolder& tmp) {
  std::filesystem::create_directories(tmp / "run");
  std::filesystem::create_directories(tmp / "config");
  test::WriteBytes(tmp / "config/telephony.ini", "; no devices\n");
}

TEST(TavlornProgramTest, FreshFolderRunsHandsOverASecondStartAndEndsOnSigterm) {
  test::TempFolder tmp;
  WithoutLines(tmp);
  const std::string data = tmp / "data/";
  Program first(tmp, {"--headless", "--data", data}, "first");
  ASSERT_TRUE(WaitFor([&] { return CallLog(data).find(" Tavlorn Run") != std::string::npos; }))
      << first.Err();
  EXPECT_TRUE(std::filesystem::exists(data + "OGMs/Default Answering Message.wav"));
  EXPECT_TRUE(std::filesystem::exists(data + "MailBoxes/Default.mbx"));
  EXPECT_TRUE(std::filesystem::exists(data + "System Prompts/RecordTone.wav"));

  // A second start with a file that does not exist is refused, naming it.
  Program missing(tmp, {"--headless", "--data", data, "Shop", "Menu.ivr"}, "missing");
  EXPECT_EQ(missing.Wait(5000), 2);
  EXPECT_NE(missing.Err().find("no such file: " + std::filesystem::current_path().string() + "/Shop Menu.ivr"),
            std::string::npos) << missing.Err();
  // One that exists is handed over and loaded into the running copy.
  test::WriteBytes(tmp / "Shop Menu.ivr", std::string("\xDC\xFE\0\0\x20\x08settings\x06userid\x02" "77\xFF", 25));
  Program withFile(tmp, {"--headless", "--data", data, tmp / "Shop Menu.ivr"}, "withfile");
  EXPECT_EQ(withFile.Wait(5000), 0) << withFile.Err();
  EXPECT_TRUE(WaitFor([&] { return test::ReadBytes(data + "settings.ini").find("userid=77") != std::string::npos; }))
      << first.Err();
  EXPECT_EQ(CallLog(data).find(" Tavlorn Run", CallLog(data).find(" Tavlorn Run") + 1),
            std::string::npos) << "the second copy ran";

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Err();
  const std::string log = CallLog(data);
  EXPECT_TRUE(log.ends_with(" Tavlorn Exit")) << log;

  // Started again on the same folder: no new default data, a new run.
  Program again(tmp, {"--data", data, "/logon"}, "again");
  ASSERT_TRUE(WaitFor([&] {
    const std::string l = CallLog(data);
    return l.find(" Tavlorn Run", l.find(" Tavlorn Exit")) != std::string::npos;
  })) << again.Err();
  EXPECT_EQ(again.Err().find("default data installed"), std::string::npos) << again.Err();
  again.Signal(SIGINT);
  EXPECT_EQ(again.Wait(), 0) << again.Err();
  EXPECT_TRUE(CallLog(data).ends_with(" Tavlorn Exit"));

  // --stop closes the running copy in order and waits for it.
  Program third(tmp, {"--data", data}, "third");
  ASSERT_TRUE(WaitFor([&] { return third.Err().find("running on") != std::string::npos; }))
      << third.Err();
  Program stop(tmp, {"--stop"}, "stop");
  EXPECT_EQ(stop.Wait(), 0) << stop.Err();
  EXPECT_EQ(third.Wait(1000), 0) << third.Err();
  EXPECT_TRUE(CallLog(data).ends_with(" Tavlorn Exit"));
  Program none(tmp, {"--stop"}, "none");
  EXPECT_EQ(none.Wait(), 1);
  EXPECT_NE(none.Err().find("no copy of tavlorn is running"), std::string::npos) << none.Err();
}

// Without --data the run script, tavlorn and tavctl all use one folder, and a start
// that asks for another folder than the running copy's is refused.
TEST(TavlornProgramTest, TheRunScriptTavlornAndTavctlAgreeOnTheDataFolder) {
  test::TempFolder tmp;
  WithoutLines(tmp);
  const std::string expected = tmp / "home/.local/share/tavlorn/";

  Program first(tmp, {"--headless"}, "first");
  ASSERT_TRUE(WaitFor([&] { return first.Err().find("running on") != std::string::npos; })) << first.Err();
  EXPECT_NE(first.Err().find("running on " + expected + " "), std::string::npos) << first.Err();
  EXPECT_TRUE(std::filesystem::exists(expected + "MailBoxes/Default.mbx"));

  Program folders(tmp, {"folders"}, "folders", TAVCTL_PATH);
  EXPECT_EQ(folders.Wait(), 0) << folders.Err();
  EXPECT_TRUE(folders.Out().starts_with("data " + expected + "\n")) << folders.Out();
  Program messages(tmp, {"messages"}, "messages", TAVCTL_PATH);
  EXPECT_EQ(messages.Wait(), 0) << messages.Err();

  // The run script names the folder and hands over to the copy on it (without
  // building: the programs under test must not change while other tests run them).
  Program script(tmp, {}, "script", RUN_SCRIPT, {"TAV_BUILD_DIR=" BUILD_DIR, "TAV_SKIP_BUILD=1"});
  EXPECT_EQ(script.Wait(20'000), 0) << script.Out() << script.Err();
  EXPECT_NE(script.Out().find("Tavlorn: data folder " + expected + ";"), std::string::npos) << script.Out();
  EXPECT_NE(script.Err().find("another copy is running: it has the command line now"), std::string::npos)
      << script.Err();

  const std::string other = tmp / "other/";
  Program second(tmp, {"--headless", "--data", other}, "second");
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Err().find("another copy is running on " + expected + ", not on " + other), std::string::npos)
      << second.Err();
  EXPECT_FALSE(std::filesystem::exists(other));

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Err();

  // Autostart names the folder only when it is not the default one.
  Program plain(tmp, {"--autostart", "on"}, "plain");
  EXPECT_EQ(plain.Wait(), 0) << plain.Err();
  EXPECT_NE(test::ReadBytes(tmp / "config/autostart/tavlorn.desktop").find(std::string(TAVLORN_PATH) + " /logon\n"),
            std::string::npos);
  Program off(tmp, {"--autostart", "off"}, "off");
  EXPECT_EQ(off.Wait(), 0);
  Program named(tmp, {"--data", other, "--autostart", "on"}, "named");
  EXPECT_EQ(named.Wait(), 0) << named.Err();
  EXPECT_NE(test::ReadBytes(tmp / "config/autostart/tavlorn.desktop")
                .find(std::string(TAVLORN_PATH) + " --data " + other + " /logon\n"),
            std::string::npos) << test::ReadBytes(tmp / "config/autostart/tavlorn.desktop");
}

// Callers would be answered and then lose their messages: the start is refused.
TEST(TavlornProgramTest, ADataFolderThatCannotBeWrittenStopsTheStart) {
  test::TempFolder tmp;
  WithoutLines(tmp);
  const std::string data = tmp / "data";
  std::filesystem::create_directories(data);
  std::unique_ptr<Program> p;
  if (::geteuid() == 0) {
    // Root writes through file modes: a read-only mount in a mount namespace of its own.
    if (::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespaces";
    p = std::make_unique<Program>(
        tmp,
        std::vector<std::string>{"-m", "/bin/sh", "-c",
                                 "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\" "
                                 "--headless --data \"$0\"",
                                 data, TAVLORN_PATH},
        "ro", "unshare");
  } else {
    std::filesystem::permissions(data, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    p = std::make_unique<Program>(tmp, std::vector<std::string>{"--headless", "--data", data}, "ro");
  }
  EXPECT_EQ(p->Wait(), 1) << p->Err();
  EXPECT_NE(p->Err().find("cannot write in " + data + "/: "), std::string::npos) << p->Err();
  EXPECT_NE(p->Err().find(::geteuid() == 0 ? "Read-only file system" : "Permission denied"), std::string::npos)
      << p->Err();
  EXPECT_EQ(p->Err().find("running on"), std::string::npos) << p->Err();
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
}

int ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// A message cut off by a crash (old header, still marked as recording) is announced
// at the next start; kill -9 while the server holds the mail's DATA leaves it due, and
// the start after that sends it. Files holding messages or secrets are the owner's.
TEST(TavlornProgramTest, KillWhileTheServerHoldsTheMailThenResend) {
  if (!std::filesystem::exists("/usr/lib/python3/dist-packages/aiosmtpd")) GTEST_SKIP() << "no aiosmtpd";
  test::TempFolder tmp;
  std::filesystem::create_directories(tmp / "run");
  std::filesystem::create_directories(tmp / "config");
  std::filesystem::create_directories(tmp / "smtp");
  test::WriteBytes(tmp / "config/telephony.ini", "; no devices\n");
  const std::string data = tmp / "data/";
  {
    Program fresh(tmp, {"--headless", "--data", data}, "fresh");
    ASSERT_TRUE(WaitFor([&] { return CallLog(data).find(" Tavlorn Run") != std::string::npos; })) << fresh.Err();
    fresh.Signal(SIGTERM);
    EXPECT_EQ(fresh.Wait(), 0) << fresh.Err();
  }
  for (const char* f : {"", "MailBoxes", "OGMs", "Logs", "System Prompts"}) {
    EXPECT_EQ(ModeOf(data + f), 0700) << f;
  }
  for (const auto& e : std::filesystem::directory_iterator(data + "Logs")) {
    EXPECT_EQ(ModeOf(e.path().string()), 0600) << e.path();
  }

  process::StartOptions smtpOptions;
  smtpOptions.callerWaits = true;
  const process::Started smtp =
      process::StartProgram({"/usr/bin/python3", SMTP_HOLD_PATH, tmp / "smtp"}, smtpOptions);
  ASSERT_TRUE(smtp.ok) << smtp.error;
  struct Reap {
    int pid;
    ~Reap() { process::StopProgram(pid, 0); }
  } reap{smtp.pid};
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(tmp / "smtp/port"); }));
  const std::string port = test::ReadBytes(tmp / "smtp/port");

  const std::string settings = data + "settings.ini";
  std::string ini = test::ReadBytes(settings);
  ini += "[email]\r\nusemapi=false\r\nmailhost=127.0.0.1\r\nsmtpport=" + port +
         "\r\nfromemail=tav@example.com\r\nsmtppass=secret\r\n";
  test::WriteBytes(settings, ini);
  ::chmod(settings.c_str(), 0644);
  test::WriteBytes(data + "MailBoxes/Default.mbx", "[mbx]\r\nsendemail=true\r\nemailaddress=owner@example.com\r\n");
  // 4 s of audio under a header that claims 36 s, as an old writer left it.
  const std::string wav = data + "MailBoxes/Default ICM000007.wav";
  const std::string msg = data + "MailBoxes/Default ICM000007.ini";
  std::string bytes = "RIFF....WAVEfmt ....ttccrrrraaaabbssxx" "data....";
  const auto put = [&bytes](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(4, 36 * 16000 + 38, 4);
  put(16, 18, 4);  // fmt: PCM, mono, 8000 Hz, 16000 bytes/s, 2, 16 bits, no extra
  put(20, 1, 2);
  put(22, 1, 2);
  put(24, 8000, 4);
  put(28, 16000, 4);
  put(32, 2, 2);
  put(34, 16, 2);
  put(36, 0, 2);
  put(42, 36 * 16000, 4);
  for (int i = 0; i < 64000; ++i) bytes.push_back(i % 2 ? '\x10' : '\0');
  test::WriteBytes(wav, bytes);
  test::WriteBytes(msg, "[message]\r\nmailboxname=Default\r\nread=false\r\ncid=5551234\r\nrecording=true\r\n");

  {
    Program crashed(tmp, {"--headless", "--data", data}, "crashed");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(tmp / "smtp/holding"); }, 20'000))
        << crashed.Err();
    EXPECT_NE(crashed.Err().find("made mode 0600"), std::string::npos) << crashed.Err();
    EXPECT_EQ(ModeOf(settings), 0600);
    crashed.Signal(SIGKILL);
    crashed.Wait();
  }
  EXPECT_NE(test::ReadBytes(msg).find("sentemail=false"), std::string::npos) << test::ReadBytes(msg);
  // A true header (level processing may have rewritten the file since).
  const std::string repaired = test::ReadBytes(wav);
  ASSERT_GT(repaired.size(), 46u);
  const auto* h = reinterpret_cast<const unsigned char*>(repaired.data());
  EXPECT_EQ(h[42] | (h[43] << 8) | (h[44] << 16) | (h[45] << 24), static_cast<int>(repaired.size() - 46));
  EXPECT_EQ(test::ReadBytes(msg).find("recording="), std::string::npos);

  Program again(tmp, {"--headless", "--data", data}, "again");
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(tmp / "smtp/mail-2.eml"); }, 20'000)) << again.Err();
  EXPECT_TRUE(WaitFor([&] { return test::ReadBytes(msg).find("sentemail=true") != std::string::npos; }))
      << test::ReadBytes(msg);
  EXPECT_EQ(again.Err().find("made mode 0600"), std::string::npos) << "said twice";
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0) << again.Err();
}

TEST(TavlornProgramTest, TheWorkersRunEndsWithTheRemoteUpdateAndItsSilentLoad) {
  test::TempFolder tmp;
  WithoutLines(tmp);
  const std::string data = tmp / "data/";
  const std::string share = tmp / "share/";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(share);
  // An OGM that starts a program, and a setting to see that the load happened.
  const std::string ini = "[ivr]\r\nopen=true\r\n";
  std::string entry = std::string(1, '\0') + std::string(1, 8) + "Shop.ini";
  for (int i = 0; i < 4; ++i) entry += static_cast<char>((ini.size() >> (8 * i)) & 0xFF);
  std::uint32_t sum = 0xFFFFFFFFu;
  for (unsigned char c : ini) sum += c;
  entry += ini;
  for (int i = 0; i < 4; ++i) entry += static_cast<char>(sum >> (8 * i));
  test::WriteBytes(share + "tav5.ivr", std::string("\xDC\xFE\0\0", 4) + entry +
                                           std::string("\x20\x08settings\x03ogm\x04Shop\xFF", 20));
  test::WriteBytes(data + "settings.ini", "[settings]\r\nuserid=5\r\n[remote]\r\nmode=1\r\nfolder=" + share +
                                              "\r\nnextcheck=01/01/20-00:00:00\r\n");
  // The worker's first run comes 2 s after the start; it ends with the check.
  Program program(tmp, {"--headless", "--data", data}, "update");
  // filedate is written once the load has finished.
  EXPECT_TRUE(WaitFor([&] {
    const std::string settings = test::ReadBytes(data + "settings.ini");
    return settings.find("ogm=Shop") != std::string::npos && settings.find("filedate=") != std::string::npos;
  })) << program.Err();
  EXPECT_NE(test::ReadBytes(data + "OGMs/Shop.ini").find("open=false"), std::string::npos);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0) << program.Err();
}

TEST(TavlornProgramTest, OptionsAreCheckedBeforeAnythingRuns) {
  test::TempFolder tmp;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "usage: tavlorn"},
      {{"-h"}, 0, "usage: tavlorn"},
      {{"--version"}, 0, "tavlorn 0."},
      {{"-V"}, 0, "tavlorn 0."},
      {{"-x"}, 2, "unknown option '-x'"},
      {{"--headless", "-verbose"}, 2, "unknown option '-verbose'"},
      {{"no-such-program.ivr"}, 2, "no such file: " + std::filesystem::current_path().string() + "/no-such-program.ivr"},
      {{"--data"}, 2, "--data needs a folder"},
      {{"--fast"}, 2, "unknown option '--fast'"},
      {{"--data", std::string(300, 'x')}, 2, "too long"},
      {{"--service", "maybe"}, 2, "--service needs on or off"},
      {{"--autostart", "on"}, 0, "autostart on\n"},
      {{"--autostart", "off"}, 0, "autostart off\n"},
  };
  for (const Case& c : cases) {
    Program p(tmp, c.args, "opt");
    EXPECT_EQ(p.Wait(), c.status) << c.args[0];
    EXPECT_NE((p.Out() + p.Err()).find(c.text), std::string::npos) << p.Out() << p.Err();
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "home/.local/share/tavlorn"));
  // The autostart entry came and went in the test's own configuration folder.
  EXPECT_TRUE(std::filesystem::exists(tmp / "config/autostart"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "config/autostart/tavlorn.desktop"));
}

}  // namespace
}  // namespace tav
