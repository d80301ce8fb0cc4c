// A softphone (baresip) calls a sip line in a network namespace of its own: the line
// rings and answers, baresip hears what the line plays, the line hears baresip's
// microphone, baresip's RFC 4733 keys arrive once each, and baresip's hang-up is a
// clean disconnect.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "platform/loop/RealLoop.h"
#include "platform/sip/SipLine.h"
#include "platform/sip/SipProvider.h"
#include "support/sip/SipTestSupport.h"
#include "platform/wave/WaveRegistry.h"
#include "support/TempFolder.h"

namespace tav::sip {
namespace {

using namespace tav::tapi;
using sip::test::BaresipControl;
using sip::test::EventLog;
using sip::test::Peer;

TEST(SipProviderBaresip, CallInAnswerAudioBothWaysKeysAndHangUp) {
  if (!test::EnterOwnNetwork()) GTEST_SKIP() << "needs root for a network namespace";
  tav::test::TempFolder folder;
  test::UseTestConfig(folder);
  RealLoop loop;
  Loop::SetCurrent(&loop);

  // The softphone's microphone: 1000 Hz; what the line plays: 440 Hz.
  test::WriteWav(folder / "mic.wav", test::Sine(1000, 20000));
  const std::string conf = folder / "baresip";
  test::WriteBaresipConfig(conf, folder / "mic.wav", folder / "snd",
                           "\"Bare Sip\" <sip:bs@127.0.0.1:5080>;regint=0;audio_codecs=PCMU;answermode=auto");

  auto provider = MakeSipProvider();
  DeviceSettings d;
  d.index = 0;
  d.provider = "sip";
  d.values = {{"listenport", "5070"}, {"identity", "sip:tav@127.0.0.1:5070"},
              {"resolvconf", folder / "resolv.conf"}, {"ringinterval", "1"}};
  std::string error;
  auto made = provider->CreateLine(d, loop, error);
  ASSERT_TRUE(made) << error;
  auto* line = static_cast<SipLine*>(made.get());
  EventLog ev;
  // Answered at the third ring (ring count 2), as a ring threshold would.
  ev.onRing = [&](DWORD ring) {
    if (ring == 2) line->Answer(1, ev.lastCall);
  };
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);

  Peer baresip;
  ASSERT_TRUE(baresip.Start({"baresip", "-f", conf, "-t", "60"}, folder / "baresip.log"));
  BaresipControl control;
  ASSERT_TRUE(control.Connect(loop)) << baresip.Log();
  control.Command("dial", "sip:line@127.0.0.1:5070");
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_CONNECTED); }, 10000)) << baresip.Log();
  EXPECT_EQ(ev.rings, (std::vector<DWORD>{0, 1, 2}));
  EXPECT_EQ(ev.caller.number, "bs");
  EXPECT_EQ(ev.caller.name, "Bare Sip");

  // The call's audio goes through its line media devices, as the player and the
  // recorder use them: 5 s of 440 Hz out, 100 ms buffers in.
  int outId = 0, inId = 0;
  ASSERT_EQ(line->GetWaveId(ev.lastCall, true, outId), 0);
  ASSERT_EQ(line->GetWaveId(ev.lastCall, false, inId), 0);
  EXPECT_TRUE(IsLineMediaId(outId));
  WaveFormat format;
  auto out = WaveRegistry::OpenOutput(outId, format, 0, loop, error);
  ASSERT_TRUE(out) << error;
  std::vector<std::int16_t> tone = test::Sine(440, 5000);
  WaveBuffer playBuffer;
  playBuffer.data = tone.data();
  playBuffer.bytes = static_cast<std::uint32_t>(tone.size() * 2);
  ASSERT_TRUE(out->Prepare(playBuffer));
  ASSERT_TRUE(out->Write(playBuffer));
  std::vector<std::int16_t> heard;
  std::vector<std::array<std::int16_t, 800>> memory(4);
  std::vector<WaveBuffer> recordBuffers(4);
  std::unique_ptr<WaveIn> in;
  in = WaveRegistry::OpenInput(inId, format, 0, [&](WaveBuffer& b) {
    heard.insert(heard.end(), b.data, b.data + b.recorded / 2);
    in->AddBuffer(b);
  }, loop, error);
  ASSERT_TRUE(in) << error;
  for (std::size_t i = 0; i < recordBuffers.size(); ++i) {
    recordBuffers[i].data = memory[i].data();
    recordBuffers[i].bytes = 1600;
    ASSERT_TRUE(in->Prepare(recordBuffers[i]));
    ASSERT_TRUE(in->AddBuffer(recordBuffers[i]));
  }
  ASSERT_TRUE(in->Start());

  test::RunFor(loop, 1500);
  control.Command("sndcode", "1");
  test::RunFor(loop, 600);
  control.Command("sndcode", "#");
  test::RunFor(loop, 600);
  control.Command("sndcode", "1");
  test::RunFor(loop, 800);
  EXPECT_EQ(ev.digits, "1#1");

  control.Command("hangup", "");
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_DISCONNECTED); }, 5000));
  EXPECT_EQ(ev.ModeOf(LINECALLSTATE_DISCONNECTED), LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_TAVNOTONE);
  EXPECT_EQ(line->Drop(2, ev.lastCall), 0);
  EXPECT_TRUE(ev.HasState(LINECALLSTATE_IDLE));
  in->Stop();
  in.reset();
  out.reset();
  line->Deallocate(ev.lastCall);
  control.Command("quit", "");
  test::RunUntil(loop, [&] { return !baresip.Running(); }, 5000);
  baresip.Stop();

  // The line heard the microphone's 1000 Hz (after the playout start, before the keys).
  ASSERT_GT(heard.size(), 8000u * 3);
  EXPECT_GT(test::ToneShare(heard, 2400, 8000, 1000), 0.8);
  // baresip heard our 440 Hz.
  const std::string dec = test::BaresipHeardFile(folder / "snd");
  ASSERT_FALSE(dec.empty()) << baresip.Log();
  int rate = 0;
  const std::vector<std::int16_t> got = test::ReadWavSamples(dec, &rate);
  ASSERT_GT(got.size(), static_cast<std::size_t>(rate) * 3) << dec;
  EXPECT_GT(test::ToneShare(got, static_cast<std::size_t>(rate), static_cast<std::size_t>(rate), 440, rate), 0.8);
  made.reset();
  Loop::SetCurrent(nullptr);
}

}  // namespace
}  // namespace tav::sip
