// Whole calls through tavlorn on SIP lines: a softphone leaves a message or hangs up
// during the greeting, SIPp takes a blind transfer handed to the telephony service,
// and a forward call of a new message is answered by SIPp, which presses 1 and hears it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <spandsp.h>

#include <array>
#include <chrono>
#include <optional>
#include <regex>

#include "platform/sip/RtpPacket.h"
#include "support/sip/TavlornSipFixture.h"

namespace tav::integration {
namespace {

using Clock = std::chrono::steady_clock;
using siptest::BaresipControl;
using siptest::Peer;

const std::string kGreeting = "OGMs/Default Answering Message";

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Where in x (in samples) a half-second window first has most of its power at hz.
std::optional<std::size_t> FirstToneAt(const std::vector<std::int16_t>& x, int hz, int rate) {
  const std::size_t window = static_cast<std::size_t>(rate) / 2, step = static_cast<std::size_t>(rate) / 20;
  for (std::size_t from = 0; from + window <= x.size(); from += step)
    if (siptest::ToneShare(x, from, window, hz, rate) > 0.8) return from;
  return std::nullopt;
}

// The far end's RTP port of a call that SIPp answers: the audio we send it, decoded.
// Like a phone it sends from the port it receives on: pressKeyAfterMs of heard audio
// after the start it presses that key (RFC 4733, payload 101) back to where our audio
// comes from.
class RtpListener {
 public:
  bool Open(int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RtpListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Poll() {
    std::array<std::uint8_t, 1500> b;
    for (;;) {
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n <= 0) return;
      if (key != 0 && heard.size() >= static_cast<std::size_t>(pressKeyAfterMs) * 8) PressKey(from);
      sip::RtpPacket p;
      sip::PacketError e;
      if (!sip::ParseRtp(std::span<const std::uint8_t>(b.data(), static_cast<std::size_t>(n)), p, e) ||
          p.payloadType != 0)
        continue;
      for (std::uint8_t u : p.payload) heard.push_back(ulaw_to_linear(u));
    }
  }
  std::vector<std::int16_t> heard;
  char key = 0;
  int pressKeyAfterMs = 0;

 private:
  void PressKey(const sockaddr_in& to) {
    const int event = key == '*' ? 10 : key == '#' ? 11 : key - '0';
    key = 0;
    std::uint8_t packet[sip::kRtpHeaderBytes + 4];
    for (int i = 0; i < 6; ++i) {
      const bool end = i >= 3;
      const int duration = 160 * (end ? 4 : i + 1);
      sip::WriteRtpHeader(packet, i == 0, 101, static_cast<std::uint16_t>(100 + i), 8000, 0x4f574e52);
      packet[sip::kRtpHeaderBytes] = static_cast<std::uint8_t>(event);
      packet[sip::kRtpHeaderBytes + 1] = end ? 0x8a : 0x0a;
      packet[sip::kRtpHeaderBytes + 2] = static_cast<std::uint8_t>(duration >> 8);
      packet[sip::kRtpHeaderBytes + 3] = static_cast<std::uint8_t>(duration);
      ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
  }
  int fd_ = -1;
};

// A 5 s u-law message.wav (700 Hz) in the scratch folder, for uac_message.xml.
void WriteSippMessage(const std::string& scratch) {
  siptest::WriteWav(scratch + "/linear.wav", siptest::Sine(700, 5000));
  ASSERT_EQ(std::system(("sox '" + scratch + "/linear.wav' -e u-law '" + scratch + "/message.wav'").c_str()), 0);
}

// Another program holds the SIP port when tavlorn starts: the call log says so once,
// with the system's reason, and the lines open at the next 30 s retry after the port
// is free, without a restart.
TEST_F(TavlornSip, APortHeldByAnotherProgramIsUsedOnceItIsFree) {
  WriteLines(2);
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5060);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(tavlorn.Start({"timeout", "300", TAVLORN_PATH, "--headless", "--verbose", "--data", data},
                            folder / "tavlorn.err"));
  auto logs = [&] {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data + "Logs", ec)) all += tav::test::ReadBytes(e.path());
    return all;
  };
  ASSERT_TRUE(siptest::RunUntil(loop, [&] { return logs().find("[Lines Not Opened]") != std::string::npos; }, 20000))
      << logs() << Trace();
  const std::string before = logs();
  EXPECT_NE(before.find("[Lines Not Opened] 2 of 2 lines did not open; trying again every 30 s"), std::string::npos)
      << before;
  EXPECT_NE(before.find("[Account Cannot Listen] account0 Address already in use"), std::string::npos) << before;
  ::close(holder);
  EXPECT_TRUE(siptest::RunUntil(loop, [&] { return logs().find("[Lines Opened] 2 more lines opened") != std::string::npos; },
                                40000))
      << logs() << Trace();
  EXPECT_NE(tav::test::ReadBytes(folder / "config/sipstate.ini").find("state=off"), std::string::npos);
  // Said once, not at every retry.
  const std::string after = logs();
  EXPECT_EQ(after.find("[Account Cannot Listen]", after.find("[Account Cannot Listen]") + 1), std::string::npos) << after;
}

