// linphonec calls a sip line in a network namespace of its own: audio both ways and
// keys both ways (its keys reach us, ours are printed by it as received tones).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/loop/RealLoop.h"
#include "platform/sip/SipLine.h"
#include "platform/sip/SipProvider.h"
#include "support/sip/SipTestSupport.h"
#include "support/TempFolder.h"

namespace tav::sip {
namespace {

using namespace tav::tapi;

// Two timelines run side by side: the shell script drives linphonec by fixed sleeps, while this
// thread answers, sends its own key and then waits for linphonec to hang up. What each side heard
// is judged only after both have finished.
TEST(SipProviderLinphone, AudioAndKeysBothWays) {
  if (!test::EnterOwnNetwork()) GTEST_SKIP() << "needs root for a network namespace";
  tav::test::TempFolder folder;
  test::UseTestConfig(folder);
  std::filesystem::create_directories(folder / ".local/share/linphone");
  std::ofstream(folder / "linphonerc")
      << "[sip]\nsip_port=5100\nsip_tcp_port=0\nsip_tls_port=0\nuse_ipv6=0\nipv6_migration_done=1\n"
      << "[rtp]\naudio_rtp_port=7078\n[video]\ncapture=0\ndisplay=0\n";
  test::WriteWav(folder / "mic.wav", test::Sine(1000, 20000));
  RealLoop loop;
  Loop::SetCurrent(&loop);

  auto provider = MakeSipProvider();
  DeviceSettings d;
  d.index = 0;
  d.provider = "sip";
  d.values = {{"listenport", "5070"}, {"identity", "sip:ivr@127.0.0.1:5070"},
              {"resolvconf", folder / "resolv.conf"}};
  std::string error;
  auto made = provider->CreateLine(d, loop, error);
  ASSERT_TRUE(made) << error;
  auto* line = static_cast<SipLine*>(made.get());
  // One second holds 440 whole periods, so the playback below can wrap from the last sample to the
  // first without a jump in the sine.
  const std::vector<std::int16_t> tone = test::Sine(440, 1000);
  std::size_t pos = 0;
  std::vector<std::int16_t> heard;
  // Both callbacks hold references to tone, pos and heard, so the line must be gone before these
  // are.
  line->SetTestAudio([&](std::span<std::int16_t> out) { for (auto& s : out) s = tone[pos++ % tone.size()]; },
                     [&](std::span<const std::int16_t> in) { heard.insert(heard.end(), in.begin(), in.end()); });
  test::EventLog ev;
  ev.onRing = [&](DWORD ring) {
    if (ring == 0) line->Answer(1, ev.lastCall);
  };
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);

  // File names are appended to this path with no separator, so it has to end in a slash.
  const std::string f = folder.path();
  // The sleeps are the schedule: 2 s for linphonec to start, 4 s of call before key 1, one more
  // before #, then 3 s before the hang-up. That gives about 8 s of call, well inside the 25 s
  // limit.
  const std::string script =
      "(sleep 2; echo 'soundcard use files'; echo 'play " + f + "mic.wav'; echo 'record " + f + "heard.wav';"
      " echo 'call sip:ivr@127.0.0.1:5070'; sleep 4; echo 1; sleep 1; echo '#'; sleep 3; echo terminate;"
      " sleep 1; echo quit) | HOME=" + f + " timeout 25 linphonec -c " + f + "linphonerc";
  test::Peer linphone;
  ASSERT_TRUE(linphone.Start({"sh", "-c", script}, folder / "linphone.log"));
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_CONNECTED); }, 15000)) << linphone.Log();
  test::RunFor(loop, 1500);
  // Sent about 1.5 s into the call, while the script is still in its 4 s pause, so the two
  // directions' keys do not overlap.
  ASSERT_EQ(line->GenerateDigits(ev.lastCall, LINEDIGITMODE_DTMF, "9", 0), 0);
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_DISCONNECTED); }, 15000)) << linphone.Log();
  EXPECT_EQ(ev.generated, 1);
  EXPECT_EQ(ev.digits, "1#");
  line->Drop(2, ev.lastCall);
  line->Deallocate(ev.lastCall);
  // Wait for linphonec to exit before its log and its recording are read.
  test::RunUntil(loop, [&] { return !linphone.Running(); }, 10000);
  linphone.Stop();
  EXPECT_NE(linphone.Log().find("Receiving tone 9"), std::string::npos) << linphone.Log();
  ASSERT_GT(heard.size(), 8000u * 3);
  EXPECT_GT(test::ToneShare(heard, 4000, 8000, 1000), 0.8);
  int rate = 0;
  const std::vector<std::int16_t> got = test::ReadWavSamples(folder / "heard.wav", &rate);
  // The file brings its own sample rate, so three seconds is rate * 3 here and not a fixed 24000.
  ASSERT_GT(got.size(), static_cast<std::size_t>(rate) * 3);
  EXPECT_GT(test::BestToneShare(got, 440, rate), 0.9);
  made.reset();
  Loop::SetCurrent(nullptr);
}

}  // namespace
}  // namespace tav::sip
