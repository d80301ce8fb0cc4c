// tavlorn as a process: a fresh data folder, the call log lines of a run, the hand-over
// of a second start's command line, and the orderly end on SIGTERM and SIGINT.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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
  Program(const test::TempFolder& tmp, std::vector<std::string> args, const std::string& tag)
      : out_(tmp / (tag + ".out")), err_(tmp / (tag + ".err")) {
    args.insert(args.begin(), TAVLORN_PATH);
    process::StartOptions options;
    options.environment = {"HOME=" + tmp / "home", "XDG_RUNTIME_DIR=" + tmp / "run",
                           "XDG_CONFIG_HOME=" + tmp / "config",
                           "TAVLORN_CONFIG_DIR=" + tmp / "config", "PATH=/usr/bin:/bin",
                           "TAVLORN_DEFAULT_DATA=" TAV_DEFAULT_DATA_DIR};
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

TEST(TavlornProgramTest, FreshFolderRunsHandsOverASecondStartAndEndsOnSigterm) {
  test::TempFolder tmp;
  std::filesystem::create_directories(tmp / "run");
  // No telephone devices: this test is about the program, not its lines (and must not
  // take a SIP port outside a network namespace of its own).
  std::filesystem::create_directories(tmp / "config");
  test::WriteBytes(tmp / "config/telephony.ini", "; no devices\n");
  const std::string data = tmp / "data/";
  Program first(tmp, {"--headless", "--data", data}, "first");
  ASSERT_TRUE(WaitFor([&] { return CallLog(data).find(" Tavlorn Run") != std::string::npos; }))
      << first.Err();
  EXPECT_TRUE(std::filesystem::exists(data + "OGMs/Default Answering Message.wav"));
  EXPECT_TRUE(std::filesystem::exists(data + "MailBoxes/Default.mbx"));
  EXPECT_TRUE(std::filesystem::exists(data + "System Prompts/RecordTone.wav"));

  // A second start hands over its file (made absolute) and is gone at once.
  Program second(tmp, {"--headless", "--data", data, "Shop", "Menu.ivr"}, "second");
  EXPECT_EQ(second.Wait(5000), 0) << second.Err();
  // The file (made absolute) does not exist: the load says so as the window would.
  const std::string wanted = "ivrfile=" + std::filesystem::current_path().string() + "/Shop Menu.ivr";
  EXPECT_TRUE(WaitFor([&] {
    return first.Err().find("[Error] Unable to open file.") != std::string::npos &&
           test::ReadBytes(data + "settings.ini").find(wanted) != std::string::npos;
  })) << first.Err();
  // One that exists is loaded into the running copy.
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

TEST(TavlornProgramTest, TheWorkersRunEndsWithTheRemoteUpdateAndItsSilentLoad) {
  test::TempFolder tmp;
  std::filesystem::create_directories(tmp / "config");
  test::WriteBytes(tmp / "config/telephony.ini", "; no devices\n");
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