// baresip calls; the line answers at the ring threshold; baresip hears the greeting
// we put in; its key 1 (RFC 4733) starts the message; it speaks for 3 s and hangs up,
// which leaves a 3 s message (a far-end hang-up is clean, nothing is cut); the line
// goes idle.
TEST_F(TavlornSip, BaresipLeavesAMessage) {
  WriteLines(2);
  ASSERT_TRUE(StartTavlorn()) << Trace();
  Set("settings.ini", "settings", "nrings", "2");
  // Only key 1 can lead to a message: the greeting's end hangs up after a 4 s wait.
  Set(kGreeting + ".ini", "ivr", "playcomplete", "hangup");
  Set(kGreeting + ".ini", "ivr", "wait", "4");
  // A greeting we can find again: 2 s of 440 Hz, then 2 s of 880 Hz.
  std::vector<std::int16_t> greeting = siptest::Sine(440, 2000);
  const std::vector<std::int16_t> second = siptest::Sine(880, 2000);
  greeting.insert(greeting.end(), second.begin(), second.end());
  siptest::WriteWav(data + kGreeting + ".wav", greeting);
  // The caller's voice: a steady 1000 Hz from the moment the call has audio.
  siptest::WriteWav(folder / "mic.wav", siptest::Sine(1000, 30000));
  siptest::WriteBaresipConfig(folder / "baresip", folder / "mic.wav", folder / "snd",
                              "\"Bare Sip\" <sip:bs@127.0.0.1:5080>;regint=0;audio_codecs=PCMU");

  Peer baresip;
  ASSERT_TRUE(baresip.Start({"baresip", "-f", folder / "baresip", "-t", "60"}, folder / "baresip.log"));
  BaresipControl control;
  ASSERT_TRUE(control.Connect(loop)) << baresip.Log();
  const Clock::time_point dialled = Clock::now();
  control.Command("dial", "sip:tavlorn@127.0.0.1:5060");
  std::size_t at = WaitTrace("line0 state Answered", 10000);
  ASSERT_NE(at, std::string::npos) << Trace() << baresip.Log();
  // Each step of the trace says when and on which line it happened.
  const std::string trace = Trace();
  const std::size_t lineStart = trace.rfind('\n', at) == std::string::npos ? 0 : trace.rfind('\n', at) + 1;
  EXPECT_TRUE(std::regex_match(trace.substr(lineStart, at - lineStart),
                               std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d tavlorn: call: )")))
      << trace.substr(lineStart, at - lineStart + 30);
  // Rings 0, 1, 2 come a second apart: the answer is at the third.
  const double answeredAfter = SecondsSince(dialled);
  EXPECT_GT(answeredAfter, 1.6);
  EXPECT_LT(answeredAfter, 6.0);
  at = WaitTrace("line0 state OgmPlaying", 3000, at);
  ASSERT_NE(at, std::string::npos) << Trace();

  // Key 1 in the wait after the greeting.
  siptest::RunFor(loop, 5500);
  control.Command("sndcode", "1");
  at = WaitTrace("line0 record ", 4000, at);
  ASSERT_NE(at, std::string::npos) << Trace();
  EXPECT_NE(Trace().find("line0 state RecordTone"), std::string::npos) << Trace();
  siptest::RunFor(loop, 3000);
  control.Command("hangup", "");
  at = WaitTrace("line0 stored ", 5000, at);
  ASSERT_NE(at, std::string::npos) << Trace();
  EXPECT_NE(WaitTrace("line0 state Idle", 5000, at), std::string::npos) << Trace();
  control.Command("quit", "");
  siptest::RunUntil(loop, [&] { return !baresip.Running(); }, 5000);
  baresip.Stop();

  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u) << Trace();
  const std::vector<std::int16_t> message = siptest::ReadWavSamples(messages[0]);
  EXPECT_GT(Seconds(message), 2.6);
  EXPECT_LT(Seconds(message), 3.5);
  EXPECT_GT(siptest::ToneShare(message, 4000, 8000, 1000), 0.8);
  const std::string ini = messages[0].substr(0, messages[0].size() - 4) + ".ini";
  EXPECT_EQ(Get(ini, "message", "cid"), "bs");

  // baresip heard the greeting: its 440 Hz part, then 2 s later its 880 Hz part.
  const std::string dec = siptest::BaresipHeardFile(folder / "snd");
  ASSERT_FALSE(dec.empty()) << baresip.Log();
  int rate = 0;
  const std::vector<std::int16_t> heard = siptest::ReadWavSamples(dec, &rate);
  ASSERT_GT(rate, 0);
  const auto low = FirstToneAt(heard, 440, rate);
  const auto high = FirstToneAt(heard, 880, rate);
  ASSERT_TRUE(low && high) << dec;
  const double gap = static_cast<double>(*high - *low) / rate;
  EXPECT_GT(gap, 1.7);
  EXPECT_LT(gap, 2.3);
}

