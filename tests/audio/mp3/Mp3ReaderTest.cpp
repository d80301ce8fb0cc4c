// LMp3Reader against files made by lame and decoded by mpg123 for comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/mp3/LMp3Reader.h"
#include "support/TempFolder.h"

namespace tav {
namespace {

// The shell's exit status tells whether the name resolves to a command; its output is thrown away.
// The name goes into the command line unquoted, so pass plain tool names.
bool HaveTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Pcm {
  int rate = 0;
  int channels = 0;
  // Doubles, because the reader's internal values are finer than 16 bits and dividing by 16 leaves
  // fractions.
  std::vector<double> samples;  // interleaved, 16-bit scale
  std::size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// A 16-bit PCM WAV as mpg123 writes it.
Pcm ReadWav16(const std::string& path) {
  Pcm pcm;
  std::vector<std::uint8_t> b = ReadBytes(path);
  auto u32 = [&](std::size_t o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | std::uint32_t(b[o + 3]) << 24; };
  // Chunks begin after the 12 bytes of RIFF, size and WAVE. Each has a 4-byte name and a 4-byte
  // size before its body, so the channel count, 2 bytes into the fmt body, is at o + 10.
  std::size_t o = 12;
  while (o + 8 <= b.size()) {
    std::uint32_t size = u32(o + 4);
    if (std::memcmp(&b[o], "fmt ", 4) == 0) {
      pcm.channels = b[o + 10] | b[o + 11] << 8;
      pcm.rate = static_cast<int>(u32(o + 12));
    } else if (std::memcmp(&b[o], "data", 4) == 0) {
      // A data size that runs past the end of the file is cut to what is there.
      std::size_t end = std::min<std::size_t>(b.size(), o + 8 + size);
      for (std::size_t i = o + 8; i + 1 < end; i += 2)
        pcm.samples.push_back(static_cast<std::int16_t>(b[i] | b[i + 1] << 8));
      break;
    }
    // Chunk bodies are padded to even length and the size leaves the pad byte out: a body of 5
    // bytes moves on by 8 + 5 + 1.
    o += 8 + size + (size & 1);
  }
  return pcm;
}

// Everything the reader delivers until its (then exact) length, in 16-bit scale.
Pcm DecodeAll(LMp3Reader& r, int block = 8192) {
  Pcm pcm{r.sampleRate, r.channels, {}};
  std::vector<std::int32_t> buf(static_cast<std::size_t>(block) * r.channels);
  // Position and length are asked for anew in each turn, because decoding can replace an estimated
  // length by the exact one. The guard ends the loop if the position never reaches the length.
  for (int guard = 0; guard < 100000 && r.GetPosition() < r.GetLength(); ++guard) {
    std::int64_t before = r.GetPosition();
    r.Read(buf.data(), block);
    // Taken after Read, so that it uses the corrected length. With 9000 frames and blocks of 8192,
    // the second block keeps 808 and drops the silence behind them.
    std::int64_t keep = std::min<std::int64_t>(block, r.GetLength() - before);
    for (std::int64_t i = 0; i < keep * r.channels; ++i) pcm.samples.push_back(buf[i] / 16.0);
  }
  return pcm;
}

struct Match {
  long lag = 0;
  double correlation = 0;
  double scale = 0;
};

// Finds where ref starts inside ours (the decoder keeps the encoder delay that mpg123
// trims) and compares the overlap.
Match Align(const Pcm& ours, const Pcm& ref, long maxLag = 4000) {
  const int ch = ref.channels;
  const long n = static_cast<long>(std::min(ref.Frames(), ours.Frames()));
  // The lag is searched on the first channel only, in a window of at most 8192 frames that ends at
  // the middle of the shorter signal, away from the edges where encoder delay and padding lie.
  const long win = std::min<long>(8192, n / 2);
  const long from = std::max<long>(0, n / 2 - win);
  Match best;
  double bestScore = -1e300;
  for (long lag = 0; lag <= maxLag; ++lag) {
    // Larger lags would read past the end of ours, so the search ends here.
    if (from + lag + win > static_cast<long>(ours.Frames())) break;
    double s = 0;
    for (long i = from; i < from + win; ++i)
      s += ours.samples[(i + lag) * ch] * ref.samples[i * ch];
    if (s > bestScore) {
      bestScore = s;
      best.lag = lag;
    }
  }
  // With the lag fixed, the sums run over the whole overlap and all channels, so an error outside
  // the search window or on the right channel lowers the result too.
  double ab = 0, aa = 0, bb = 0;
  for (long i = 0; i < static_cast<long>(ref.Frames()) && i + best.lag < static_cast<long>(ours.Frames()); ++i)
    for (int c = 0; c < ch; ++c) {
      double a = ours.samples[(i + best.lag) * ch + c], b = ref.samples[i * ch + c];
      ab += a * b;
      aa += a * a;
      bb += b * b;
    }
  // Correlation ignores loudness and scale measures it: if ours were exactly twice ref,
  // correlation would be 1 and scale 2. Both signals need some sound, as silence would divide 0 by
  // 0.
  best.correlation = ab / std::sqrt(aa * bb);
  best.scale = ab / bb;
  return best;
}

class Mp3ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a machine without the tools reports a
    // skip and not a failure.
    if (!HaveTool("sox") || !HaveTool("lame") || !HaveTool("mpg123"))
      GTEST_SKIP() << "sox, lame and mpg123 are needed";
    dir_ = tmp_.path();
  }
  // The name is appended directly, so dir_ has to end in a separator.
  std::string Path(const std::string& name) const { return dir_ + name; }
  // ASSERT leaves only this function. After a failed command the caller goes on, with the failure
  // already recorded.
  void Run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

