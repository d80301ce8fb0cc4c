// Our files against sox and ffmpeg: what we write must read correctly in them, what
// they write must decode in our reader as ffmpeg decodes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/wav/AudioLog.h"
#include "audio/wav/WavFiles.h"
#include "support/audio/WavTestSupport.h"
#include "platform/acm/AcmFormats.h"

namespace tav {
namespace {

class WavToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The comparisons run these programs, so without them the tests are skipped and not failed.
    if (!test::HaveTool("sox") || !test::HaveTool("ffmpeg") || !test::HaveTool("ffprobe")) {
      GTEST_SKIP() << "sox, ffmpeg and ffprobe are needed on PATH";
    }
    ASSERT_FALSE(dir_.Path().empty());
    SetAudioLogSink([](std::string_view) {});
  }
  void TearDown() override { SetAudioLogSink({}); }

  // Everything the reader delivers up to its (final) length, as 16-bit values.
  static std::vector<double> ReadAll16(LAudioSource& s) {
    std::vector<double> out;
    std::vector<std::int32_t> buf(8192 * s.channels);
    // Stops a source whose position never reaches its length.
    for (int guard = 0; guard < 10000; ++guard) {
      s.Read(buf.data(), 8192);
      // Internal values are 16 times the 16-bit ones; dividing as double keeps the fraction of
      // finer formats.
      for (std::int32_t v : buf) out.push_back(v / 16.0);
      if (s.GetPosition() >= s.GetLength()) break;
    }
    out.resize(static_cast<std::size_t>(s.GetLength()) * s.channels);
    return out;
  }

  test::TempDir dir_;
};

TEST_F(WavToolsTest, OurPcmFilesReadInSoxAndFfprobe) {
  struct Case {
    int bits, channels, rate;
  };
  for (const Case& k : {Case{8, 1, 8000}, Case{16, 1, 8000}, Case{16, 2, 44100}, Case{32, 1, 16000}}) {
    SCOPED_TRACE(k.bits * 10 + k.channels);
    const std::string path = dir_.File("ours.wav");
    const auto pcm = test::TwoTones(k.rate / 2, k.rate, k.channels);
    {
      // The inner scope closes the writer, so the tools below see the complete file.
      SinkRef w = OpenWavWriter(path, k.rate, 0, k.bits, k.channels);
      std::vector<std::int32_t> internal(pcm.size());
      // An 8-bit sink takes half scale (its peak); chains limit to that before it.
      const int factor = k.bits == 8 ? 8 : 16;
      for (std::size_t i = 0; i < pcm.size(); ++i) internal[i] = pcm[i] * factor;
      w->Write(internal.data(), k.rate / 2);
    }
    const std::string info = test::Capture("ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts "
                                           "-of default=nw=1 '" + path + "'");
    EXPECT_NE(info.find("sample_rate=" + std::to_string(k.rate)), std::string::npos) << info;
    EXPECT_NE(info.find("channels=" + std::to_string(k.channels)), std::string::npos) << info;
    // For a WAV stream the duration is counted in samples, so half a second at 8000 Hz must read
    // 4000.
    EXPECT_NE(info.find("duration_ts=" + std::to_string(k.rate / 2)), std::string::npos) << info;
    const auto sox = test::SoxDecode(path, dir_.File("sox.raw"));
    ASSERT_EQ(sox.size(), pcm.size());
    double worst = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) worst = std::max(worst, std::abs(double(sox[i]) - pcm[i]));
    // One 8-bit step is 256 in 16-bit units, so rounding to the nearest may be off by 128; the
    // wider formats may differ by a single step.
    EXPECT_LE(worst, k.bits == 8 ? 128 : 1) << "largest difference";
  }
}

TEST_F(WavToolsTest, PcmFromSoxReadsAsSoxReadsIt) {
  // sox writes 24-bit and 3-channel files as WAVE_FORMAT_EXTENSIBLE.
  for (const char* opts : {"-b 8", "-b 16", "-b 24", "-b 32", "-b 24 -c 3", "-b 16 -c 2"}) {
    SCOPED_TRACE(opts);
    const std::string path = dir_.File("sox.wav");
    ASSERT_TRUE(test::Run(std::string("sox -n -r 8000 ") + opts + " '" + path + "' synth 0.5 sine 300 sine 700 sine 1100"));
    SourceRef s = OpenAudioReader(path);
    ASSERT_TRUE(s && s->IsValid());
    const auto ours = ReadAll16(*s);
    const auto sox = test::SoxDecode(path, dir_.File("sox.raw"));
    ASSERT_EQ(ours.size(), sox.size());
    // Our reader delivers 8-bit files at half level, so they are doubled before the comparison
    // with sox.
    const double scale = std::string(opts).find("-b 8") != std::string::npos ? 2.0 : 1.0;
    double worst = 0;
    for (std::size_t i = 0; i < sox.size(); ++i) worst = std::max(worst, std::abs(ours[i] * scale - sox[i]));
    EXPECT_LE(worst, 1.0);
  }
}

// A command that encodes the shared input file; its name shows up in the failure trace.
struct ToolCase {
  const char* name;
  std::string command;  // %in and %out are replaced
};