// A caller who hangs up during the (default, 12 s) greeting: the BYE ends the call at
// once, no message is left, and the line takes the next call.
TEST_F(TavlornSip, HangUpDuringTheGreetingFreesTheLine) {
  WriteLines(1);
  ASSERT_TRUE(StartTavlorn()) << Trace();
  Set("settings.ini", "settings", "nrings", "0");
  siptest::WriteWav(folder / "mic.wav", siptest::Sine(1000, 30000));
  siptest::WriteBaresipConfig(folder / "baresip", folder / "mic.wav", folder / "snd",
                              "<sip:bs@127.0.0.1:5080>;regint=0;audio_codecs=PCMU");
  Peer baresip;
  ASSERT_TRUE(baresip.Start({"baresip", "-f", folder / "baresip", "-t", "60"}, folder / "baresip.log"));
  BaresipControl control;
  ASSERT_TRUE(control.Connect(loop)) << baresip.Log();
  std::size_t at = 0;
  for (int call = 0; call < 2; ++call) {
    control.Command("dial", "sip:tavlorn@127.0.0.1:5060");
    at = WaitTrace("line0 state OgmPlaying", 10000, at);
    ASSERT_NE(at, std::string::npos) << Trace() << baresip.Log();
    siptest::RunFor(loop, 1500);
    control.Command("hangup", "");
    at = WaitTrace("line0 state Idle", 2000, at);
    ASSERT_NE(at, std::string::npos) << Trace();
  }
  EXPECT_EQ(Trace().find(" record "), std::string::npos) << Trace();
  EXPECT_TRUE(Messages().empty());
  control.Command("quit", "");
  siptest::RunUntil(loop, [&] { return !baresip.Running(); }, 5000);
}