  // A sweep (a second one, falling, on the right) so that alignment is unambiguous.
  std::string MakeMp3(const std::string& name, int rate, int channels, double seconds,
                      const std::string& lameArgs) {
    std::string wav = Path(name + ".wav"), mp3 = Path(name + ".mp3");
    char synth[200];
    // The sweep ends at 0.4 of the sample rate, 17640 Hz at 44100, which stays below the limit of
    // half the rate. Half volume leaves headroom for overshoot from the lossy coding.
    std::snprintf(synth, sizeof synth, "synth %g sine 150-%d%s vol 0.5", seconds, rate * 2 / 5,
                  channels == 2 ? " sine 2500-300" : "");
    Run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" + wav +
        "' " + synth);
    char resample[40];
    // Fixes the output rate, given in kHz (22050 becomes 22.05). Left to itself, lame may choose a
    // lower rate for a low bitrate, and the case would then test another MPEG version.
    std::snprintf(resample, sizeof resample, "--resample %g", rate / 1000.0);
    Run("lame --quiet " + std::string(resample) + " " + lameArgs + " '" + wav + "' '" + mp3 + "'");
    return mp3;
  }
  Pcm Reference(const std::string& mp3) {
    std::string wav = mp3 + ".ref.wav";
    // If this yields no WAV, ReadWav16 returns an empty Pcm with rate 0, which the caller's check
    // of the rate catches.
    std::system(("mpg123 -q -w '" + wav + "' '" + mp3 + "'").c_str());
    return ReadWav16(wav);
  }

  test::TempFolder tmp_;
  std::string dir_;
};

struct Case {
  int rate;
  int channels;
  const char* lame;
  // Layer III frames hold 1152 samples per channel in MPEG-1 and 576 in MPEG-2 and 2.5.
  int samplesPerFrame;
};

TEST_F(Mp3ReaderTest, DecodesLikeMpg123AtEveryVersionAndMode) {
  const Case cases[] = {
      {44100, 2, "-b 128", 1152},      // MPEG-1 stereo CBR
      {32000, 1, "-V 5", 1152},        // MPEG-1 mono VBR
      {22050, 1, "-b 32", 576},        // MPEG-2 mono CBR
      {16000, 2, "-V 4", 576},         // MPEG-2 stereo VBR
      {11025, 2, "-b 24", 576},        // MPEG-2.5 stereo CBR
      {8000, 1, "-b 16", 576},         // MPEG-2.5 mono CBR
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + c.lame);
    std::string mp3 = MakeMp3("c" + std::to_string(c.rate), c.rate, c.channels, 2.0, c.lame);
    LMp3Reader r(mp3);
    ASSERT_TRUE(r.IsValid()) << r.Error().message;
    EXPECT_EQ(r.sampleRate, c.rate);
    EXPECT_EQ(r.channels, c.channels);
    EXPECT_EQ(r.SamplesPerFrame(), c.samplesPerFrame);
    // In 16-bit scale this is 131072, four times full scale, so decoded peaks above full scale fit
    // under it.
    EXPECT_EQ(r.peak, 2097152);
    EXPECT_GT(r.GetLength(), 0);
    Pcm ours = DecodeAll(r, 1000);  // odd blocks cross frame boundaries
    // Checked only after decoding, when the length is exact: the reader counts whole frames and
    // trims nothing.
    EXPECT_EQ(r.GetLength() % c.samplesPerFrame, 0);
    Pcm ref = Reference(mp3);
    ASSERT_EQ(ref.rate, c.rate);
    ASSERT_GT(ref.Frames(), static_cast<std::size_t>(c.rate));
    Match m = Align(ours, ref);
    EXPECT_GE(m.correlation, 0.999);
    EXPECT_NEAR(m.scale, 1.0, 0.01);
    // mpg123 trims the encoder delay and padding: ours is longer by at most a few frames.
    EXPECT_GE(static_cast<long>(ours.Frames()), static_cast<long>(ref.Frames()) + m.lag);
    EXPECT_LE(static_cast<long>(ours.Frames()), static_cast<long>(ref.Frames()) + m.lag + 4 * c.samplesPerFrame);
  }
}

