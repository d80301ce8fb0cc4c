// tavctl lines: a fresh installation's four SIP lines (and its private telephony.ini),
// a device that cannot be made, the registration state of an account while a program
// (this test) runs it against a registrar, and an account whose port is taken.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/loop/RealLoop.h"
#include "platform/sip/SipLine.h"
#include "platform/sip/SipProvider.h"
#include "support/sip/SipTestSupport.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"

namespace tav::sip {
namespace {

using namespace tav::tapi;

// The folder only receives tavctl's out.txt and err.txt; which configuration tavctl reads is set
// beforehand through the environment. A non-zero exit is recorded as a failure, but the output is
// still returned, so the caller's comparison runs too.
std::string Lines(const tav::test::TempFolder& folder) {
  const auto r = tav::test::RunProgram({TAV_TAVCTL, "lines"}, folder.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(TavctlLines, FreshInstallationHasFourPrivateSipLines) {
  tav::test::TempFolder folder;
  setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  // This run comes before the stat below because nothing in the test writes telephony.ini; tavctl
  // has to create it.
  EXPECT_EQ(Lines(folder),
            "0 sip voice notrunning SIP Line 1\n"
            "1 sip voice notrunning SIP Line 2\n"
            "2 sip voice notrunning SIP Line 3\n"
            "3 sip voice notrunning SIP Line 4\n");
  struct stat st {};
  ASSERT_EQ(::stat((folder / "tavlorn/telephony.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string ini = tav::test::ReadBytes(folder / "tavlorn/telephony.ini");
  EXPECT_NE(ini.find("listenaddress=127.0.0.1"), std::string::npos);
  EXPECT_NE(ini.find("listenport=5060"), std::string::npos);
  // Matching up to the CRLF proves that the value is empty and pins the file's line endings.
  EXPECT_NE(ini.find("registrar=\r\n"), std::string::npos);

  // A copy with wider rights is made private again; a device without a usable
  // provider says why.
  ::chmod((folder / "tavlorn/telephony.ini").c_str(), 0644);
  std::ofstream(folder / "tavlorn/telephony.ini", std::ios::app)
      << "[device4]\r\nprovider=nosuch\r\n[device5]\r\nprovider=sip\r\naccount=7\r\nlistenport=99999\r\n";
  // Lines also expects exit status 0, so a bad device is reported in its own row and neither hides
  // the others nor fails the command. The port stands in the device5 section, yet the message
  // names account7.
  EXPECT_EQ(Lines(folder),
            "0 sip voice notrunning SIP Line 1\n"
            "1 sip voice notrunning SIP Line 2\n"
            "2 sip voice notrunning SIP Line 3\n"
            "3 sip voice notrunning SIP Line 4\n"
            "4 nosuch novoice - (device4: unknown provider 'nosuch')\n"
            "5 sip novoice - (device5: account7: listenport=99999 is not a number from 1 to 65535)\n");
  ASSERT_EQ(::stat((folder / "tavlorn/telephony.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TavctlLines, AFreshAccountWithoutAConfigFolderGetsItPrivate) {
  // A new user: not even the configuration home exists yet.
  tav::test::TempFolder folder;
  // Two levels are missing here, "new" and ".config", while the folder itself exists to take
  // tavctl's output.
  const std::string home = folder / "new/.config";
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  EXPECT_NE(Lines(folder).find("0 sip voice notrunning SIP Line 1\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((home + "/tavlorn/telephony.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& f : {home, home + "/tavlorn"}) {
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
  }
}

TEST(TavctlLines, ShowsTheRegistrationStateOfTheRunningProgram) {
  // The test uses fixed ports, 5070 and 5090, which in a namespace of its own cannot clash with
  // the host's.
  if (!test::EnterOwnNetwork()) GTEST_SKIP() << "needs root for a network namespace";
  tav::test::TempFolder folder;
  test::UseTestConfig(folder);
  ::mkdir((folder / "tavlorn").c_str(), 0700);
  std::ofstream(folder / "tavlorn/telephony.ini")
      << "[account0]\r\nidentity=sip:alice@127.0.0.1\r\nlistenport=5070\r\nregistrar=sip:127.0.0.1:5090\r\n"
      << "authuser=alice\r\npassword=secret\r\nresolvconf=" << (folder / "resolv.conf") << "\r\n"
      << "[device0]\r\nprovider=sip\r\naccount=0\r\nname=Office\r\n";
  RealLoop loop;
  Loop::SetCurrent(&loop);
  test::Peer sipp;
  ASSERT_TRUE(sipp.Start({"sipp", "-sf", std::string(TAV_SIP_SCENARIOS) + "/uas_register.xml", "-i", "127.0.0.1",
                          "-p", "5090", "-m", "1", "-nostdin", "-timeout", "10s"},
                         folder / "sipp.out", folder.path()));
  // Gives sipp time to bind port 5090 before the line opens and registers there.
  test::RunFor(loop, 200);
  DeviceSettings d;
  d.index = 0;
  d.provider = "sip";
  // These values repeat the device0 section written above, so the line opened here is the one
  // tavctl lists as 0. Identity, port and registrar are not passed; only account 0 is named.
  d.values = {{"provider", "sip"}, {"account", "0"}, {"name", "Office"}};
  std::string error;
  auto line = MakeSipProvider()->CreateLine(d, loop, error);
  ASSERT_TRUE(line) << error;
  test::EventLog ev;
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  auto* sipLine = static_cast<SipLine*>(line.get());
  ASSERT_TRUE(test::RunUntil(loop, [&] { return sipLine->account().RegistrationState() == "registered"; }, 10000))
      << sipp.Log();
  // The same column reads "registered" while the line is open, "stopped" after Close, and
  // "notrunning" in the tests that never open a line.
  EXPECT_EQ(Lines(folder), "0 sip voice registered Office\n");
  line->Close();
  EXPECT_EQ(Lines(folder), "0 sip voice stopped Office\n");
  // The line was given both ev and loop. As ev is declared later, it would be destroyed first, so
  // the line is dropped by hand while both still exist.
  line.reset();
  Loop::SetCurrent(nullptr);
}

// A port someone else holds: the open fails with the system's reason, said once however
// often the lines are opened again, tavctl shows failed/bind, and once the port is free
// the next open takes it and calls come in.
TEST(TavctlLines, AnAccountWhosePortIsTakenSaysWhyAndOpensOnceItIsFree) {
  if (!test::EnterOwnNetwork()) GTEST_SKIP() << "needs root for a network namespace";
  tav::test::TempFolder folder;
  setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  std::ofstream(folder / "resolv.conf") << "nameserver 127.0.0.1\n";
  ::mkdir((folder / "tavlorn").c_str(), 0700);
  std::ofstream(folder / "tavlorn/telephony.ini")
      << "[account0]\r\nidentity=sip:tav@127.0.0.1:5070\r\nlistenport=5070\r\nresolvconf=" << (folder / "resolv.conf")
      << "\r\n[device0]\r\nprovider=sip\r\naccount=0\r\nname=Office\r\n";
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5070);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  RealLoop loop;
  Loop::SetCurrent(&loop);
  DeviceSettings d;
  d.index = 0;
  d.provider = "sip";
  d.values = {{"provider", "sip"}, {"account", "0"}, {"name", "Office"}};
  std::string error;
  // Creation succeeds although the port is already held; the conflict shows only in Open.
  auto line = MakeSipProvider()->CreateLine(d, loop, error);
  ASSERT_TRUE(line) << error;
  test::EventLog ev;
  std::fflush(stderr);
  // Redirecting descriptor 2 itself catches whatever this process writes to standard error by any
  // route. The flushes on both sides keep earlier text out of the file and the text of the opens
  // in it.
  const int savedErr = ::dup(2);
  const int logFd = ::open((folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(logFd, 2);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), LINEERR_RESOURCEUNAVAIL);
  std::fflush(stderr);
  ::dup2(savedErr, 2);
  ::close(savedErr);
  ::close(logFd);
  const std::string logged = tav::test::ReadBytes(folder / "stderr.txt");
  const auto at = logged.find("Address already in use");
  EXPECT_NE(at, std::string::npos) << logged;
  // Searching from at + 1 finds a repeat. If the first search failed, npos + 1 wraps to 0 and this
  // check passes, leaving just the first one to report.
  EXPECT_EQ(logged.find("Address already in use", at + 1), std::string::npos) << logged;
  EXPECT_EQ(logged.find("No such file"), std::string::npos) << logged;
  EXPECT_EQ(Lines(folder), "0 sip voice failed/bind Office\n");

  ::close(holder);
  // The same line object is opened again, so a failed Open must leave it usable. The account has
  // no registrar, hence "off" below instead of "registered".
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  EXPECT_EQ(Lines(folder), "0 sip voice off Office\n");
  // Set before sipp starts, so that the call cannot ring unanswered. It runs while RunUntil below
  // turns the loop.
  ev.onRing = [&](DWORD) { line->Answer(1, ev.lastCall); };
  test::Peer sipp;
  // With -m 1 sipp ends after one call, and -timeout_error turns a timeout into a failing exit
  // status, which the Poll check below would show.
  ASSERT_TRUE(sipp.Start({"sipp", "-sf", std::string(TAV_SIP_SCENARIOS) + "/uac_info.xml", "127.0.0.1:5070", "-i",
                          "127.0.0.1", "-p", "5090", "-mi", "127.0.0.1", "-mp", "6000", "-m", "1", "-nostdin",
                          "-timeout", "20s", "-timeout_error"},
                         folder / "sipp.out", folder.path()));
  EXPECT_TRUE(test::RunUntil(loop, [&] { return !sipp.Running(); }, 20000));
  EXPECT_EQ(sipp.Poll(), 0) << sipp.Log();
  // Digits received during the call show that the reopened line really carries calls, beyond Open
  // returning 0.
  EXPECT_EQ(ev.digits, "57");
  line->Close();
  line.reset();
  Loop::SetCurrent(nullptr);
}

}  // namespace
}  // namespace tav::sip