// With blindtapi the greeting's transfer goes to the telephony service: the caller
// (SIPp) gets a REFER to 200 at our domain, reports the target's 200 OK, and the call
// leaves the line.
TEST_F(TavlornSip, BlindTransferHandedToTheTelephonyService) {
  WriteLines(2);
  ASSERT_TRUE(StartTavlorn()) << Trace();
  Set("settings.ini", "settings", "nrings", "0");
  Set("settings.ini", "transfer", "blindtapi", "true");
  Set(kGreeting + ".ini", "ivr", "playcomplete", "transfer");
  Set(kGreeting + ".ini", "ivr", "playcompletetransfer", "200");
  Set(kGreeting + ".ini", "ivr", "wait", "0");
  siptest::WriteWav(data + kGreeting + ".wav", siptest::Sine(440, 1000));

  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, TAV_SIP_SCENARIOS "/uac_refer.xml", "sipp",
                        {"127.0.0.1:5060", "-p", "5090", "-mp", "6000", "-m", "1", "-timeout", "20s"}));
  EXPECT_EQ(WaitEnd(sipp, 25000), 0) << sipp.Log() << Trace();
  const std::string log = tav::test::ReadBytes(folder / "sipp.log");
  EXPECT_NE(log.find("refer-to sip:200@127.0.0.1"), std::string::npos) << log;
  const std::size_t at = WaitTrace("line0 state BlindTransfer", 1000);
  ASSERT_NE(at, std::string::npos) << Trace();
  EXPECT_NE(WaitTrace("line0 state Idle", 5000, at), std::string::npos) << Trace();
}

// A message left in a mailbox that forwards by telephone: the forward scheduler calls
// the owner (SIPp), who presses 1 during the prompt, hears the message and hangs up
// during the menu; the mailbox then has nothing left to forward.
TEST_F(TavlornSip, ForwardCallPlaysTheNewMessage) {
  WriteLines(2);
  ASSERT_TRUE(StartTavlorn()) << Trace();
  Set("settings.ini", "settings", "nrings", "0");
  Set("MailBoxes/Default.mbx", "mbx", "forwardtel", "true");
  Set("MailBoxes/Default.mbx", "mbx", "forwardnumber", "sip:owner@127.0.0.1:5090");
  WriteSippMessage(folder / "scratch");
  RtpListener owner;
  ASSERT_TRUE(owner.Open(7000));
  owner.key = '1';
  owner.pressKeyAfterMs = 1500;

  Peer phone, caller;
  ASSERT_TRUE(StartSipp(phone, TAV_CALLS_SCENARIOS "/uas_forward.xml", "phone",
                        {"-p", "5090", "-mp", "6000", "-m", "1", "-timeout", "60s"}));
  // The caller presses 1 and speaks 5 s of 700 Hz.
  ASSERT_TRUE(StartSipp(caller, TAV_CALLS_SCENARIOS "/uac_message.xml", "caller",
                        {"127.0.0.1:5060", "-p", "5091", "-mp", "6100", "-m", "1", "-timeout", "20s"}));
  EXPECT_EQ(WaitEnd(caller, 25000), 0) << caller.Log() << Trace();
  std::size_t at = WaitTrace("line0 stored ", 5000);
  ASSERT_NE(at, std::string::npos) << Trace();

  siptest::RunUntil(loop, [&] {
    owner.Poll();
    return !phone.Running();
  }, 45000);
  EXPECT_EQ(phone.Poll(), 0) << phone.Log() << Trace();
  const std::string log = tav::test::ReadBytes(folder / "phone.log");
  EXPECT_NE(log.find("invite sip:owner@127.0.0.1:5090"), std::string::npos) << log;
  at = WaitTrace("line0 state ForwardCall", 1000, at);
  ASSERT_NE(at, std::string::npos) << Trace();
  at = WaitTrace("line0 play " + data + "MailBoxes/Default ICM000000.wav", 1000, at);
  ASSERT_NE(at, std::string::npos) << Trace();
  // The owner hung up while the menu played: the BYE ends the call at once.
  EXPECT_NE(WaitTrace("line0 state Idle", 3000, at), std::string::npos) << Trace();
  // The owner heard the caller's 700 Hz.
  EXPECT_GT(siptest::BestToneShare(owner.heard, 700), 0.8) << owner.heard.size();
  EXPECT_EQ(Get("MailBoxes/Default.mbx", "mbx", "unforwardedmessages"), "false");
}