TEST_F(Mp3ReaderTest, TagAtTheEndIsNeverDecoded) {
  std::string mp3 = MakeMp3("plain", 22050, 1, 1.0, "-b 32");
  std::string tagged = Path("tagged.mp3");
  // Encodes the WAV that MakeMp3 left behind with the same rate and bitrate, so the tag is the
  // only difference. The id3v1-only option keeps lame from putting a tag in front as well.
  Run("lame --quiet --resample 22.05 -b 32 --id3v1-only --tt 'A title of thirty characters!' "
      "--ta Artist '" + Path("plain.wav") + "' '" + tagged + "'");
  std::vector<std::uint8_t> bytes = ReadBytes(tagged);
  // An ID3v1 tag is the last 128 bytes of a file and starts with TAG; without this check the test
  // could pass on a file that has none.
  ASSERT_EQ(std::memcmp(&bytes[bytes.size() - 128], "TAG", 3), 0);
  LMp3Reader plain(mp3), withTag(tagged);
  ASSERT_TRUE(withTag.IsValid());
  Pcm a = DecodeAll(plain), b = DecodeAll(withTag);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(plain.GetLength(), withTag.GetLength());
}

TEST_F(Mp3ReaderTest, OtherDataInFrontIsSkippedUpTo1024Bytes) {
  std::string mp3 = MakeMp3("front", 44100, 2, 1.0, "-b 96");
  std::vector<std::uint8_t> audio = ReadBytes(mp3);
  LMp3Reader original(mp3);
  Pcm expected = DecodeAll(original);
  // The output of mt19937 is fixed by the standard, so the junk is the same in every run.
  std::mt19937 rng(7);
  // One length on each side of the 1024 bytes that the reader searches.
  for (int junk : {500, 2000}) {
    SCOPED_TRACE(junk);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(junk));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    std::string path = Path("junk" + std::to_string(junk) + ".mp3");
    WriteBytes(path, bytes);
    LMp3Reader r(path);
    if (junk == 500) {
      ASSERT_TRUE(r.IsValid()) << r.Error().message;
      EXPECT_EQ(DecodeAll(r).samples, expected.samples);
    } else {
      EXPECT_FALSE(r.IsValid());
      EXPECT_EQ(r.Error().category, Mp3Error::Category::NoFrameHeader);
    }
  }
}

TEST_F(Mp3ReaderTest, LeadingId3v2TagIsSkipped) {
  std::string mp3 = MakeMp3("id3", 16000, 1, 1.0, "-b 24");
  // A tag larger than the header search, as cover art makes them.
  std::vector<std::uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x20, 0};  // 4096 bytes
  bytes.resize(10 + 4096, 0xFF);
  std::vector<std::uint8_t> audio = ReadBytes(mp3);
  bytes.insert(bytes.end(), audio.begin(), audio.end());
  WriteBytes(Path("id3.tagged.mp3"), bytes);
  LMp3Reader plain(mp3), tagged(Path("id3.tagged.mp3"));
  ASSERT_TRUE(tagged.IsValid()) << tagged.Error().message;
  EXPECT_EQ(DecodeAll(tagged).samples, DecodeAll(plain).samples);
}

TEST_F(Mp3ReaderTest, VariableBitrateLengthIsEstimatedThenExact) {
  std::string mp3 = MakeMp3("vbr", 44100, 2, 3.0, "-V 2");
  LMp3Reader r(mp3);
  ASSERT_TRUE(r.IsValid());
  // Must be read before DecodeAll, which makes the length exact.
  const std::int64_t estimate = r.GetLength();
  EXPECT_GT(r.AverageBitrateBps(), 0);
  EXPECT_EQ(estimate % 1152, 0);
  Pcm all = DecodeAll(r);
  const std::int64_t exact = r.GetLength();
  EXPECT_EQ(static_cast<std::int64_t>(all.Frames()), exact);
  EXPECT_GT(estimate, exact / 2);
  EXPECT_LT(estimate, exact * 2);
  // Beyond the end: silence, and the position keeps counting.
  std::vector<std::int32_t> buf(4000 * 2, 12345);
  r.Seek(exact + 500);
  r.Read(buf.data(), 4000);
  for (std::int32_t v : buf) ASSERT_EQ(v, 0);
  EXPECT_EQ(r.GetPosition(), exact + 4500);
  EXPECT_EQ(r.GetLength(), exact);
}

