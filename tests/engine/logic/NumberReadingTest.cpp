// Number reading: the words of every reading type, and the prompt sequence that plays
// them from real WAV files.
#include "engine/logic/LPromptSequenceSource.h"
#include "engine/logic/NumberReading.h"

#include "audio/wav/WavFiles.h"
#include "store/Folders.h"
#include "store/Settings.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tav::engine {
namespace {

// Checks reading a number aloud in two stages: a value and a reading type become a list of words,
// and each word becomes a prompt file that a sequence source plays in order. The source converts
// the files to its own rate and channel count and opens them as reading reaches them, so its
// length starts as an estimate and becomes exact as playback goes on. For that reason the tests
// read past the end before they check a final length. The prompt files lie in a temporary data
// folder that the fixture sets up for each test.
TEST(NumberReadingTest, WordsTable) {
  struct Case {
    int type;
    std::string value;
    Words words;
  };
  // Type 1 splits a number into groups: 2500001 is 2 "Million", then 500 "1000", then 1. The
  // millions can themselves need "1000", as the saturated 2147483647 shows with 2147 before
  // "Million". Type 0 reads character by character and keeps leading zeros. Type 2 takes cents, so
  // 1234 gives 1234 / 100 = 12 dollars and 34 cents, and zero cents are left out. Type 3 takes
  // whole dollars. A negative value yields no number words, but the unit words stay. Other types
  // give nothing.
  const std::vector<Case> cases = {
      {1, "0", {"0"}},
      {1, "7", {"7"}},
      {1, "15", {"15"}},
      {1, "40", {"40"}},
      {1, "47", {"40", "7"}},
      {1, "100", {"1", "100"}},
      {1, "305", {"3", "100", "5"}},
      {1, "1000", {"1", "1000"}},
      {1, "2019", {"2", "1000", "19"}},
      {1, "120000", {"1", "100", "20", "1000"}},
      {1, "999999", {"9", "100", "90", "9", "1000", "9", "100", "90", "9"}},
      {1, "1000000", {"1", "Million"}},
      {1, "2500001", {"2", "Million", "5", "100", "1000", "1"}},
      {1, "1000000000", {"1", "1000", "Million"}},
      {1, "  +42abc", {"40", "2"}},
      {1, "abc", {"0"}},
      {1, "", {"0"}},
      {1, "-5", {}},
      // Beyond the integer range the value saturates at 2147483647.
      {1, "99999999999", {"2", "1000", "1", "100", "40", "7", "Million", "4", "100", "80", "3", "1000", "6", "100", "40", "7"}},
      {0, "0451", {"0", "4", "5", "1"}},
      {0, "", {}},
      {0, "1*#", {"1", "*", "#"}},
      {2, "1234", {"12", "Dollars", "30", "4", "Cents"}},
      {2, "500", {"5", "Dollars"}},
      {2, "5", {"0", "Dollars", "5", "Cents"}},
      {2, "", {"0", "Dollars"}},
      {2, "-1234", {"Dollars", "Cents"}},
      {3, "99", {"90", "9", "Dollars"}},
      {3, "", {"0", "Dollars"}},
      {3, "-3", {"Dollars"}},
      {4, "12", {}},
      {-1, "12", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberWords(c.value, c.type), c.words) << c.type << " " << c.value;
}

class PromptSequenceTest : public ::testing::Test {
 protected:
  // The data folder has to be set first, because the prompts path is derived from it. WritePrompt
  // needs that folder to exist.
  void SetUp() override {
    UseDataFolder(dir.path());
    std::filesystem::create_directories(TheFolders().prompts);
  }
  // A prompt of constant level at 16000 Hz stereo, so it needs both conversions (the
  // resampler's filter ripples a little around the level).
  void WritePrompt(const std::string& word, std::int32_t level, int frames) {
    SinkRef w = OpenWavWriter(TheFolders().prompts + word + ".wav", 16000, 0, 16, 2);
    ASSERT_TRUE(w && w->IsValid());
    // Stereo frames hold two samples each, so 8000 frames at 16000 Hz need 16000 values and last
    // 0.5 s.
    std::vector<std::int32_t> samples(static_cast<std::size_t>(frames) * 2, level);
    w->Write(samples.data(), frames);
  }
  // The buffer has one value per frame, which fits only sources with one channel; two channels
  // would need twice the size.
  std::vector<std::int32_t> ReadAll(LAudioSource& src, std::int64_t frames) {
    std::vector<std::int32_t> out(static_cast<std::size_t>(frames));
    src.Read(out.data(), static_cast<std::int32_t>(frames));
    return out;
  }

  test::TempFolder dir;
};

TEST_F(PromptSequenceTest, ReadNumberGivesPromptFiles) {
  PromptList list;
  ReadNumber(list, "2019", 1);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.Entries()[0].path, dir.path() + "System Prompts/2.wav");
  EXPECT_EQ(list.Entries()[2].path, dir.path() + "System Prompts/19.wav");
}

TEST_F(PromptSequenceTest, ReadingOfAnOgm) {
  const std::string ogm = dir / "OGMs/Balance.ini";
  std::filesystem::create_directories(dir / "OGMs");
  ASSERT_TRUE(SetString(ogm, "ivr", "readnumber", "true"));
  ASSERT_TRUE(SetString(ogm, "ivr", "readnumbervar", "Account"));
  ASSERT_TRUE(SetString(ogm, "ivr", "readnumbertype", "3"));
  CallVariables vars;
  auto words = [&] {
    std::vector<std::string> names;
    // The settings and the variable are read anew on each call, so the second check sees the value
    // set in between.
    const PromptList list = ReadNumberOfOgm(ogm, vars);
    for (const PromptEntry& e : list.Entries())
      names.push_back(e.path.substr(TheFolders().prompts.size()));
    return names;
  };
  // A variable that does not exist reads as the empty text.
  EXPECT_EQ(words(), (std::vector<std::string>{"0.wav", "Dollars.wav"}));
  // The setting names the variable "Account"; it is found here because names are looked up without
  // regard to case.
  vars.SetVariable("account", "47", true);
  EXPECT_EQ(words(), (std::vector<std::string>{"40.wav", "7.wav", "Dollars.wav"}));
}

TEST_F(PromptSequenceTest, PlaysFilesInOrderAndSkipsMissingOnes) {
  WritePrompt("1", 16000, 8000);     // 0.5 s
  WritePrompt("100", -32000, 4000);  // 0.25 s
  PromptList list;
  ReadNumber(list, "100", 1);  // "1", "100"
  AddWord(list, "Million");    // not installed
  list.AddSilence(2500);       // 0.25 s
  // At 8000 Hz, 3 s are 24000 frames and the silence of 0.25 s is 2000. Three files are still
  // unopened here, counting the one that is not installed.
  LPromptSequenceSource seq(list, 8000, 1);
  ASSERT_TRUE(seq.IsValid());
  // Unopened files count 3 s each until their turn comes.
  EXPECT_EQ(seq.GetLength(), 3 * 24000 + 2000);

  std::vector<std::int32_t> a = ReadAll(seq, 1000);
  EXPECT_NEAR(a[500], 16000, 300);
  // The first file now counts its real 0.5 s, 4000 frames; the other two are still estimates.
  EXPECT_EQ(seq.GetLength(), 4000 + 2 * 24000 + 2000);  // the first file is open now
  // This read starts at frame 1000, so b[i] is frame 1000 + i of the sequence. The first file ends
  // at 4000, the second at 6000 and the silence at 8000: b[4000] is frame 5000 in the second file,
  // and b[6999] is the last frame of the silence.
  std::vector<std::int32_t> b = ReadAll(seq, 20000);     // far past the end
  const std::int64_t length = seq.GetLength();
  // The missing file's estimate of 24000 frames has dropped to nothing.
  EXPECT_EQ(length, 4000 + 2000 + 2000);
  EXPECT_NEAR(b[2000], 16000, 300);   // still the first file
  EXPECT_NEAR(b[4000], -32000, 600);  // the second
  EXPECT_EQ(b[5500], 0);       // the silence (the missing file adds nothing)
  EXPECT_EQ(b[6999], 0);
  EXPECT_EQ(seq.GetPosition(), 21000);

  // Seeking back into the second file plays it from there.
  seq.Seek(4500);
  // Frames 4500 to 4599 lie inside the second file, which covers 4000 to 5999.
  std::vector<std::int32_t> c = ReadAll(seq, 100);
  EXPECT_NEAR(c[50], -32000, 600);
  seq.Seek(-10);
  // Positions before the start read as silence: d[5] is frame -5, while d[15] is frame 5 of the
  // first file.
  std::vector<std::int32_t> d = ReadAll(seq, 20);
  EXPECT_EQ(d[5], 0);
  EXPECT_NEAR(d[15], 16000, 600);
}

TEST_F(PromptSequenceTest, PromptsMadeBySoxPlayAtTheirLength) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is needed";
  const std::string prompts = TheFolders().prompts;
  // The two files differ in rate, channel count and encoding, so the sequence has to convert each
  // in its own way to 8000 Hz mono.
  const std::string cmd = "sox -n -r 22050 -c 1 -b 16 '" + prompts + "40.wav' synth 0.5 sine 440 && " +
                          "sox -n -r 11025 -c 2 -e u-law '" + prompts + "7.wav' synth 0.25 sine 440";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  PromptList list;
  ReadNumber(list, "47", 1);
  LPromptSequenceSource seq(list, 8000, 1);
  // Reading far past the end opens both files, so the length below is the real one and not the
  // estimate of 3 s each. The small tolerance leaves room for rounding in the rate conversion.
  std::vector<std::int32_t> all = ReadAll(seq, 16000);
  EXPECT_NEAR(seq.GetLength(), 6000, 4);  // 0.5 s + 0.25 s at 8000 Hz
  std::int32_t peak = 0;
  for (std::int64_t i = 100; i < 5900; ++i) peak = std::max(peak, std::abs(all[static_cast<std::size_t>(i)]));
  EXPECT_GT(peak, kPeak16 / 2);
}