// The owner's desk phone subscribes to the Default mailbox: its lamp lights when a
// caller leaves a message (1 new), goes out when the owner marks it read from another
// process (tavctl), and tavctl mwi shows the body and the subscription meanwhile.
TEST_F(TavlornSip, TheMessageLampFollowsTheMailbox) {
  WriteLines(2);
  ASSERT_TRUE(StartTavlorn()) << Trace();
  Set("settings.ini", "settings", "nrings", "0");
  WriteSippMessage(folder / "scratch");
  Peer phone, caller;
  ASSERT_TRUE(StartSipp(phone, TAV_CALLS_SCENARIOS "/uac_mwi_phone.xml", "phone",
                        {"127.0.0.1:5060", "-p", "5092", "-m", "1", "-timeout", "60s", "-trace_msg",
                         "-message_file", folder / "phone-msg.log"}));
  auto notifies = [&] { return siptest::NotifiesIn(tav::test::ReadBytes(folder / "phone-msg.log")); };
  auto wait = [&](std::size_t n, int ms) {
    siptest::RunUntil(loop, [&] { return notifies().size() >= n; }, ms);
    const auto all = notifies();
    return all.size() >= n ? all[n - 1] : siptest::Notify{};
  };
  siptest::Notify n = wait(1, 5000);
  EXPECT_EQ(n.body["messages-waiting"], "no") << phone.Log();
  EXPECT_EQ(n.body["voice-message"], "0/0");

  ASSERT_TRUE(StartSipp(caller, TAV_CALLS_SCENARIOS "/uac_message.xml", "caller",
                        {"127.0.0.1:5060", "-p", "5091", "-mp", "6100", "-m", "1", "-timeout", "20s"}));
  EXPECT_EQ(WaitEnd(caller, 25000), 0) << caller.Log() << Trace();
  ASSERT_NE(WaitTrace("line0 stored ", 5000), std::string::npos) << Trace();
  n = wait(2, 3000);
  EXPECT_EQ(n.body["messages-waiting"], "yes");
  EXPECT_EQ(n.body["voice-message"], "1/0");
  EXPECT_EQ(n.body["message-account"], "sip:Default@127.0.0.1");

  const tav::test::ProgramResult mwi =
      tav::test::RunProgram({TAVCTL_PATH, "--data", data, "mwi", "Default"}, folder / "scratch");
  EXPECT_EQ(mwi.status, 0) << mwi.err;
  EXPECT_EQ(mwi.out.rfind("mailbox Default\nMessages-Waiting: yes\nMessage-Account: sip:Default@127.0.0.1\n"
                          "Voice-Message: 1/0\nsubscription account0 sip:phone@127.0.0.1:5092 ", 0), 0u)
      << mwi.out;

  Set("MailBoxes/Default ICM000000.ini", "message", "read", "true");
  n = wait(3, 3000);
  EXPECT_EQ(n.body["messages-waiting"], "no");
  EXPECT_EQ(n.body["voice-message"], "0/1");
  // The phone unsubscribes; the last NOTIFY ends the subscription.
  EXPECT_EQ(WaitEnd(phone, 5000), 0) << phone.Log();
  EXPECT_EQ(wait(4, 100).subscriptionState.rfind("terminated", 0), 0u);
  // Unsubscribed: no subscription is listed any more; an unknown mailbox is an error.
  // The program records the end in its state file just after the last NOTIFY: ask again for a moment.
  tav::test::ProgramResult after;
  for (int tries = 0; tries < 20; ++tries) {
    after = tav::test::RunProgram({TAVCTL_PATH, "--data", data, "mwi"}, folder / "scratch");
    if (after.out.find("subscription ") == std::string::npos) break;
    siptest::RunFor(loop, 100);
  }
  EXPECT_NE(after.out.find("mailbox Default\nMessages-Waiting: no\n"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("subscription "), std::string::npos) << after.out;
  EXPECT_EQ(tav::test::RunProgram({TAVCTL_PATH, "--data", data, "mwi", "Nosuch"}, folder / "scratch").status, 2);
}

// The process the fixture started under `timeout`: tavlorn itself, or 0.
pid_t ChildOf(pid_t parent) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(line.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == parent)
      return static_cast<pid_t>(std::stoi(e.path().filename().string()));
  }
  return 0;
}