TEST_F(Mp3ReaderTest, SeekGivesTheAudioOfThatPointWithoutStaleState) {
  std::string mp3 = MakeMp3("long", 44100, 2, 60.0, "-b 64");
  LMp3Reader whole(mp3);
  ASSERT_TRUE(whole.IsValid());
  Pcm all = DecodeAll(whole);
  // Also makes sure that every comparison below stays inside all.samples.
  ASSERT_GT(all.Frames(), 60u * 44100);
  LMp3Reader r(mp3);
  // First a read elsewhere, so that the decoder holds state that must not leak.
  std::vector<std::int32_t> buf(8192 * 2);
  r.Seek(all.Frames() / 4);
  r.Read(buf.data(), 8192);
  // A point inside a frame, one exactly on a frame boundary and one inside the first frame. The
  // last two lie behind the previous position, so seeking backwards is covered as well.
  for (std::int64_t target : {static_cast<std::int64_t>(all.Frames() / 2) + 333, std::int64_t{5 * 1152}, std::int64_t{100}}) {
    SCOPED_TRACE(target);
    r.Seek(target);
    EXPECT_EQ(r.GetPosition(), target);
    r.Read(buf.data(), 8192);
    EXPECT_EQ(r.GetPosition(), target + 8192);
    double maxDiff = 0;
    for (int i = 0; i < 8192 * 2; ++i)
      maxDiff = std::max(maxDiff, std::abs(buf[i] / 16.0 - all.samples[target * 2 + i]));
    // Layer III frames build on earlier ones through the bit reservoir and the overlap of blocks,
    // so a decoder started cold at the target would get the first samples wrong.
    EXPECT_LT(maxDiff, 2.0);  // the same samples, the first ones included
  }
  // A window that starts before the audio: silence, then the first frames.
  r.Seek(-800);
  r.Read(buf.data(), 1600);
  for (int i = 0; i < 800 * 2; ++i) ASSERT_EQ(buf[i], 0);
  // 800 silent frames of two channels fill 1600 values, so frame 0 starts at buf[1600].
  for (int i = 0; i < 800 * 2; ++i) ASSERT_NEAR(buf[1600 + i] / 16.0, all.samples[i], 2.0);
}

TEST_F(Mp3ReaderTest, BadInputEndsInSilence) {
  std::string mp3 = MakeMp3("bad", 22050, 2, 2.0, "-b 48");
  std::vector<std::uint8_t> audio = ReadBytes(mp3);
  std::mt19937 rng(11);
  std::vector<std::uint8_t> random(20000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  // Half the file plus 77 bytes, so that the data breaks off without regard to frame boundaries.
  std::vector<std::uint8_t> truncated(audio.begin(), audio.begin() + audio.size() / 2 + 77);
  // Damage in the middle: a run of noise longer than the header search.
  std::vector<std::uint8_t> damaged = audio;
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 3000; ++i) damaged[i] = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> layer2 = audio;  // every header says Layer II
  for (std::size_t i = 0; i + 1 < layer2.size(); ++i)
    if (layer2[i] == 0xFF && (layer2[i + 1] & 0xE6) == 0xE2) layer2[i + 1] ^= 0x06;
  struct Input {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool opens;
  } inputs[] = {{"empty", {}, false},          {"random", random, false},
                {"zeros", std::vector<std::uint8_t>(5000), false},
                {"truncated", truncated, true}, {"damaged", damaged, true},
                {"layer2", layer2, false},      {"one header", {audio.begin(), audio.begin() + 4}, false}};
  for (const Input& in : inputs) {
    SCOPED_TRACE(in.name);
    std::string path = Path(std::string(in.name) + ".mp3");
    WriteBytes(path, in.bytes);
    SourceRef s = OpenMp3Reader(path);
    // Input that cannot be decoded still gives a source, one that reports itself invalid and can
    // be read and seeked like the others.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->IsValid(), in.opens);
    std::vector<std::int32_t> buf(8192 * 2, 777);
    // 20 blocks are 163840 frames, far more than the 44100 of 2 s, so the last block lies wholly
    // past the end. It is the one checked for silence.
    for (int i = 0; i < 20; ++i) s->Read(buf.data(), 8192);
    for (std::size_t i = 0; i < 8192u * s->channels; ++i) ASSERT_EQ(buf[i], 0);
    EXPECT_LE(s->GetLength(), s->GetPosition());
    // Goes back into the material after the end was reached; nothing is expected of the samples,
    // only that the calls return.
    s->Seek(s->GetLength() / 2);
    s->Read(buf.data(), 100);
  }
  EXPECT_FALSE(OpenMp3Reader(Path("missing.mp3"))->IsValid());
}

}  // namespace
}  // namespace tav