TEST_F(WavToolsTest, CompressedFilesFromToolsDecodeAsFfmpegDecodesThem) {
  const ToolCase cases[] = {
      {"sox ima", "sox %in -e ima-adpcm %out"},
      {"sox ms", "sox %in -e ms-adpcm %out"},
      {"sox gsm", "sox %in -e gsm %out"},
      {"sox u-law", "sox %in -e u-law %out"},
      {"sox a-law", "sox %in -e a-law %out"},
      {"ffmpeg ima", "ffmpeg -nostdin -v error -i %in -c:a adpcm_ima_wav %out"},
      {"ffmpeg ms", "ffmpeg -nostdin -v error -i %in -c:a adpcm_ms %out"},
      {"ffmpeg ms stereo", "ffmpeg -nostdin -v error -i %in -ac 2 -c:a adpcm_ms %out"},
      {"ffmpeg gsm", "ffmpeg -nostdin -v error -i %in -c:a libgsm_ms %out"},
      {"ffmpeg g726 16k", "ffmpeg -nostdin -v error -i %in -c:a g726 -b:a 16k %out"},
      {"ffmpeg g726 24k", "ffmpeg -nostdin -v error -i %in -c:a g726 -b:a 24k %out"},
      {"ffmpeg g726 32k", "ffmpeg -nostdin -v error -i %in -c:a g726 -b:a 32k %out"},
      {"ffmpeg g726 40k", "ffmpeg -nostdin -v error -i %in -c:a g726 -b:a 40k %out"},
      {"ffmpeg mp3", "ffmpeg -nostdin -v error -i %in -c:a libmp3lame -b:a 16k %out"},
      {"ffmpeg mp3 44k stereo", "ffmpeg -nostdin -v error -i %in -ar 44100 -ac 2 -c:a libmp3lame -b:a 96k %out"},
      {"ffmpeg float", "ffmpeg -nostdin -v error -i %in -c:a pcm_f32le %out"},
  };
  const std::string in = dir_.File("in.wav");
  // Both sines are mixed into the single channel, and the gain lowers the level to leave headroom
  // for the encoders.
  ASSERT_TRUE(test::Run("sox -n -r 8000 -c 1 -b 16 '" + in + "' synth 1.3 sine 440 sine 1230 remix 1,2 gain -3"));
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_.File("coded.wav");
    std::string cmd = c.command;
    // The quotes let the shell take each path as one word. One replacement per marker is enough,
    // as each command has one of each.
    cmd.replace(cmd.find("%in"), 3, "'" + in + "'");
    cmd.replace(cmd.find("%out"), 4, "'" + out + "'");
    ASSERT_TRUE(test::Run(cmd));
    SourceRef s = OpenAudioReader(out);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->IsValid());
    const auto ours = ReadAll16(*s);
    const auto ref = test::FfmpegDecode(out, dir_.File("ref.raw"));
    ASSERT_FALSE(ref.empty());
    int lag = 0;
    // The two decoders may start at different offsets, so the best match within 4000 samples
    // counts; the lag found is printed when the check fails.
    const double corr = test::BestCorrelation(test::ToDouble(ref), ours, 4000, &lag);
    EXPECT_GE(corr, 0.999) << "lag " << lag;
    // Same length as ffmpeg's decode, give or take one codec frame.
    EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(ref.size()), 1152 * s->channels);
    // ffmpeg will not overwrite an existing file when it cannot ask, so the output must be gone
    // before the next case.
    std::remove(out.c_str());
  }
}

TEST_F(WavToolsTest, SeekInCompressedFileLandsOnTheFrame) {
  const std::string in = dir_.File("in.wav");
  const std::string out = dir_.File("ima.wav");
  ASSERT_TRUE(test::Run("sox -n -r 8000 -c 1 -b 16 '" + in + "' synth 2 sine 300-900"));
  ASSERT_TRUE(test::Run("sox '" + in + "' -e ima-adpcm '" + out + "'"));
  SourceRef s = OpenAudioReader(out);
  ASSERT_TRUE(s && s->IsValid());
  const auto all = ReadAll16(*s);
  // A mono IMA block of 256 bytes holds 505 frames, so 504 and 505 are the last frame of the first
  // block and the first of the second. The other positions fall inside blocks, where decoding has
  // to start earlier and drop samples.
  for (std::int64_t frame : {0, 1, 504, 505, 4000, 12345}) {
    SCOPED_TRACE(frame);
    s->Seek(frame);
    std::vector<std::int32_t> buf(300);
    s->Read(buf.data(), 300);
    // Compared exactly: the same decoder ran over the same blocks, so a seek may not change any
    // value.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(buf[i] / 16.0, all[frame + i]) << i;
    EXPECT_EQ(s->GetPosition(), frame + 300);
  }
  s->Seek(-100);
  std::vector<std::int32_t> buf(200);
  s->Read(buf.data(), 200);
  // From -100, index 99 is the frame before the start and silent, and index 100 is frame 0.
  EXPECT_EQ(buf[99], 0);
  EXPECT_EQ(buf[100] / 16.0, all[0]);
}

