// A message whose recording is cut off: by an orderly stop (the lines are destroyed
// while the caller speaks) or by kill -9 at several moments, followed by the next
// start's recovery. Either way the message ends up with a true WAV header, its
// notification flags and a place in the level-processing queue, as if the caller had
// hung up. The calls run on a virtual line through the real LTapiLine, recorder and
// session; the kills are real, in a forked child.
#include <gtest/gtest.h>

#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <filesystem>
#include <thread>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "audio/wav/WavFiles.h"
#include "engine/AlcQueue.h"
#include "engine/LCallSession.h"
#include "engine/NewMessage.h"
#include "engine/SessionTrace.h"
#include "mailbox/MailboxKeys.h"
#include "mailbox/MessageFiles.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/profile/Profile.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/virtual/VirtualLine.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "support/TempFolder.h"
#include "telephony/LTapiLine.h"

namespace tav {
namespace {

using namespace tav::tapi;

void Tone(const std::string& path, double seconds) {
  SinkRef sink = OpenWavWriter(path, 8000, 0, 16, 1);
  std::vector<std::int32_t> s(static_cast<std::size_t>(8000 * seconds));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int32_t>(80000 * std::sin(i * 0.35));
  sink->Write(s.data(), static_cast<std::int32_t>(s.size()));
}

// The data size field and the bytes after the 46-byte header.
struct WavSizes {
  std::int64_t claimed = -1, held = -1;
};
WavSizes Sizes(const std::string& path) {
  const std::string bytes = test::ReadBytes(path);
  if (bytes.size() < 46) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return {p[42] | (p[43] << 8) | (p[44] << 16) | (static_cast<std::int64_t>(p[45]) << 24),
          static_cast<std::int64_t>(bytes.size()) - 46};
}

// One line, one session, a caller who presses 1 during the greeting and then talks
// for a minute into mailbox Default (which e-mails, uploads and forwards).
class Call {
 public:
  explicit Call(const std::string& data) {
    Loop::SetCurrent(&loop);
    UseDataFolder(data);
    ui::SetCurrent(&ui);
    for (const char* sub : {"System Prompts", "MailBoxes", "OGMs", "Logs"})
      std::filesystem::create_directories(data + sub);
    for (const char* p : {"GoodBye", "RecordTone", "LeaveMessage"}) Tone(data + "System Prompts/" + p + ".wav", 0.5);
    Tone(data + "OGMs/Default Answering Message.wav", 2.0);
    test::WriteBytes(data + "OGMs/Default Answering Message.ini",
                     "[ivr]\nanswer=true\nwait=3\nplaycomplete=mailbox\nplaycompletembx=Default\n"
                     "press1=mailbox\npress1mbx=Default\npress1mbxmessage=false\n");
    test::WriteBytes(data + "MailBoxes/Default.mbx",
                     "[mbx]\nsendemail=true\nemailaddress=o@example.com\nsendftp=true\nforwardtel=true\n");
    test::WriteBytes(data + "settings.ini", "[settings]\nnrings=0\nmaxrectime=1200000\n[line0]\nuse=true\ndevice=0\n");
    DeviceSettings d;
    d.index = 0;
    d.section = "device0";
    d.provider = "virtual";
    d.values = {{"provider", "virtual"}};
    UseDevices(std::vector<DeviceSettings>{d});
    line = std::make_unique<LTapiLine>(&loop);
    auto* session = new LCallSession(0);
    session->trace = &trace;
    line->SetAnswerHandler(session);
    EXPECT_TRUE(line->OpenLine(0, 0));
    Ring();
  }
  // A caller who presses 1 during the greeting and talks for a minute.
  void Ring() {
    IncomingCall call;
    call.caller = CallerNumber("5551234");
    call.script = CallScript().Wait(1).Key('1').Wait(0.2).Tone(440, 60000, -10).Wait(60).HangUp();
    record = VirtualLineOf(0)->Ring(std::move(call));
  }
  // What the session played, in order.
  struct Plays : SessionTrace {
    void Playing(const std::string& what) override { list.push_back(what.substr(what.rfind('/') + 1)); }
    std::vector<std::string> list;
  } trace;
  ~Call() {
    line.reset();
    LTapiLine::TapiShutdown();
    UseDevices(std::nullopt);
    ui::SetCurrent(nullptr);
    profile::FlushAll();
    Loop::SetCurrent(nullptr);
  }
  // Runs the call until the recording has taken seconds (from the record tone's end).
  void RecordFor(double seconds) {
    ASSERT_TRUE(loop.RunUntil([&] { return std::filesystem::exists(Wav()); }, 20000));
    loop.AdvanceMs(static_cast<std::int64_t>(seconds * 1000));
  }
  static std::string Wav() { return MessageWavPath(TheFolders().mailboxes, "Default", 0); }
  static std::string Ini() { return MessageIniPath(TheFolders().mailboxes, "Default", 0); }

