// 64 callers at once on 64 SIP lines of tavlorn: each call is answered, its key 1
// starts a message, and every caller's 5 s of speech is stored as a message of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/sip/TavlornSipFixture.h"

namespace tav::integration {
namespace {

TEST_F(TavlornSip, SixtyFourCallersLeaveMessagesAtOnce) {
  constexpr int kCalls = 64;
  WriteLines(kCalls);
  ASSERT_TRUE(StartTavlorn()) << Trace();
  Set("settings.ini", "settings", "nrings", "0");
  // Each caller (uac_message.xml) presses 1 a second in, speaks 5 s of 700 Hz a second
  // later and hangs up half a second after it.
  siptest::WriteWav(folder / "scratch/linear.wav", siptest::Sine(700, 5000));
  ASSERT_EQ(std::system(("sox '" + folder / "scratch/linear.wav" + "' -e u-law '" + folder / "scratch/message.wav" + "'").c_str()), 0);
  siptest::Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, TAV_CALLS_SCENARIOS "/uac_message.xml", "sipp",
                        {"127.0.0.1:5060", "-p", "5090", "-mp", "6000", "-m", "64", "-l", "64", "-r", "64",
                         "-timeout", "40s"}));
  EXPECT_EQ(WaitEnd(sipp, 45000), 0) << sipp.Log() << Trace();
  auto count = [&](const std::string& what) {
    const std::string t = Trace();
    int n = 0;
    for (std::size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  };
  siptest::RunUntil(loop, [&] { return count(" stored ") == kCalls; }, 15000);
  EXPECT_EQ(count(" state Answered"), kCalls) << Trace();
  EXPECT_EQ(count(" stored "), kCalls) << Trace();

  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kCalls)) << Trace();
  for (const std::string& m : messages) {
    const std::vector<std::int16_t> s = siptest::ReadWavSamples(m);
    // The recording runs from the tone after the key to the hang-up, less the silence
    // the recorder trims at both ends: the 5 s of speech.
    EXPECT_GT(Seconds(s), 4.8) << m;
    EXPECT_LT(Seconds(s), 6.0) << m;
    EXPECT_GE(ToneSeconds(s, 700), 4.25) << m;
  }
}

// Figures, run on request (TAV_SIP_BURST=1): after 64 callers hang up together, the
// time from the last message stored (the last hang-up) to the last one level-processed,
// with the queue's default workers and with one at a time. Nothing is asserted on time.
TEST_F(TavlornSip, BurstLevelProcessingFigures) {
  if (std::getenv("TAV_SIP_BURST") == nullptr) GTEST_SKIP() << "set TAV_SIP_BURST to run";
  constexpr int kCalls = 64;
  WriteLines(kCalls);
  siptest::WriteWav(folder / "scratch/linear.wav", siptest::Sine(700, 5000));
  ASSERT_EQ(std::system(("sox '" + folder / "scratch/linear.wav" + "' -e u-law '" + folder / "scratch/message.wav" + "'").c_str()), 0);
  // The time of day (seconds) of the last trace line holding `what`.
  auto lastTime = [&](const std::string& what) {
    const std::string t = Trace();
    const std::size_t at = t.rfind(what);
    if (at == std::string::npos) return -1.0;
    const std::size_t line = t.rfind('\n', at);
    const std::string stamp = t.substr(line == std::string::npos ? 0 : line + 1, 12);
    return std::stoi(stamp.substr(0, 2)) * 3600.0 + std::stoi(stamp.substr(3, 2)) * 60.0 + std::stod(stamp.substr(6));
  };
  auto count = [&](const std::string& what) {
    const std::string t = Trace();
    int n = 0;
    for (std::size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  };
  for (const char* workers : {"1", "0"}) {
    ::setenv("TAV_LEVEL_WORKERS", workers, 1);
    ASSERT_TRUE(StartTavlorn()) << Trace();
    Set("settings.ini", "settings", "nrings", "0");
    siptest::Peer sipp;
    ASSERT_TRUE(StartSipp(sipp, TAV_CALLS_SCENARIOS "/uac_message.xml", std::string("sipp") + workers,
                          {"127.0.0.1:5060", "-p", "5090", "-mp", "6000", "-m", "64", "-l", "64", "-r", "64",
                           "-timeout", "40s"}));
    EXPECT_EQ(WaitEnd(sipp, 45000), 0) << sipp.Log() << Trace();
    siptest::RunUntil(loop, [&] { return count("alc: levelled ") >= kCalls; }, 120000);
    EXPECT_EQ(count(" stored "), kCalls);
    EXPECT_EQ(count("alc: levelled "), kCalls);
    const double stored = lastTime(" stored "), levelled = lastTime("alc: levelled ");
    std::printf("burst of %d messages, level workers %s: last message ready %.3f s after the last hang-up\n",
                kCalls, std::string(workers) == "0" ? "cores - 1" : workers, levelled - stored);
    tavlorn.Stop();
    for (const std::string& m : Messages()) std::filesystem::remove(m);
  }
  ::unsetenv("TAV_LEVEL_WORKERS");
}

}  // namespace
}  // namespace tav::integration