TEST_F(PromptSequenceTest, EmptyAndInvalidSequences) {
  PromptList empty;
  LPromptSequenceSource none(empty, 8000, 1);
  EXPECT_EQ(none.GetLength(), 0);
  PromptList missing;
  AddWord(missing, "5");
  SourceRef s = MakePromptSequence(missing, 8000, 1);
  // Filled with 7 so that a zero afterwards proves that Read wrote silence instead of leaving the
  // buffer alone. The length is checked after the read, since an unopened file still counts 3 s.
  std::vector<std::int32_t> buf(100, 7);
  s->Read(buf.data(), 100);
  EXPECT_EQ(s->GetLength(), 0);
  EXPECT_EQ(buf[0], 0);

  // With the prompt now installed, the silence read below comes from the invalid format and not
  // from a missing file.
  WritePrompt("5", 16000, 800);
  LPromptSequenceSource bad(missing, 0, 0);
  EXPECT_FALSE(bad.IsValid());
  // A rate and channel count of 0 are replaced by usable values, although the source stays
  // invalid.
  EXPECT_EQ(bad.sampleRate, 44100);
  EXPECT_EQ(bad.channels, 1);
  std::vector<std::int32_t> zeros(50, 7);
  bad.Read(zeros.data(), 50);
  EXPECT_EQ(zeros[10], 0);
}

}  // namespace
}  // namespace tav::engine