int OpenFilesOf(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

// The attacks of the hardening pass against the whole program on a TCP account: two
// REFERs from a stranger (refused; they once crashed it), 300 connections of junk
// (closed again; they once used up its descriptors), and then a caller still leaves a
// message. The program runs with its descriptor limit raised to the hard limit.
TEST_F(TavlornSip, AttacksLeaveTheProgramAnswering) {
  WriteLines(2, "tcp");
  // Started with the small soft limit some systems give (256), which it raises.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlimit saved = files;
  files.rlim_cur = std::min<rlim_t>(256, files.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &files);
  const bool started = StartTavlorn();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(started) << Trace();
  Set("settings.ini", "settings", "nrings", "0");
  const pid_t pid = ChildOf(tavlorn.Pid());
  ASSERT_GT(pid, 0);
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    unsigned long soft = 0, hard = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + 14, "%lu %lu", &soft, &hard), 2) << line;
    EXPECT_EQ(soft, hard);
  }
  auto connect = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5060);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
  };
  const int before = OpenFilesOf(pid);
  for (const char* id : {"r1", "r2"}) {
    const int fd = connect();
    const std::string refer = std::string("REFER sip:line@127.0.0.1:5060 SIP/2.0\r\n"
                              "Via: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK") + id + "\r\n"
                              "From: <sip:x@127.0.0.1>;tag=" + id + "\r\nTo: <sip:line@127.0.0.1>\r\n"
                              "Call-ID: " + id + "\r\nCSeq: 1 REFER\r\nContact: <sip:x@127.0.0.1:5999;transport=tcp>\r\n"
                              "Refer-To: <sip:900@203.0.113.9>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    ::send(fd, refer.data(), refer.size(), MSG_NOSIGNAL);
    char reply[2048] = {};
    timeval wait{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::recv(fd, reply, sizeof reply - 1, 0);
    EXPECT_EQ(std::string(reply).rfind("SIP/2.0 405", 0), 0u) << reply;
    ::close(fd);
  }
  for (int i = 0; i < 300; ++i) {
    const int fd = connect();
    const std::string junk = i % 2 ? "garbage\r\n\r\n" : "OPTIONS sip:x SIP/2.0\r\nVia SIP\r\nCSeq: q\r\n\r\n";
    ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  EXPECT_TRUE(siptest::RunUntil(loop, [&] { return OpenFilesOf(pid) <= before + 2; }, 10000))
      << before << " then " << OpenFilesOf(pid);

  WriteSippMessage(folder / "scratch");
  Peer caller;
  ASSERT_TRUE(StartSipp(caller, TAV_CALLS_SCENARIOS "/uac_message.xml", "caller",
                        {"127.0.0.1:5060", "-t", "t1", "-p", "5091", "-mp", "6100", "-m", "1", "-timeout", "20s"}));
  EXPECT_EQ(WaitEnd(caller, 25000), 0) << caller.Log() << Trace();
  EXPECT_NE(WaitTrace("line0 stored ", 5000), std::string::npos) << Trace();
  EXPECT_TRUE(tavlorn.Running());
}

}  // namespace
}  // namespace tav::integration