TEST_F(WavToolsTest, OurCompressedFilesDecodeInFfmpegAndSox) {
  // A 0 in bits or kbps means that the value is not compared when the format is chosen.
  // minCorrelation falls with the codec's precision, down to 0.8 for 2-bit G.726, and sox says
  // whether sox has to decode the file as well.
  struct Case {
    std::uint16_t tag;
    int rate, channels, bits, kbps;
    double minCorrelation;
    bool sox;
  };
  const Case cases[] = {
      {acm::kTagImaAdpcm, 8000, 1, 4, 0, 0.99, true},   {acm::kTagImaAdpcm, 22050, 2, 4, 0, 0.99, true},
      {acm::kTagMsAdpcm, 8000, 1, 4, 0, 0.99, true},    {acm::kTagMsAdpcm, 11025, 2, 4, 0, 0.99, true},
      {acm::kTagGsm610, 8000, 1, 0, 0, 0.9, true},      {acm::kTagMuLaw, 8000, 1, 8, 0, 0.999, true},
      {acm::kTagALaw, 8000, 2, 8, 0, 0.999, true},      {acm::kTagG726, 8000, 1, 2, 0, 0.8, false},
      {acm::kTagG726, 8000, 1, 3, 0, 0.95, false},      {acm::kTagG726, 8000, 1, 4, 0, 0.98, false},
      {acm::kTagG726, 8000, 1, 5, 0, 0.98, false},      {acm::kTagMp3, 8000, 1, 0, 16, 0.95, false},
      {acm::kTagMp3, 44100, 2, 0, 128, 0.98, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(acm::FormatTagName(k.tag) + " " + std::to_string(k.rate) + "/" + std::to_string(k.channels) +
                 "/" + std::to_string(k.bits));
    const acm::WaveFormat* format = nullptr;
    // The chosen format is a pointer into this list, so the list has to live until the end of the
    // pass.
    const auto choices = acm::EncodableFormats(k.channels);
    for (const auto& c : choices) {
      if (c.format.formatTag == k.tag && static_cast<int>(c.format.samplesPerSec) == k.rate &&
          (k.bits == 0 || c.format.bitsPerSample == k.bits) &&
          (k.kbps == 0 || static_cast<int>(c.format.avgBytesPerSec) == k.kbps * 125))
        format = &c.format;
    }
    ASSERT_NE(format, nullptr);
    const std::string path = dir_.File("ours.wav");
    // At 8000 Hz this is 12077 frames, so the writer has to complete a last partial block when it
    // closes.
    const int frames = k.rate * 3 / 2 + 77;  // not a whole number of blocks
    const auto pcm = test::TwoTones(frames, k.rate, k.channels);
    {
      SinkRef w = OpenFormatWriter(path, *format);
      ASSERT_TRUE(w->IsValid());
      std::vector<std::int32_t> internal(pcm.size());
      for (std::size_t i = 0; i < pcm.size(); ++i) internal[i] = pcm[i] * 16;
      // In pieces of odd sizes, as a recording arrives.
      for (int done = 0; done < frames;) {
        // 12077 frames go out as six pieces of 1999 and one of 83, so the writer must carry
        // partial blocks from call to call.
        const int n = std::min(frames - done, 1999);
        w->Write(internal.data() + static_cast<std::size_t>(done) * k.channels, n);
        done += n;
      }
    }
    const auto bytes = test::ReadByteVector(path);
    ASSERT_GT(bytes.size(), 60u);
    // The data size field covers the rest of the file exactly.
    const std::size_t dataAt = 20 + 18 + format->extra.size() + format->extra.size() % 2 + 8;
    const std::uint32_t dataSize = bytes[dataAt - 4] | bytes[dataAt - 3] << 8 | bytes[dataAt - 2] << 16 |
                                   static_cast<std::uint32_t>(bytes[dataAt - 1]) << 24;
    EXPECT_EQ(dataSize, bytes.size() - dataAt);

    const auto ref = test::FfmpegDecode(path, dir_.File("ref.raw"));
    ASSERT_FALSE(ref.empty());
    // Measured against the original tones, so this includes the loss of the codec and needs the
    // lower limit of the case.
    const double corr = test::BestCorrelation(test::ToDouble(pcm), test::ToDouble(ref), 3000);
    EXPECT_GE(corr, k.minCorrelation) << "ffmpeg";
    if (k.sox) {
      const auto sox = test::SoxDecode(path, dir_.File("sox.raw"));
      ASSERT_FALSE(sox.empty());
      EXPECT_GE(test::BestCorrelation(test::ToDouble(pcm), test::ToDouble(sox), 3000), k.minCorrelation) << "sox";
    }
    // And our own reader agrees with ffmpeg on it.
    SourceRef s = OpenAudioReader(path);
    ASSERT_TRUE(s && s->IsValid());
    // Here two decoders read the same coded bytes, so the codec's loss is in both and a strict
    // limit holds even for the coarsest format.
    EXPECT_GE(test::BestCorrelation(test::ToDouble(ref), ReadAll16(*s), 3000), 0.999) << "ours";
  }
}

}  // namespace
}  // namespace tav
