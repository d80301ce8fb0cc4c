// The espeak-ng engine as the program gets it: loaded from its module on first use.
#include "platform/tts/TtsEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>


namespace tav::tts {
namespace {

// The engine takes a voice as its index in Voices(), so the result can be passed straight to
// Speak. An absent name gives -1, which the engine rejects.
int IndexOf(const std::vector<std::string>& voices, const std::string& name) {
  auto it = std::find(voices.begin(), voices.end(), name);
  return it == voices.end() ? -1 : static_cast<int>(it - voices.begin());
}

// Totals gathered over one Speak call. The counts add up from chunk to chunk, while charsDone
// keeps just the last position reported.
struct Spoken {
  std::size_t samples = 0;
  int peak = 0;
  std::size_t chunks = 0;
  std::size_t charsDone = 0;
};

// Runs one synthesis and gathers its chunks in out; the callback's return value tells the engine
// whether to go on. The count is raised before it is compared, so the default 0 never matches and
// the text is spoken to its end, while 1 stops at the first chunk.
SynthResult Speak(TtsEngine& engine, const std::string& text, int voice, Spoken& out,
                  std::size_t stopAfterChunks = 0) {
  return engine.Synthesize(text, voice, [&](const std::int16_t* s, std::size_t n, std::size_t chars) {
    out.samples += n;
    out.charsDone = chars;
    // Widened to int before abs, since -32768 has no positive counterpart in 16 bits.
    for (std::size_t i = 0; i < n; ++i) out.peak = std::max(out.peak, std::abs(int{s[i]}));
    return ++out.chunks != stopAfterChunks;
  });
}

TEST(EspeakEngine, ListsItsVoicesSortedByName) {
  TtsEngine& engine = *CurrentTtsEngine();  // espeak-ng, from its module
  const std::vector<std::string> voices = engine.Voices();
  ASSERT_GT(voices.size(), 10u) << "espeak-ng and its data should be installed";
  EXPECT_TRUE(std::is_sorted(voices.begin(), voices.end()));
  EXPECT_GE(IndexOf(voices, "English (America)"), 0);
  for (const std::string& v : voices) {
    EXPECT_FALSE(v.empty());
    EXPECT_NE(v.back(), ' ') << "names are trimmed";
  }
  EXPECT_EQ(engine.Voices(), voices) << "the order is stable";
  EXPECT_EQ(engine.SampleRate(), 22050);
  EXPECT_EQ(CurrentTtsEngine().get(), &engine) << "the built-in engine";
  EXPECT_EQ(TtsEngines().Find("ESPEAK-NG").get(), &engine) << "found by name";
}

TEST(EspeakEngine, SpeaksATextWithPlausibleLengthAndLevel) {
  TtsEngine& engine = *CurrentTtsEngine();  // espeak-ng, from its module
  const int voice = IndexOf(engine.Voices(), "English (America)");
  ASSERT_GE(voice, 0);
  const std::string text = "Hello, you have reached the answering machine.";
  Spoken s;
  ASSERT_EQ(Speak(engine, text, voice, s), SynthResult::Done);
  // At 22050 samples a second the bounds below mean between 33075 and 132300 samples.
  const double seconds = static_cast<double>(s.samples) / engine.SampleRate();
  EXPECT_GT(seconds, 1.5);
  EXPECT_LT(seconds, 6.0);
  EXPECT_GT(s.peak, 3000);
  EXPECT_GT(s.charsDone, text.size() / 2) << "progress follows the text";
  EXPECT_LE(s.charsDone, text.size());
}

TEST(EspeakEngine, StopsWhenAskedAndRejectsABadVoice) {
  TtsEngine& engine = *CurrentTtsEngine();  // espeak-ng, from its module
  Spoken s;
  // The result must tell a stop by the callback from a normal end, and the chunk count shows that
  // no further chunk came after the refusal.
  EXPECT_EQ(Speak(engine, std::string(2000, 'a') + " long text", 0, s, 1), SynthResult::Stopped);
  EXPECT_EQ(s.chunks, 1u);

  Spoken bad;
  EXPECT_EQ(Speak(engine, "x", -1, bad), SynthResult::Failed);
  // The number of voices is one past the last valid index, the nearest wrong value at the upper
  // end.
  EXPECT_EQ(Speak(engine, "x", static_cast<int>(engine.Voices().size()), bad), SynthResult::Failed);
  // Both failed calls share this record, so zero shows that neither of them reached the callback.
  EXPECT_EQ(bad.chunks, 0u);

  // Still usable after a stop.
  Spoken again;
  EXPECT_EQ(Speak(engine, "Yes.", 0, again), SynthResult::Done);
  EXPECT_GT(again.samples, 0u);
}

TEST(EspeakEngine, CallersOnSeveralThreadsTakeTurns) {
  TtsEngine& engine = *CurrentTtsEngine();  // espeak-ng, from its module
  const int voice = IndexOf(engine.Voices(), "English (America)");
  Spoken alone;
  ASSERT_EQ(Speak(engine, "One two three four five.", voice, alone), SynthResult::Done);

  // Sized in full before any thread starts: each thread writes to its own element, and growing the
  // vector would move elements in use.
  std::vector<Spoken> results(4);
  // Preset to Failed, so a thread that stored nothing can't pass for a success.
  std::vector<SynthResult> codes(4, SynthResult::Failed);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while the threads run.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { codes[i] = Speak(engine, "One two three four five.", voice, results[i]); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(codes[i], SynthResult::Done);
    // The library varies by a few samples from call to call; a mix-up would not.
    EXPECT_NEAR(static_cast<double>(results[i].samples), static_cast<double>(alone.samples),
                alone.samples * 0.02)
        << "each got its own speech, whole";
  }
}

// The library is global: a process of its own whose espeak-ng data folder is empty.
TEST(EspeakEngineDeathTest, MissingDataMeansNoVoice) {
  // In this style the child is a fresh run of the executable, not a fork of the current process,
  // so it doesn't inherit an espeak-ng that earlier tests have already loaded with its real data.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Everything happens in the child (which runs this test again from the top).
  EXPECT_EXIT(
      {
        std::string dir = std::filesystem::temp_directory_path() / "tav-espeak-XXXXXX";
        if (!::mkdtemp(dir.data())) std::_Exit(2);
        ::setenv("ESPEAK_DATA_PATH", dir.c_str(), 1);
        TtsEngine& engine = *CurrentTtsEngine();  // espeak-ng, from its module
        Spoken s;
        const bool none = engine.Voices().empty() && engine.SampleRate() == 0 &&
                          Speak(engine, "Hello", 0, s) == SynthResult::Failed;
        std::filesystem::remove(dir);
        std::_Exit(none ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tav::tts
