/*
 * Checks the list of formats that can be encoded and the streams that convert between them and
 * 16-bit PCM. The format tests compare header fields with the values found in Windows-made files,
 * and check which formats are refused. The stream tests encode a sine wave in two calls, decode
 * the result and compare the samples, then feed float input with out-of-range values. Lengths
 * passed to a stream are in bytes, so sample counts are doubled, and the caller moves its own
 * pointers on between calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/acm/AcmFormats.h"
#include "platform/acm/AcmStream.h"

namespace tav::acm {
namespace {

// The result points into the list passed in, so it is valid only while that list lives. Null means
// that no entry has exactly this name.
const FormatChoice* Find(const std::vector<FormatChoice>& list, const std::string& name) {
  for (const auto& c : list)
    if (c.name == name) return &c;
  return nullptr;
}

TEST(AcmFormatsTest, ListsTheCodecsWithWindowsHeaders) {
  const auto mono = EncodableFormats(1);
  std::set<std::uint16_t> tags;
  for (const auto& c : mono) {
    EXPECT_EQ(c.format.channels, 1) << c.name;
    tags.insert(c.format.formatTag);
  }
  for (std::uint16_t tag : {kTagImaAdpcm, kTagMsAdpcm, kTagGsm610, kTagMuLaw, kTagALaw, kTagG726, kTagMp3})
    EXPECT_TRUE(tags.count(tag)) << tag;

  // The values Windows-made files carry for these formats.
  const FormatChoice* ima = Find(mono, "IMA ADPCM, 8.000 kHz, 4 Bit, Mono");
  ASSERT_NE(ima, nullptr);
  // A 256-byte mono block has a 4-byte header that carries one sample, then 252 bytes with two
  // samples each: 1 + 504 = 505, stored low byte first as F9 01. The byte rate is 8000 * 256 /
  // 505, rounded down to 4055.
  EXPECT_EQ(ima->format.blockAlign, 256);
  EXPECT_EQ(ima->format.avgBytesPerSec, 4055u);
  EXPECT_EQ(ima->format.extra, (std::vector<std::uint8_t>{0xF9, 0x01}));  // 505 samples per block
  const FormatChoice* ms = Find(mono, "Microsoft ADPCM, 8.000 kHz, 4 Bit, Mono");
  ASSERT_NE(ms, nullptr);
  EXPECT_EQ(ms->format.blockAlign, 256);
  EXPECT_EQ(ms->format.avgBytesPerSec, 4096u);
  // The extra bytes are two 16-bit words, 500 samples per block and 7 coefficient pairs, followed
  // by the pairs: 4 + 7 * 4 = 32. ExtraWord takes a byte offset, so the second word is at 2. The
  // byte rate is 8000 * 256 / 500 = 4096.
  ASSERT_EQ(ms->format.extra.size(), 32u);
  EXPECT_EQ(ms->format.ExtraWord(0), 500);
  EXPECT_EQ(ms->format.ExtraWord(2), 7);
  const FormatChoice* gsm = Find(mono, "GSM 6.10, 8.000 kHz, Mono");
  ASSERT_NE(gsm, nullptr);
  // 65 bytes hold 320 samples, which gives 8000 * 65 / 320 = 1625 bytes per second.
  EXPECT_EQ(gsm->format.blockAlign, 65);
  EXPECT_EQ(gsm->format.avgBytesPerSec, 1625u);
  EXPECT_EQ(gsm->format.ExtraWord(0), 320);
  EXPECT_NE(Find(mono, "MPEG Layer-3, 16 kBit/s, 8.000 kHz, Mono"), nullptr);

  const auto stereo = EncodableFormats(2);
  ASSERT_FALSE(stereo.empty());
  for (const auto& c : stereo) EXPECT_EQ(c.format.channels, 2) << c.name;
  // A channel count of 0 lists mono and stereo formats together.
  EXPECT_EQ(EncodableFormats(0).size(), mono.size() + stereo.size());
}

TEST(AcmFormatsTest, ConverterExistsOnlyForWhatCanBeWritten) {
  const auto mono = EncodableFormats(1);
  WaveFormat ima = Find(mono, "IMA ADPCM, 8.000 kHz, 4 Bit, Mono")->format;
  EXPECT_TRUE(ConverterExists(ima));
  WaveFormat odd = ima;
  odd.blockAlign = 300;  // the encoder only writes power-of-two blocks
  EXPECT_FALSE(ConverterExists(odd));
  WaveFormat unknown = ima;
  unknown.formatTag = 0x1234;
  EXPECT_FALSE(ConverterExists(unknown));
  EXPECT_FALSE(ConverterExists(WaveFormat::Pcm(8000, 1, 16)));  // nothing to convert
  AcmError error;
  EXPECT_FALSE(AcmStream::Query(WaveFormat::Pcm(16000, 1, 16), ima, &error));  // rate differs
  EXPECT_FALSE(error.message.empty());
}

TEST(AcmStreamTest, FlagsControlWhatIsTaken) {
  // The format is copied out here because the list is a temporary that is gone after this
  // statement; keeping the pointer from Find would leave it dangling.
  const WaveFormat ima = Find(EncodableFormats(1), "IMA ADPCM, 8.000 kHz, 4 Bit, Mono")->format;
  const WaveFormat pcm = WaveFormat::Pcm(8000, 1, 16);
  auto enc = AcmStream::Open(pcm, ima);
  ASSERT_NE(enc, nullptr);
  std::vector<std::int16_t> in(1000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.2));
  std::vector<std::uint8_t> coded(enc->DestinationSizeFor(in.size() * 2));
  AcmStreamHeader h;
  h.src = reinterpret_cast<const std::uint8_t*>(in.data());
  h.srcLength = in.size() * 2;
  h.dst = coded.data();
  h.dstLength = coded.size();
  // This flag takes whole blocks only. Of the 1000 samples, 505 fill one block and 495 stay with
  // the caller, who has to offer them again.
  ASSERT_TRUE(enc->Convert(h, kConvertBlockAlign));
  EXPECT_EQ(h.srcLengthUsed, 505u * 2);  // one whole block
  EXPECT_EQ(h.dstLengthUsed, 256u);
  std::size_t codedBytes = h.dstLengthUsed;
  // Convert reports what it used but leaves moving on to the caller. Without these four lines the
  // second call would encode the first block again and overwrite it.
  h.src += h.srcLengthUsed;
  h.srcLength -= h.srcLengthUsed;
  h.dst = coded.data() + codedBytes;
  h.dstLength = coded.size() - codedBytes;
  ASSERT_TRUE(enc->Convert(h, kConvertEnd));
  EXPECT_EQ(h.srcLengthUsed, 495u * 2);  // the rest, padded to a block
  EXPECT_EQ(h.dstLengthUsed, 256u);
  codedBytes += h.dstLengthUsed;

  auto dec = AcmStream::Open(ima, pcm);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->FixedBlocking()->frames, 505u);
  // 8192 samples hold 16 whole blocks of 505, since 16 * 505 = 8080 and a 17th would not fit.
  EXPECT_EQ(dec->SourceSizeFor(8192 * 2), 16u * 256);  // whole blocks that fit
  std::vector<std::int16_t> out(2000);
  auto decode = [&](unsigned flags) {
    AcmStreamHeader d;
    d.src = coded.data();
    d.srcLength = codedBytes;
    d.dst = reinterpret_cast<std::uint8_t*>(out.data());
    d.dstLength = out.size() * 2;
    EXPECT_TRUE(dec->Convert(d, flags));
    EXPECT_EQ(d.srcLengthUsed, codedBytes);
    return std::vector<std::int16_t>(out.begin(), out.begin() + d.dstLengthUsed / 2);
  };
  const auto first = decode(kConvertEnd);
  // Two blocks decode to 2 * 505 = 1010 samples, 10 more than went in, because the padding of the
  // last block is decoded as well.
  ASSERT_EQ(first.size(), 1010u);
  double worst = 0;
  // The step size needs a few dozen samples to adapt from its initial value.
  for (std::size_t i = 64; i < in.size(); ++i) worst = std::max(worst, std::abs(double(first[i]) - in[i]));
  EXPECT_LT(worst, 800);
  // After a restart the same bytes decode to the same samples.
  EXPECT_EQ(decode(kConvertStart | kConvertEnd), first);
}

// Float samples beyond full scale clip, and NaN (a broken or hostile file) is silence
// rather than an undefined conversion.
TEST(AcmStreamTest, FloatSamplesClipAndNanIsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {0.5f, -0.5f, nan, inf, -inf, 2.0f, -2.0f, 1e30f, -nan};
  // A sample is scaled by 32768, so 0.5 gives 16384. The positive limit is 32767 and the negative
  // one -32768.
  const std::vector<std::int16_t> want = {16384, -16384, 0, 32767, -32768, 32767, -32768, 32767, 0};
  for (const std::uint16_t bits : {32, 64}) {
    SCOPED_TRACE(bits);
    // Only these four fields are set; the rate and channel count keep the type's defaults. The
    // byte rate is worked out for 8000 mono samples per second.
    WaveFormat f;
    f.formatTag = kTagIeeeFloat;
    f.bitsPerSample = bits;
    f.blockAlign = static_cast<std::uint16_t>(bits / 8);
    f.avgBytesPerSec = 8000u * f.blockAlign;
    std::vector<std::uint8_t> bytes;
    for (const float x : in) {
      if (bits == 32) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&x);
        bytes.insert(bytes.end(), b, b + 4);
      } else {
        // Widening a float to a double is exact and keeps infinities and NaN, so both sizes share
        // one list of expected samples.
        const double d = x;
        const auto* b = reinterpret_cast<const std::uint8_t*>(&d);
        bytes.insert(bytes.end(), b, b + 8);
      }
    }
    auto dec = AcmStream::Open(f, WaveFormat::Pcm(8000, 1, 16));
    ASSERT_NE(dec, nullptr);
    std::vector<std::int16_t> out(64);
    AcmStreamHeader h;
    h.src = bytes.data();
    h.srcLength = bytes.size();
    h.dst = reinterpret_cast<std::uint8_t*>(out.data());
    h.dstLength = out.size() * 2;
    ASSERT_TRUE(dec->Convert(h, kConvertEnd));
    // Cutting the buffer to the bytes written makes the comparison check the number of samples
    // too.
    out.resize(h.dstLengthUsed / 2);
    EXPECT_EQ(out, want);
  }
}

}  // namespace
}  // namespace tav::acm
