// Soak and CPU figures, run only on request (they take minutes):
//   TAV_SIP_SOAK_SECONDS=600 platform_sip_soak_test
// 64 SIPp callers at a time for the given time, each pressing 1, speaking for 30 s with
// the line playing to it, pressing 1 again and hanging up; then one baresip call of
// 30 s to compare our CPU per call with a softphone's. The figures are printed; the
// test fails only on a failed call or memory that keeps growing.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/loop/RealLoop.h"
#include "platform/sip/SipLine.h"
#include "platform/sip/SipProvider.h"
#include "support/sip/SipTestSupport.h"
#include "support/TempFolder.h"

namespace tav::sip {
namespace {

using namespace tav::tapi;

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long RssKb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs the real loop as the program does (no polling) until pred() or timeoutMs.
bool RunLoopUntil(RealLoop& loop, const std::function<bool()>& pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Timer check(loop, [] {});
  check = Timer(loop, [&] {
    if (pred() || std::chrono::steady_clock::now() > end) loop.Quit();
    else check.Start(200);
  });
  check.Start(200);
  loop.Run();
  return pred();
}

TEST(SipSoak, SixtyFourCallsForMinutesThenOneBaresipCall) {
  const char* env = std::getenv("TAV_SIP_SOAK_SECONDS");
  if (env == nullptr) GTEST_SKIP() << "set TAV_SIP_SOAK_SECONDS to run";
  const int seconds = std::max(60, std::atoi(env));
  if (!test::EnterOwnNetwork()) GTEST_SKIP() << "needs root for a network namespace";
  tav::test::TempFolder folder;
  test::UseTestConfig(folder);
  test::WriteWav(folder / "linear.wav", test::Sine(700, 5000));
  ASSERT_EQ(std::system(("sox '" + folder / "linear.wav" + "' -e u-law '" + folder / "message.wav" + "'").c_str()), 0);
  RealLoop loop;
  Loop::SetCurrent(&loop);
  auto provider = MakeSipProvider();
  constexpr int kCalls = 64;  // at a time
  constexpr int kLines = kCalls + 1;  // a spare: a new caller may come before the app has dropped the last call
  std::vector<std::unique_ptr<ProviderLine>> lines;
  std::vector<std::unique_ptr<test::EventLog>> logs;
  int connected = 0, disconnected = 0, keys = 0;
  const std::vector<std::int16_t> tone = test::Sine(440, 1000);
  for (int i = 0; i < kLines; ++i) {
    DeviceSettings d;
    d.index = i;
    d.provider = "sip";
    d.values = {{"listenport", "5070"}, {"identity", "sip:tav@127.0.0.1:5070"},
                {"resolvconf", folder / "resolv.conf"}, {"rtpportmin", "30000"}, {"rtpportmax", "31998"}};
    std::string error;
    lines.push_back(provider->CreateLine(d, loop, error));
    ASSERT_TRUE(lines.back()) << error;
    auto* line = static_cast<SipLine*>(lines.back().get());
    logs.push_back(std::make_unique<test::EventLog>());
    test::EventLog* ev = logs.back().get();
    auto pos = std::make_shared<std::size_t>(0);
    line->SetTestAudio([&tone, pos](std::span<std::int16_t> out) { for (auto& s : out) s = tone[(*pos)++ % tone.size()]; },
                       [](std::span<const std::int16_t>) {});
    ev->onRing = [ev, line](DWORD ring) {
      if (ring == 0) line->Answer(1, ev->lastCall);
    };
    // As the line device does: a far end that has gone is dropped and forgotten at
    // once (posted, as the TAPI core delivers its messages), ready for the next call.
    ev->onState = [&, ev, line](DWORD state) {
      if (state != LINECALLSTATE_DISCONNECTED) return;
      ++disconnected;
      if (ev->HasState(LINECALLSTATE_CONNECTED)) ++connected;
      keys += static_cast<int>(ev->digits.size());
      const DWORD call = ev->lastCall;
      loop.Post([ev, line, call] {
        line->Drop(2, call);
        line->Deallocate(call);
        ev->states.clear();
        ev->digits.clear();
      });
    };
    ASSERT_EQ(line->Open(ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  }
  const int calls = kCalls * std::max(1, seconds / 32);
  test::Peer sipp;
  ASSERT_TRUE(sipp.Start({"sipp", "-sf", std::string(TAV_SIP_SCENARIOS) + "/uac_soak.xml", "127.0.0.1:5070", "-i",
                          "127.0.0.1", "-p", "5090", "-mi", "127.0.0.1", "-mp", "6000", "-m", std::to_string(calls),
                          "-l", "64", "-r", "64", "-nostdin", "-timeout", std::to_string(seconds + 120) + "s",
                          "-timeout_error"},
                         folder / "sipp.out", folder.path()));
  RunLoopUntil(loop, [] { return false; }, 10000);  // warm-up: a full set of calls
  const long rssStart = RssKb();
  const double cpuStart = CpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  RunLoopUntil(loop, [&] { return !sipp.Running(); }, (seconds + 120) * 1000);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = CpuSeconds() - cpuStart;
  const long rssEnd = RssKb();
  RunLoopUntil(loop, [&] { return disconnected >= calls; }, 3000);
  EXPECT_EQ(sipp.Poll(), 0) << sipp.Log();
  EXPECT_EQ(connected, calls);
  EXPECT_EQ(keys, 2 * calls);
  EXPECT_LT(rssEnd, rssStart + rssStart / 10 + 1024) << "memory grew";
  // Calls were up about 31 of every 32 s.
  const double perCall = 100.0 * cpu / wall / kCalls;
  std::printf("soak: %d calls, 64 at a time, %.0f s measured: CPU %.2f s = %.3f %% of a core per call; "
              "RSS %ld kB -> %ld kB\n", calls, wall, cpu, perCall, rssStart, rssEnd);

  // One baresip call of 30 s: its CPU and ours over the same time.
  sipp.Stop();
  const std::string conf = folder / "baresip";
  std::filesystem::create_directories(conf);
  std::ofstream(conf + "/config")
      << "sip_listen 127.0.0.1:5080\nnet_interface 127.0.0.1\ndns_server 127.0.0.1:53\n"
      << "audio_source aufile," << (folder / "linear.wav") << "\naudio_player aubridge,nil\n"
      << "audio_alert aubridge,nil\nausrc_srate 8000\nauplay_srate 8000\nrtp_ports 42000-42100\n"
      << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\nmodule aubridge.so\n"
      << "module cons.so\nmodule_tmp account.so\nmodule_app menu.so\ncons_listen 127.0.0.1:5555\n";
  std::ofstream(conf + "/accounts") << "<sip:bs@127.0.0.1:5080>;regint=0;audio_codecs=PCMU\n";
  test::Peer baresip;
  ASSERT_TRUE(baresip.Start({"baresip", "-f", conf, "-t", "45", "-e", "/dial sip:line@127.0.0.1:5070"},
                            folder / "baresip.log"));
  ASSERT_TRUE(RunLoopUntil(loop, [&] {
    for (auto& ev : logs) if (ev->HasState(LINECALLSTATE_CONNECTED)) return true;
    return false;
  }, 15000)) << baresip.Log();
  // baresip's pid is the group leader we started.
  pid_t bpid = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmd(e.path() / "comm");
    std::string comm;
    std::getline(cmd, comm);
    if (comm == "baresip") bpid = std::stoi(name);
  }
  ASSERT_NE(bpid, 0);
  const double ours0 = CpuSeconds(), theirs0 = ProcessCpuSeconds(bpid);
  RunLoopUntil(loop, [] { return false; }, 30000);
  const double ours = CpuSeconds() - ours0, theirs = ProcessCpuSeconds(bpid) - theirs0;
  std::printf("one call for 30 s: ours %.3f s CPU (%.3f %% of a core), baresip %.3f s (%.3f %%), ratio %.2f\n",
              ours, 100 * ours / 30, theirs, 100 * theirs / 30, theirs > 0 ? ours / theirs : 0.0);
  baresip.Stop();
  lines.clear();
  Loop::SetCurrent(nullptr);
}

}  // namespace
}  // namespace tav::sip