  VirtualLoop loop;
  ui::ScriptedUi ui;
  std::unique_ptr<LTapiLine> line;
  std::shared_ptr<VirtualCallRecord> record;
};

// What a stored message of the Default mailbox looks like, however its call ended.
void ExpectAnnounced(const std::string& data) {
  const std::string wav = Call::Wav(), ini = Call::Ini(), mbx = MailboxFilePath("Default");
  const WavSizes sizes = Sizes(wav);
  EXPECT_GT(sizes.held, 8000 * 2 * 3);
  EXPECT_EQ(sizes.claimed, sizes.held);
  EXPECT_EQ(GetString(ini, "message", "recording", "(none)"), "(none)");
  // The owner's alone from the start, and after level processing replaced it.
  EXPECT_EQ(std::filesystem::status(wav).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(GetString(ini, "message", "sentemail", ""), "false");
  EXPECT_EQ(GetString(ini, "message", "sentftp", ""), "false");
  EXPECT_TRUE(Read(mbx, keys::mbx::kUnsentMessages));
  EXPECT_TRUE(Read(mbx, keys::mbx::kUnforwardedMessages));
  EXPECT_TRUE(Read(SettingsFile(), keys::kStateNewMessages));
  EXPECT_TRUE(Read(SettingsFile(), keys::kStateUnforwardedMessages));
  // Queued for level processing (which may have taken it off the queue already; the
  // queue's thread writes the file moments after the call queued it).
  for (int i = 0; i < 1000 && !std::filesystem::exists(data + "bgalc.dat"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(std::filesystem::exists(data + "bgalc.dat"));
}

TEST(InterruptedMessageTest, OrderlyStopKeepsTheMessageAsAHangUpWould) {
  test::TempFolder dir;
  {
    Call call(dir.path());
    call.RecordFor(7);
    ASSERT_EQ(GetString(Call::Ini(), "message", "recording", ""), "true");
    call.line.reset();  // what the application's shutdown does first
    profile::FlushAll();
  }
  UseDataFolder(dir.path());
  ExpectAnnounced(dir.path());
  // Nothing is left for the next start to recover.
  EXPECT_EQ(RecoverMessages(), 0);
  TheAlcQueue().Stop();
  profile::FlushAll();
}

TEST(InterruptedMessageTest, KillDuringTheRecordingThenRestart) {
  struct Case {
    double seconds;  // recorded when the process dies
    bool kept;
  };
  for (const Case& c : {Case{0, false}, Case{2, false}, Case{5, true}, Case{17.5, true}, Case{45, true}}) {
    SCOPED_TRACE(c.seconds);
    test::TempFolder dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Call call(dir.path());
      call.RecordFor(c.seconds);
      ::raise(SIGKILL);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    UseDataFolder(dir.path());
    ASSERT_TRUE(std::filesystem::exists(Call::Wav()));
    const WavSizes killed = Sizes(Call::Wav());
    EXPECT_LE(killed.claimed, killed.held);
    EXPECT_EQ(GetString(Call::Ini(), "message", "recording", ""), "true");

    EXPECT_EQ(RecoverMessages(), c.kept ? 1 : 0);
    // No thread may run at the next fork.
    TheAlcQueue().Stop();
    profile::FlushAll();
    if (c.kept) {
      ExpectAnnounced(dir.path());
      EXPECT_GE(killed.held, static_cast<std::int64_t>((c.seconds - 1) * 16000));
    } else {
      EXPECT_FALSE(std::filesystem::exists(Call::Wav()));
      EXPECT_FALSE(std::filesystem::exists(Call::Ini()));
    }
    profile::FlushAll();
  }
}

// A WAV left by an older writer (its size field 32 s ahead of the data) and no mark:
// the header gives it away; a WAV without properties file gets one.
TEST(InterruptedMessageTest, HeaderLongerThanTheDataOrNoPropertiesFile) {
  test::TempFolder dir;
  UseDataFolder(dir.path());
  std::filesystem::create_directories(dir / "MailBoxes");
  test::WriteBytes(dir / "MailBoxes/Sales.mbx", "[mbx]\nsendemail=true\n");
  const std::string folder = TheFolders().mailboxes;
  Tone(MessageWavPath(folder, "Sales", 3), 4.0);
  Tone(MessageWavPath(folder, "Sales", 4), 4.0);
  Tone(MessageWavPath(folder, "Sales", 5), 4.0);  // finished, left alone
  // Killed before the audio was created: nothing to keep.
  test::WriteBytes(MessageIniPath(folder, "Sales", 6), "[message]\nrecording=true\ncid=1\n");
  test::WriteBytes(MessageIniPath(folder, "Sales", 3), "[message]\ncid=5551234\nread=false\n");
  test::WriteBytes(MessageIniPath(folder, "Sales", 5), "[message]\ncid=5550000\nread=false\n");
  {
    std::string bytes = test::ReadBytes(MessageWavPath(folder, "Sales", 3));
    const std::uint32_t ahead = 36 * 8000 * 2;
    for (int i = 0; i < 4; ++i) bytes[42 + i] = static_cast<char>(ahead >> (8 * i));
    test::WriteBytes(MessageWavPath(folder, "Sales", 3), bytes);
  }
  EXPECT_EQ(RecoverMessages(), 2);
  TheAlcQueue().Stop();
  profile::FlushAll();
  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    const WavSizes s = Sizes(MessageWavPath(folder, "Sales", n));
    EXPECT_EQ(s.claimed, 4 * 8000 * 2);
    EXPECT_EQ(s.held, 4 * 8000 * 2);
    EXPECT_EQ(GetString(MessageIniPath(folder, "Sales", n), "message", "sentemail", ""), "false");
  }
  EXPECT_EQ(GetString(MessageIniPath(folder, "Sales", 4), "message", "mailboxname", ""), "Sales");
  EXPECT_EQ(GetString(MessageIniPath(folder, "Sales", 3), "message", "cid", ""), "5551234");
  EXPECT_EQ(GetString(MessageIniPath(folder, "Sales", 5), "message", "sentemail", "(none)"), "(none)");
  EXPECT_FALSE(std::filesystem::exists(MessageIniPath(folder, "Sales", 6)));
  EXPECT_TRUE(Read(MailboxFilePath("Sales"), keys::mbx::kUnsentMessages));
  profile::FlushAll();
}

// A worker run killed while the server held the mail: the mailbox's claim was taken,
// the message is still due, and the next start hands it back to the worker.
TEST(InterruptedMessageTest, MessageStillDueAfterACrashIsFlaggedAgain) {
  test::TempFolder dir;
  UseDataFolder(dir.path());
  std::filesystem::create_directories(dir / "MailBoxes");
  test::WriteBytes(dir / "MailBoxes/Sales.mbx", "[mbx]\nsendemail=true\nunsentmessages=false\n");
  test::WriteBytes(dir / "MailBoxes/Shop.mbx", "[mbx]\nsendemail=true\nunsentmessages=false\n");
  const std::string folder = TheFolders().mailboxes;
  Tone(MessageWavPath(folder, "Sales", 1), 4.0);
  Tone(MessageWavPath(folder, "Shop", 1), 4.0);
  test::WriteBytes(MessageIniPath(folder, "Sales", 1), "[message]\nsentemail=false\n");
  test::WriteBytes(MessageIniPath(folder, "Shop", 1), "[message]\nsentemail=true\n");
  EXPECT_EQ(RecoverMessages(), 0);
  profile::FlushAll();
  EXPECT_TRUE(Read(MailboxFilePath("Sales"), keys::mbx::kUnsentMessages));
  EXPECT_FALSE(Read(MailboxFilePath("Shop"), keys::mbx::kUnsentMessages));
}

// A full disk (a small tmpfs in a mount namespace of its own, so root only): the
// recording that cannot go on keeps what it has as a message with a true header, the
// call log says it was cut and why, the caller hears goodbye; the next call, which
// cannot record at all, says so in the call log and also ends with goodbye.
TEST(InterruptedMessageTest, DiskFull) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs of its own";
  test::TempFolder dir;
  const std::string mountPoint = dir / "small/", out = dir / "out/";
  std::filesystem::create_directories(mountPoint);
  std::filesystem::create_directories(out);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=224k") != 0)
      ::_exit(77);
    std::ofstream plays(out + "plays.txt");
    {
      Call call(mountPoint);
      EXPECT_TRUE(call.loop.RunUntil([&] { return call.record->ended; }, 120000));
      plays << "call 1";
      for (const std::string& p : call.trace.list) plays << "\n" << p;
      call.trace.list.clear();
      call.loop.AdvanceMs(2000);
      call.Ring();
      EXPECT_TRUE(call.loop.RunUntil([&] { return call.record->ended; }, 120000));
      plays << "\ncall 2";
      for (const std::string& p : call.trace.list) plays << "\n" << p;
    }
    plays << "\n";
    plays.close();
    std::filesystem::copy(mountPoint + "MailBoxes", out + "MailBoxes");
    std::filesystem::copy(mountPoint + "Logs", out + "Logs");
    std::filesystem::copy_file(mountPoint + "settings.ini", dir / "small-settings.ini");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string wav = out + "MailBoxes/Default ICM000000.wav";
  const WavSizes sizes = Sizes(wav);
  EXPECT_GT(sizes.held, 3 * 16000);
  EXPECT_LE(sizes.claimed, sizes.held);
  EXPECT_GT(sizes.claimed, 3 * 16000);
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(out + "Logs")) log += test::ReadBytes(e.path().string());
  EXPECT_NE(log.find("5551234 [Recording Cut] " + mountPoint + "MailBoxes/Default ICM000000.wav: the disk is full"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("5551234 [Cannot Record] " + mountPoint + "MailBoxes/Default ICM000001.wav: the disk is full"),
            std::string::npos)
      << log;
  const std::string plays = test::ReadBytes(out + "plays.txt");
  EXPECT_NE(plays.find("RecordTone.wav\nGoodBye.wav\ncall 2"), std::string::npos) << plays;
  EXPECT_TRUE(plays.ends_with("RecordTone.wav\nGoodBye.wav\n")) << plays;

  // Flags the full disk would not take are set once there is room again (here: in
  // the copy), at the next start at the latest.
  std::filesystem::copy_file(dir / "small-settings.ini", out + "settings.ini");
  UseDataFolder(out);
  RecoverMessages();
  TheAlcQueue().Stop();
  profile::FlushAll();
  const std::string ini = out + "MailBoxes/Default ICM000000.ini";
  EXPECT_EQ(GetString(ini, "message", "recording", "(none)"), "(none)");
  EXPECT_EQ(GetString(ini, "message", "sentemail", ""), "false");
  EXPECT_TRUE(Read(MailboxFilePath("Default"), keys::mbx::kUnsentMessages));
  EXPECT_TRUE(Read(MailboxFilePath("Default"), keys::mbx::kUnforwardedMessages));
  EXPECT_FALSE(std::filesystem::exists(out + "MailBoxes/Default ICM000001.ini"));
  profile::FlushAll();
}

}  // namespace
}  // namespace tav
