/*
 * Checks reading and writing of WAV files against real files in a temporary folder. Byte vectors
 * are assembled chunk by chunk, wrapped in a RIFF header, written out and opened through the
 * reader, whose length, position and samples are then compared with worked-out values. The writer
 * tests go the other way: they write samples and inspect the raw bytes on disk, both while the
 * writer is open and after it is released. Internal samples are 16 times the 16-bit value, which
 * explains the factor in many expectations. Messages logged on the way are collected by the
 * fixture, so tests can also require that a refusal was reported.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/wav/AudioLog.h"
#include "audio/wav/LWavReader.h"
#include "audio/wav/MessageFormat.h"
#include "audio/wav/WavFiles.h"
#include "support/audio/WavTestSupport.h"
#include "platform/acm/AcmFormats.h"

#include <random>

namespace tav {
namespace {

using test::Append16;
using test::Append32;
using test::AppendChunk;
using test::PcmFmt;

// 16-bit mono samples 0, 1, 2 ... scaled so each is visible after conversion.
std::vector<std::uint8_t> RampData(int frames) {
  // The largest ramp used here has 8000 frames and ends at 7999 x 3 = 23997, which still fits a
  // signed 16-bit sample, so no value turns negative when read back.
  std::vector<std::uint8_t> d;
  for (int i = 0; i < frames; ++i) Append16(d, static_cast<std::uint16_t>(i * 3));
  return d;
}

std::vector<std::uint8_t> Riff(const std::vector<std::uint8_t>& chunks) {
  // The size field counts what follows it: the 4 bytes of WAVE plus the chunks, but not the 8
  // bytes of RIFF and the size itself.
  std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F'};
  Append32(b, static_cast<std::uint32_t>(chunks.size() + 4));
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

// Gives each test its own folder and log. The log sink captures this fixture, so it is replaced in
// TearDown, before log_ is destroyed.
class WavFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    SetAudioLogSink([this](std::string_view line) { log_.emplace_back(line); });
  }
  void TearDown() override { SetAudioLogSink({}); }

  // Reuses one file name, so each call overwrites the bytes of the call before. Callers in a loop
  // let the earlier source go out of scope first. The result is null when the reader refuses the
  // file.
  SourceRef OpenBytes(const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.File("in.wav");
    test::WriteBytes(path, bytes);
    return OpenAudioReader(path);
  }
  std::vector<std::int32_t> ReadAll(LAudioSource& s, int frames) {
    // Prefilled with -1 so that a sample Read leaves untouched cannot pass for silence, which has
    // to be written as 0.
    std::vector<std::int32_t> out(static_cast<std::size_t>(frames) * s.channels, -1);
    s.Read(out.data(), frames);
    return out;
  }

  test::TempDir dir_;
  std::vector<std::string> log_;
};

// One file image and whether the reader must accept it. The name serves as the trace text and also
// selects the special case in ChunkLayouts.
struct LayoutCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool opens;
};

std::vector<LayoutCase> LayoutCases() {
  std::vector<LayoutCase> cases;
  // Builds a file of 100 frames from a fmt chunk and optional raw bytes placed before the data
  // chunk. Those bytes must already be complete chunks with their own headers.
  auto plain = [](std::vector<std::uint8_t> fmt, std::vector<std::uint8_t> between = {}) {
    std::vector<std::uint8_t> c;
    AppendChunk(c, "fmt ", fmt);
    c.insert(c.end(), between.begin(), between.end());
    AppendChunk(c, "data", RampData(100));
    return Riff(c);
  };
  // The last argument is the size of the fmt chunk. Sizes 14, 16 and 18 must open, while 12 is too
  // short and 8193 too long.
  cases.push_back({"fmt16", plain(PcmFmt(1, 8000, 16, 16)), true});
  cases.push_back({"fmt14", plain(PcmFmt(1, 8000, 16, 14)), true});
  cases.push_back({"fmt18", plain(PcmFmt(1, 8000, 16, 18)), true});
  cases.push_back({"fmt12", plain(PcmFmt(1, 8000, 16, 12)), false});
  cases.push_back({"fmt8193", plain(PcmFmt(1, 8000, 16, 8193)), false});
  {
    std::vector<std::uint8_t> junk;
    AppendChunk(junk, "junk", std::vector<std::uint8_t>(12, 0xAA));  // 20 bytes in all
    auto b = plain(PcmFmt(1, 8000, 16));
    junk.insert(junk.end(), b.begin(), b.end());
    cases.push_back({"junk chunk before RIFF", junk, true});
  }
  {
    std::vector<std::uint8_t> odd;
    AppendChunk(odd, "LIST", {1, 2, 3});  // 3 bytes and a pad byte
    cases.push_back({"odd chunk between fmt and data", plain(PcmFmt(1, 8000, 16), odd), true});
    std::vector<std::uint8_t> empty;
    AppendChunk(empty, "fact", {});
    cases.push_back({"empty chunk between fmt and data", plain(PcmFmt(1, 8000, 16), empty), true});
  }
  {
    std::vector<std::uint8_t> tiny;
    AppendChunk(tiny, "junk", {1, 2});
    auto b = plain(PcmFmt(1, 8000, 16));
    tiny.insert(tiny.end(), b.begin(), b.end());
    cases.push_back({"4-byte chunk before RIFF", tiny, false});
  }
  cases.push_back({"0 channels", plain(PcmFmt(0, 8000, 16)), false});
  cases.push_back({"256 channels", plain(PcmFmt(256, 8000, 16)), false});
  cases.push_back({"rate 0", plain(PcmFmt(1, 0, 16)), false});
  // The two rates pin the upper limit from both sides: 192000 is accepted and one more is refused.
  cases.push_back({"rate 192001", plain(PcmFmt(1, 192001, 16)), false});
  cases.push_back({"rate 192000", plain(PcmFmt(1, 192000, 16)), true});
  {
    std::vector<std::uint8_t> c;
    AppendChunk(c, "fmt ", PcmFmt(1, 8000, 16));
    cases.push_back({"no data chunk", Riff(c), false});
    std::vector<std::uint8_t> big;
    AppendChunk(big, "fmt ", PcmFmt(1, 8000, 16));
    big.insert(big.end(), {'L', 'I', 'S', 'T'});
    Append32(big, 5000);  // runs past the end of the file
    // This data chunk is intact, but it lies inside the 5000 bytes the LIST chunk claims, so the
    // reader must refuse the file rather than search for it.
    AppendChunk(big, "data", RampData(10));
    cases.push_back({"chunk past the end", Riff(big), false});
  }
  {
    auto b = plain(PcmFmt(1, 8000, 16, 40));
    // The fmt contents start at byte 20, after 12 bytes of RIFF header and 8 of chunk header, so
    // 10 of their 40 bytes remain.
    b.resize(30);
    cases.push_back({"cut inside fmt", b, false});
  }
  cases.push_back({"text", std::vector<std::uint8_t>(200, 'x'), false});
  cases.push_back({"empty file", {}, false});
  return cases;
}

TEST_F(WavFileTest, ChunkLayouts) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    SourceRef s = OpenBytes(c.bytes);
    EXPECT_EQ(static_cast<bool>(s), c.opens);
    if (s && c.opens) {
      EXPECT_TRUE(s->IsValid());
      std::vector<std::int32_t> out = ReadAll(*s, 4);
      // The 14-byte format has no sample size and reads as 8-bit; the rest are 16-bit.
      if (std::string(c.name) != "fmt14") {
        EXPECT_EQ(s->GetLength(), 100);
        // Frames 0 to 3 of the ramp hold 0, 3, 6 and 9, times 16 for the internal scale. This also
        // shows that the data start was found correctly after skipped chunks and pad bytes.
        EXPECT_EQ(out, (std::vector<std::int32_t>{0, 3 * 16, 6 * 16, 9 * 16}));
      }
    }
  }
  EXPECT_FALSE(log_.empty());  // rejections are logged
}

TEST_F(WavFileTest, RejectionNamesCategoryAndOffset) {
  std::vector<std::uint8_t> c;
  AppendChunk(c, "fmt ", PcmFmt(1, 8000, 16, 12));
  AppendChunk(c, "data", RampData(4));
  const std::string path = dir_.File("bad.wav");
  test::WriteBytes(path, Riff(c));
  WavError error;
  EXPECT_FALSE(OpenAudioReaderFd(UniqueFd(::open(path.c_str(), O_RDONLY)), &error));
  EXPECT_EQ(error.category, WavErrorCategory::Format);
  // Offset 12 is where the fmt chunk begins, straight after the RIFF header.
  EXPECT_EQ(error.offset, 12);
  EXPECT_NE(error.message.find("12 bytes"), std::string::npos);

  // A text file: its first bytes read as a huge chunk size, but the error is about the
  // missing header at the start, not a byte far past the end.
  const std::string text = dir_.File("notes.wav");
  const std::string words = "not audio at all";
  test::WriteBytes(text, std::vector<std::uint8_t>(words.begin(), words.end()));
  // The same error object is passed again, so the call has to replace the category and offset left
  // by the first refusal.
  EXPECT_FALSE(OpenAudioReaderFd(UniqueFd(::open(text.c_str(), O_RDONLY)), &error));
  EXPECT_EQ(error.category, WavErrorCategory::NotWave);
  EXPECT_EQ(error.offset, 0);
}

TEST_F(WavFileTest, DataSizeBeyondFileIsLimited) {
  std::vector<std::uint8_t> c;
  AppendChunk(c, "fmt ", PcmFmt(1, 8000, 16));
  c.insert(c.end(), {'d', 'a', 't', 'a'});
  // Claims 1000000 bytes while 16000 follow. At 2 bytes a frame, the length must come out as 8000.
  Append32(c, 1000000);
  const auto data = RampData(8000);
  c.insert(c.end(), data.begin(), data.end());
  SourceRef s = OpenBytes(Riff(c));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetLength(), 8000);
}

TEST_F(WavFileTest, ReadsBeforeStartAndPastEndAreSilence) {
  std::vector<std::uint8_t> c;
  AppendChunk(c, "fmt ", PcmFmt(1, 8000, 16));
  AppendChunk(c, "data", RampData(8000));
  SourceRef s = OpenBytes(Riff(c));
  ASSERT_TRUE(s);
  // Negative positions are valid: 1600 frames from -800 give 800 zeros, then ramp frames 0 to 799,
  // and leave the position at 800.
  s->Seek(-800);
  std::vector<std::int32_t> out = ReadAll(*s, 1600);
  for (int i = 0; i < 800; ++i) ASSERT_EQ(out[i], 0) << i;
  for (int i = 0; i < 800; ++i) ASSERT_EQ(out[800 + i], i * 3 * 16) << i;
  EXPECT_EQ(s->GetPosition(), 800);

  // Ten frames remain from 7990, so index 9 is the last real one, frame 7999. The position runs on
  // to 8010, past the length of 8000.
  s->Seek(7990);
  out = ReadAll(*s, 20);
  EXPECT_EQ(out[9], 7999 * 3 * 16);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(out[i], 0);
  EXPECT_GT(s->GetPosition(), s->GetLength());
}

TEST_F(WavFileTest, SampleSizesDecodeToTheSameLevel) {
  // 16-bit 0x1000 and its equivalents in 8 (scaled 6 dB down), 24 and 32 bits.
  struct Case {
    std::uint16_t bits;
    std::vector<std::uint8_t> sample;
    std::int32_t expected;
  };
  // 8-bit samples are unsigned around 0x80, so 0x90 is +0x10, and 0x10 x 2048 = 0x8000, half of
  // the 0x10000 expected from the others. The wider sizes are little-endian and signed: 24-bit
  // 0x100000 loses 4 bits and 32-bit 0x10000000 loses 12 to reach 0x10000.
  const Case cases[] = {
      {8, {0x90}, 0x10 * 2048},
      {16, {0x00, 0x10}, 0x10000},
      {24, {0x00, 0x00, 0x10}, 0x10000},
      {24, {0x00, 0x00, 0xF0}, -0x10000},
      {32, {0x00, 0x00, 0x00, 0x10}, 0x10000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bits);
    std::vector<std::uint8_t> data;
    // Three samples make an odd number of data bytes at 8 and 24 bits, so the length check also
    // shows that a pad byte is not counted as sound.
    for (int i = 0; i < 3; ++i) data.insert(data.end(), k.sample.begin(), k.sample.end());
    std::vector<std::uint8_t> c;
    AppendChunk(c, "fmt ", PcmFmt(1, 8000, k.bits));
    AppendChunk(c, "data", data);
    SourceRef s = OpenBytes(Riff(c));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->peak, k.bits == 8 ? kPeak8 : kPeak16);
    EXPECT_EQ(s->GetLength(), 3);
    EXPECT_EQ(ReadAll(*s, 3), std::vector<std::int32_t>(3, k.expected));
  }
}

TEST_F(WavFileTest, FileNamesMatchWithoutCase) {
  SinkRef w = OpenWavWriter(dir_.File("GoodBye.wav"), 8000, 0, 16, 1);
  std::vector<std::int32_t> tone(800, 0x1000);
  w->Write(tone.data(), 800);
  // Releasing the writer finishes the file before it is opened under the other spelling.
  w.reset();
  SourceRef s = OpenAudioReader(dir_.File("goodbye.WAV"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetLength(), 800);
}

// The 46-byte header the writer must produce for PCM: 12 bytes of RIFF, 8 + 18 of fmt with an
// empty extension, and 8 of data header. The RIFF size is therefore dataSize + 46 - 8 = dataSize +
// 38.
std::vector<std::uint8_t> ExpectedHeader(std::uint16_t ch, std::uint32_t rate, std::uint16_t bytes,
                                         std::uint32_t dataSize) {
  std::vector<std::uint8_t> h = {'R', 'I', 'F', 'F'};
  Append32(h, dataSize + 38);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Append32(h, 18);
  Append16(h, 1);
  Append16(h, ch);
  Append32(h, rate);
  Append32(h, rate * ch * bytes);
  Append16(h, ch * bytes);
  Append16(h, bytes * 8);
  Append16(h, 0);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  Append32(h, dataSize);
  return h;
}

std::vector<std::uint8_t> Head(const std::string& path) {
  auto b = test::ReadByteVector(path);
  // Takes the smaller size so that a file cut short gives a short vector and fails the comparison,
  // rather than being padded with zeros.
  b.resize(std::min<std::size_t>(b.size(), 46));
  return b;
}

TEST_F(WavFileTest, WriterHeaderOpenAndClosed) {
  struct Case {
    int bits, channels, rate, bytes;
  };
  // 1000 frames are less than a quarter second at both rates (2000 and 5512 frames), so they can
  // still be waiting in the buffer at the first header check. Each case starts at frame 0 and so
  // replaces the file of the case before.
  for (const Case& k : {Case{8, 1, 8000, 1}, Case{16, 1, 8000, 2}, Case{16, 2, 22050, 2}, Case{32, 1, 8000, 4}}) {
    SCOPED_TRACE(k.bits * 10 + k.channels);
    const std::string path = dir_.File("w.wav");
    SinkRef w = OpenWavWriter(path, k.rate, 0, k.bits, k.channels);
    ASSERT_TRUE(w->IsValid());
    EXPECT_EQ(w->peak, k.bytes == 1 ? kPeak8 : kPeak16);
    std::vector<std::int32_t> samples(1000 * k.channels, 0x800);
    w->Write(samples.data(), 1000);
    const std::uint32_t align = k.channels * k.bytes;
    // While open the size is what has reached the file, as a crash would leave it:
    // nothing while the samples wait in the buffer, all of them once flushed.
    EXPECT_EQ(Head(path), ExpectedHeader(k.channels, k.rate, k.bytes, 0));
    w->Flush();
    EXPECT_EQ(Head(path), ExpectedHeader(k.channels, k.rate, k.bytes, 1000 * align));
    w.reset();
    EXPECT_EQ(Head(path), ExpectedHeader(k.channels, k.rate, k.bytes, 1000 * align));
    EXPECT_EQ(test::ReadByteVector(path).size(), 46 + 1000 * align);
  }
}

TEST_F(WavFileTest, HeaderNeverClaimsMoreThanTheData) {
  const std::string path = dir_.File("long.wav");
  SinkRef w = OpenWavWriter(path, 8000, 0, 16, 1);
  EXPECT_EQ(Head(path), ExpectedHeader(1, 8000, 2, 0));
  std::vector<std::int32_t> block(800, 0);
  for (int i = 1; i <= 170; ++i) {
    w->Write(block.data(), 800);
    // Looks at the file ten times in 170 blocks. At the first look 13600 frames, or 27200 bytes,
    // have been written, and between 23200 and 27200 must be on disk.
    if (i % 17 != 0) continue;
    SCOPED_TRACE(i);
    // The header counts exactly the samples in the file, which are all but at most
    // a quarter second of what was written.
    const std::size_t data = test::ReadBytes(path).size() - 46;
    EXPECT_EQ(Head(path), ExpectedHeader(1, 8000, 2, static_cast<std::uint32_t>(data)));
    EXPECT_LE(data, i * 800u * 2);
    // 2000 frames of 2 bytes are the quarter second. The allowance is added on the left because
    // subtracting it from an unsigned count could wrap.
    EXPECT_GE(data + 2000 * 2, i * 800u * 2);
  }
}

TEST_F(WavFileTest, GrowingFileIsReadUpToWhatIsOnDisk) {
  const std::string path = dir_.File("grow.wav");
  SinkRef w = OpenWavWriter(path, 8000, 0, 16, 1);
  std::vector<std::int32_t> block(8000, 0x1230);
  w->Write(block.data(), 8000);
  // The writer stays open, so the reader works on a file that is still growing and first knows of
  // 8000 frames.
  SourceRef r = OpenAudioReader(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetLength(), 8000);
  w->Write(block.data(), 8000);
  w->Write(block.data(), 8000);
  std::vector<std::int32_t> out(8000);
  r->Read(out.data(), 8000);  // reaches the known end
  // Reaching the known end makes the reader look at the file again and pick up the two later
  // blocks: 3 x 8000 = 24000. The next read then continues into them.
  EXPECT_EQ(r->GetLength(), 24000);
  r->Read(out.data(), 8000);
  EXPECT_EQ(out[7999], 0x1230);
}

// Samples are buffered: a live recording in 20 ms blocks still reaches the file
// within a quarter second (call screening reads it as it grows); a file made whole
// holds its samples until its buffer fills, Flush or the end.
TEST_F(WavFileTest, BufferedWritesReachTheFileInTime) {
  const std::string path = dir_.File("buffered.wav");
  std::vector<std::int32_t> block(160, 0x1230);
  // Frames in the file, leaving out the 46-byte header. The size is made signed first so that a
  // file shorter than the header gives a negative count instead of a huge one.
  auto onDisk = [&] { return (static_cast<std::int64_t>(test::ReadBytes(path).size()) - 46) / 2; };
  {
    SinkRef live = OpenWavWriter(path, 8000, 0, 16, 1, WavWriteMode::kLive);
    for (int i = 0; i < 50; ++i) {
      live->Write(block.data(), 160);
      ASSERT_GE(onDisk(), live->framesWritten - 2000) << i;
    }
  }
  EXPECT_EQ(onDisk(), 8000);
  {
    SinkRef whole = OpenWavWriter(path, 8000, 0, 16, 1, WavWriteMode::kWhole);
    for (int i = 0; i < 50; ++i) whole->Write(block.data(), 160);
    // The 8000 frames take 16000 bytes and fit the buffer. Zero also shows that opening at frame 0
    // dropped the 8000 frames left by the live writer.
    EXPECT_EQ(onDisk(), 0);
    whole->Flush();
    EXPECT_EQ(onDisk(), 8000);
    for (int i = 0; i < 300; ++i) whole->Write(block.data(), 160);  // past one 64 KB buffer
    // 300 blocks add 48000 frames, or 96000 bytes. One full buffer is 65536 bytes, about 32768
    // frames, so some of the sound has reached the file and the rest still waits for the writer to
    // be released.
    EXPECT_GT(onDisk(), 8000 + 32000);
    EXPECT_LT(onDisk(), 8000 + 48000);
  }
  EXPECT_EQ(Head(path), ExpectedHeader(1, 8000, 2, 56000 * 2));
  EXPECT_EQ(onDisk(), 56000);
}

TEST_F(WavFileTest, AppendingKeepsStartFrames) {
  const std::string path = dir_.File("msg.wav");
  std::vector<std::int32_t> first(80000, 0x1000), second(8000, -0x2000);
  {
    SinkRef w = OpenWavWriter(path, 8000, 0, 16, 1);
    w->Write(first.data(), 80000);
  }
  {
    // The third argument is the number of frames to keep: the second half of the 80000 is dropped
    // and new samples follow frame 39999.
    SinkRef w = OpenWavWriter(path, 8000, 40000, 16, 1);
    EXPECT_EQ(w->framesWritten, 40000);
    w->Write(second.data(), 8000);
  }
  SourceRef r = OpenAudioReader(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetLength(), 48000);
  std::vector<std::int32_t> out(48000);
  r->Read(out.data(), 8192);
  // Reads across the join after moving away from it: frame 39999 is the last kept one and frame
  // 40000 the first appended.
  r->Seek(39999);
  r->Read(out.data(), 2);
  EXPECT_EQ(out[0], 0x1000);
  EXPECT_EQ(out[1], -0x2000);
}

TEST_F(WavFileTest, SetLengthCutsBackButNeverGrows) {
  const std::string path = dir_.File("cut.wav");
  std::vector<std::int32_t> block(40000, 0x100);
  SinkRef w = OpenWavWriter(path, 8000, 0, 16, 1);
  w->Write(block.data(), 40000);
  // The argument is in frames and asks for twice what exists, so nothing may change. The 80000 in
  // the size check below is in bytes: 40000 frames of 2 bytes.
  w->SetLength(80000);
  EXPECT_EQ(w->framesWritten, 40000);
  EXPECT_EQ(test::ReadByteVector(path).size(), 46u + 80000u);
  w->SetLength(20000);
  EXPECT_EQ(w->framesWritten, 20000);
  // Writing after the cut must continue at frame 20000, which gives 20100 frames in both the
  // header and the file size.
  w->Write(block.data(), 100);
  w.reset();
  EXPECT_EQ(Head(path), ExpectedHeader(1, 8000, 2, 20100 * 2));
  EXPECT_EQ(test::ReadByteVector(path).size(), 46u + 20100u * 2);
}

TEST_F(WavFileTest, WriterThatCannotCreateCountsFrames) {
  SinkRef w = OpenWavWriter(dir_.File("no/such/folder/x.wav"), 8000, 0, 16, 1);
  // A failed open still returns a writer object, so callers can keep writing and counting frames
  // without a null check; IsValid tells the difference.
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->IsValid());
  std::vector<std::int32_t> block(100, 0);
  w->Write(block.data(), 100);
  EXPECT_EQ(w->framesWritten, 100);
  EXPECT_FALSE(log_.empty());
}

TEST_F(WavFileTest, MessageFormatFile) {
  EXPECT_EQ(MessageFormatPath("/data/settings.ini"), "/data/settings.wff");
  // A dot in a folder name is no extension: with none after the last slash, the new one is
  // appended.
  EXPECT_EQ(MessageFormatPath("/da.ta/settings"), "/da.ta/settings.wff");
  const std::string path = dir_.File("settings.wff");
  const acm::WaveFormat def = ReadMessageFormat(path);  // missing
  EXPECT_EQ(def, acm::WaveFormat::Pcm(8000, 1, 8));
  EXPECT_EQ(def.avgBytesPerSec, 8000u);
  EXPECT_EQ(def.blockAlign, 1);

  acm::WaveFormat ima;
  ima.formatTag = acm::kTagImaAdpcm;
  ima.samplesPerSec = 8000;
  // The extra bytes hold the samples per block, 0x01F9 = 505, so the rate is 8000 x 256 / 505 =
  // 4055 bytes a second, rounded down.
  ima.avgBytesPerSec = 4055;
  ima.blockAlign = 256;
  ima.bitsPerSample = 4;
  ima.extra = {0xF9, 0x01};
  ASSERT_TRUE(WriteMessageFormat(path, ima));
  EXPECT_EQ(test::ReadByteVector(path).size(), 1024u);
  EXPECT_EQ(ReadMessageFormat(path), ima);

  test::WriteBytes(path, std::vector<std::uint8_t>(1000, 7));  // short: default
  EXPECT_EQ(ReadMessageFormat(path), def);

  // cbSize must fit the 1024 bytes: 18 + 1006 does, 18 + 1007 does not.
  for (const auto& [cbSize, fits] : {std::pair{1006, true}, std::pair{1007, false}, std::pair{0xFFFF, false}}) {
    std::vector<std::uint8_t> block = ima.ToBytes();
    block.resize(1024, 0);
    // Bytes 16 and 17 hold cbSize, low byte first: 1006 is 0x03EE and is stored as EE 03. A size
    // that does not fit must give the default format, not a shortened extension.
    block[16] = static_cast<std::uint8_t>(cbSize & 0xFF);
    block[17] = static_cast<std::uint8_t>(cbSize >> 8);
    test::WriteBytes(path, block);
    const acm::WaveFormat read = ReadMessageFormat(path);
    EXPECT_EQ(read == def, !fits) << cbSize;
    if (fits) EXPECT_EQ(read.extra.size(), static_cast<std::size_t>(cbSize));
  }
}


// Damaged files of every kind: cut at every length, bytes flipped at random. Each
// must open or be refused, and read to its end, without crashing or hanging.
TEST_F(WavFileTest, DamagedFilesNeitherCrashNorHang) {
  std::vector<acm::WaveFormat> formats = {acm::WaveFormat::Pcm(8000, 2, 16)};
  for (const auto& c : acm::EncodableFormats(1)) {
    if (c.format.samplesPerSec == 8000 && (c.format.bitsPerSample == 4 || c.format.bitsPerSample == 8 ||
                                           c.format.bitsPerSample == 0 || c.format.bitsPerSample == 3))
      formats.push_back(c.format);
  }
  // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  const std::vector<std::int16_t> pcm = test::TwoTones(3000, 8000);
  std::vector<std::int32_t> internal(pcm.size() * 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) internal[i] = pcm[i] * 16;
  std::vector<std::int32_t> buf(8192 * 255);  // damage may claim up to 255 channels
  auto readThrough = [&](const std::vector<std::uint8_t>& bytes) {
    SourceRef s = OpenBytes(bytes);
    if (!s) return;
    // At most four blocks are read, because a damaged size field may claim a very long sound. The
    // seek to the middle then tries a read that does not follow on from the last one.
    for (int i = 0; i < 4 && s->GetPosition() < s->GetLength(); ++i) s->Read(buf.data(), 8192);
    s->Seek(s->GetLength() / 2);
    s->Read(buf.data(), 100);
  };
  for (const acm::WaveFormat& f : formats) {
    SCOPED_TRACE(acm::FormatName(f));
    const std::string path = dir_.File("good.wav");
    {
      SinkRef w = OpenFormatWriter(path, f);
      ASSERT_TRUE(w->IsValid());
      // Dividing by the channel count keeps the total at no more than 3000 samples, whatever the
      // format.
      w->Write(internal.data(), 3000 / f.channels);
    }
    const std::vector<std::uint8_t> good = test::ReadByteVector(path);
    // Cuts at each byte up to 200, where the headers lie, and then at steps of 97, which keeps the
    // number of files small while still landing at varied places inside the sound data.
    for (std::size_t n = 0; n < good.size(); n += n < 200 ? 1 : 97) {
      readThrough(std::vector<std::uint8_t>(good.begin(), good.begin() + n));
    }
    for (int round = 0; round < 100; ++round) {
      std::vector<std::uint8_t> bad = good;
      // One to eight bytes are replaced in a fresh copy, so damage does not add up over the
      // rounds. A new value may happen to equal the old one.
      const int flips = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < flips; ++k) {
        // Most damage goes to the headers, where it does the most harm.
        const std::size_t at = rng() % 2 ? rng() % std::min<std::size_t>(bad.size(), 80) : rng() % bad.size();
        bad[at] = static_cast<std::uint8_t>(rng());
      }
      readThrough(bad);
    }
  }
}

}  // namespace
}  // namespace tav
