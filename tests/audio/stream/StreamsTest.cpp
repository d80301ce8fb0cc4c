/*
 * Tests how audio sources are owned, read and wrapped by filters. Factories take a counted handle
 * and return either a new filter that holds the input or the input itself when there is nothing to
 * convert. Most tests feed a numbered ramp from a memory source through such a filter, so a
 * sample's value reveals its position. Others check reference counts, the rules for seeking and
 * reading outside the signal, the frame count of the null sink, and the rate, channels and peak a
 * filter declares.
 */
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <vector>

#include "support/audio/ToneHelpers.h"
#include "audio/stream/Factories.h"
#include "audio/stream/LChannelConverter.h"
#include "audio/stream/LLimiter.h"
#include "audio/stream/LMemorySource.h"
#include "audio/stream/LResampler.h"
#include "audio/stream/LTimeScaleFilter.h"
#include "audio/stream/NullAudioSink.h"

namespace tav {
namespace {

using test::ReadFrames;

// A memory source that reports its destruction, to see who releases whom.
class TrackedSource : public LMemorySource {
 public:
  // The flag is borrowed, not owned: it must outlive the last handle to this source, because the
  // destructor writes through the pointer.
  TrackedSource(std::int32_t rate, std::uint8_t ch, std::vector<std::int32_t> s, std::int32_t pk, bool* gone)
      : LMemorySource(rate, ch, std::move(s), pk), gone_(gone) {}
  ~TrackedSource() override { *gone_ = true; }

 private:
  bool* gone_;
};

// Counts samples, not frames, so callers multiply by the channel count. Starting at 1 keeps the
// first sample distinct from the zeros of silence.
std::vector<std::int32_t> Ramp(std::int64_t count, std::int32_t from = 1) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(count));
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(Handles, CountReferencesAndFreeWithTheLast) {
  bool gone = false;
  SourceRef a = MakeRef<TrackedSource>(8000, 1, Ramp(10), kPeak16, &gone);
  EXPECT_EQ(a->RefCount(), 1);
  {
    SourceRef b = a;
    EXPECT_EQ(a->RefCount(), 2);
    // A move hands the reference over without raising the count: a and moved hold it, b no longer
    // does. Leaving the block drops it back to 1.
    SourceRef moved = std::move(b);
    EXPECT_EQ(a->RefCount(), 2);
  }
  EXPECT_EQ(a->RefCount(), 1);

  // A filter holds its input: the input lives until the outer filter goes.
  SourceRef chain = a;
  // Afterwards chain refers to the converter, and the converter holds the reference that chain
  // had. The count is therefore still 2: a and the filter.
  ChannelFactory(2).ApplyInPlace(chain);
  ASSERT_NE(chain.get(), a.get());
  EXPECT_EQ(a->RefCount(), 2);
  // Only the filter now keeps the source alive, so releasing the filter next must destroy both.
  a.reset();
  EXPECT_FALSE(gone);
  chain.reset();
  EXPECT_TRUE(gone);
}

// The stream contract, checked on every kind of source this folder builds: the first
// 800 frames are 1..800 on channel 0 (the filters chosen so they pass them unchanged).
struct SourceKind {
  // Becomes part of the generated test name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  // Receives the plain memory source and returns what is tested: the same handle or a filter
  // around it.
  std::function<SourceRef(SourceRef)> wrap;
};

class EverySource : public ::testing::TestWithParam<SourceKind> {};

TEST_P(EverySource, SeekBeforeStartReadPastEndAndReadZero) {
  SourceRef src = GetParam().wrap(MakeRef<LMemorySource>(8000, 1, Ramp(800)));
  ASSERT_TRUE(src->IsValid());
  const int ch = src->channels;

  // Position -800 puts 800 frames of silence before the signal. Reading 1600 frames crosses frame
  // 0 in one request and ends at position 800, exactly the end of the ramp.
  src->Seek(-800);
  EXPECT_EQ(src->GetPosition(), -800);
  auto got = ReadFrames(*src, 1600);
  for (int i = 0; i < 800; ++i) ASSERT_EQ(got[i * ch], 0) << i;
  for (int i = 0; i < 800; ++i) ASSERT_EQ(got[(800 + i) * ch], i + 1) << i;
  EXPECT_EQ(src->GetPosition(), 800);

  // The position keeps counting beyond the length, from 800 to 1100, although only zeros are
  // delivered.
  auto past = ReadFrames(*src, 300);  // all past the end
  for (auto v : past) ASSERT_EQ(v, 0);
  EXPECT_EQ(src->GetPosition(), 1100);
  EXPECT_GT(src->GetPosition(), src->GetLength());

  // A request for no frames must neither write to the buffer nor move the position.
  std::int32_t untouched = 12345;
  src->Read(&untouched, 0);
  EXPECT_EQ(untouched, 12345);
  EXPECT_EQ(src->GetPosition(), 1100);

  // Running past the end is not final: after seeking back, frame 10 again holds 11.
  src->Seek(10);
  EXPECT_EQ(ReadFrames(*src, 1)[0], 11);
}

INSTANTIATE_TEST_SUITE_P(
    Stream, EverySource,
    ::testing::Values(SourceKind{"Memory", [](SourceRef s) { return s; }},
                      SourceKind{"MonoToStereo", [](SourceRef s) { return SourceRef(MakeRef<LChannelConverter>(s, 2)); }},
                      SourceKind{"QuietLimiter", [](SourceRef s) { return SourceRef(MakeRef<LLimiter>(s, kPeak16)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// SetLength can only shorten: 10 leaves the count at 4, 3 cuts it, and -5 is raised to 0.
TEST(NullSink, CountsFramesAndCutsBack) {
  NullAudioSink sink(8000, 1);
  const std::int32_t frames[4] = {};
  sink.Write(frames, 4);
  sink.Write(frames, 0);
  EXPECT_EQ(sink.framesWritten, 4);
  sink.SetLength(10);  // beyond: ignored
  EXPECT_EQ(sink.framesWritten, 4);
  sink.SetLength(3);
  EXPECT_EQ(sink.framesWritten, 3);
  sink.SetLength(-5);
  EXPECT_EQ(sink.framesWritten, 0);

  // Without channels the sink reports itself invalid but still counts the frames it is given.
  NullAudioSink invalid(8000, 0);
  EXPECT_FALSE(invalid.IsValid());
  invalid.Write(frames, 2);
  EXPECT_EQ(invalid.framesWritten, 2);
}

TEST(ChannelConverter, StereoToMonoKeepsLeftOnly) {
  // Left silent, right loud: nothing of the right may survive.
  std::vector<std::int32_t> s;
  // The right channel runs from 400000 down to 380001 and so is never zero; mixing even a share of
  // it into the output would show.
  for (int i = 0; i < 20000; ++i) {
    s.push_back(0);
    s.push_back(400000 - i);
  }
  SourceRef src = MakeRef<LMemorySource>(8000, 2, s);
  ChannelFactory(1).ApplyInPlace(src);
  ASSERT_EQ(src->channels, 1);
  auto mono = ReadFrames(*src, 20000);
  for (auto v : mono) ASSERT_EQ(v, 0);

  for (int i = 0; i < 20000; ++i) s[2 * i] = i;
  SourceRef left = MakeRef<LMemorySource>(8000, 2, s);
  ChannelFactory(1).ApplyInPlace(left);
  std::vector<std::int32_t> big(20000);
  left->Read(big.data(), 20000);  // more than one 8192-frame block in one call
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(big[i], i);
}

TEST(ChannelConverter, MonoToStereoCopiesBoth) {
  SourceRef src = MakeRef<LMemorySource>(8000, 1, Ramp(9000));
  ChannelFactory(2).ApplyInPlace(src);
  ASSERT_EQ(src->channels, 2);
  // Length is in frames, so it stays 9000 although the number of samples doubles.
  EXPECT_EQ(src->GetLength(), 9000);
  auto st = ReadFrames(*src, 9000);
  for (int i = 0; i < 9000; ++i) {
    ASSERT_EQ(st[2 * i], i + 1);
    ASSERT_EQ(st[2 * i + 1], i + 1);
  }
}

TEST(Factories, PassTheInputThroughWhenNothingIsToDo) {
  auto mono8k = MakeRef<LMemorySource>(8000, 1, Ramp(100));
  auto three = MakeRef<LMemorySource>(8000, 3, Ramp(300));
  auto many = MakeRef<LMemorySource>(8000, 255, Ramp(255 * 4));
  auto invalid = MakeRef<LMemorySource>(0, 2, Ramp(10));  // rate 0: invalid
  auto atLimit = MakeRef<LMemorySource>(8000, 1, Ramp(10), kPeak16);
  ASSERT_FALSE(invalid->IsValid());

  struct Case {
    const char* what;
    // The reference needs a factory that outlives the table. Most are locals declared before it;
    // the LimiterFactory(0) temporary lives as long as the table because brace initialisation of
    // an aggregate extends it. Giving Case a constructor would end that.
    const LFilterFactory& factory;
    SourceRef input;
  };
  const ChannelFactory toMono(1), toStereo(2), toZero(0), to255(255);
  const ResampleFactory to8k(8000), toBadRate(0);
  const LimiterFactory limit(kPeak16);
  const TimeScaleFactory half(0.5, 1.0, 0);
  const Case cases[] = {
      {"8000 Hz to 8000 Hz", to8k, mono8k},        {"three channels to one", toMono, three},
      {"mono to mono", toMono, mono8k},            {"to zero channels", toZero, mono8k},
      {"255 channels to mono", toMono, many},      {"mono to 255 channels", to255, mono8k},
      {"to rate 0", toBadRate, mono8k},            {"peak at the limit", limit, atLimit},
      {"invalid to stereo", toStereo, invalid},    {"invalid to 8000 Hz", to8k, invalid},
      {"invalid to a limiter", LimiterFactory(0), invalid}, {"invalid time scale", half, invalid},
  };
  for (const auto& c : cases) {
    // Measured afresh each round because the table's own copies count too, and mono8k appears in
    // several rows. Since out is released at the end of each round, exactly one reference is
    // added.
    const auto before = c.input->RefCount();
    SourceRef out;
    c.factory.Apply(out, c.input);
    EXPECT_EQ(out.get(), c.input.get()) << c.what;
    EXPECT_EQ(c.input->RefCount(), before + 1) << c.what;
  }
  // An empty handle passes through as an empty handle.
  SourceRef none, out;
  to8k.Apply(out, none);
  EXPECT_FALSE(out);
}

TEST(Factories, BuildFiltersWithTheirPeaks) {
  auto make = [](std::int32_t rate, std::uint8_t ch, std::int32_t pk) {
    // The peak is a claim handed to the source. The ramp's real values are far smaller, so the
    // results below follow from the claim and not from the samples.
    return SourceRef(MakeRef<LMemorySource>(rate, ch, Ramp(64 * ch), pk));
  };
  struct Case {
    const char* what;
    // Each chain is built only when its row is reached. The lambdas capture make and apply by
    // reference, so the table must not outlive them.
    std::function<SourceRef()> build;
    std::int32_t rate;
    int channels;
    std::int32_t peak;
  };
  // Fails if the factory merely passed its input through. On return the local handle is gone, and
  // the filter's own reference keeps the source alive.
  auto apply = [](const LFilterFactory& f, SourceRef in) {
    SourceRef out;
    f.Apply(out, in);
    EXPECT_NE(out.get(), in.get());
    return out;
  };
  // Resampling doubles the claimed peak, from 2^20 to 2^21, but a claim already at 2^21 stays
  // there. Channel and speed changes keep it. The limiter normally claims its limit, yet for an
  // input claim of 2^22 the expected value is 2^22 - 1.
  const Case cases[] = {
      {"stereo to mono", [&] { return apply(ChannelFactory(1), make(44100, 2, kPeak16)); }, 44100, 1, kPeak16},
      {"44100 to 8000", [&] { return apply(ResampleFactory(8000), make(44100, 2, kPeak16)); }, 8000, 2, 2 * kPeak16},
      {"resample 2^20", [&] { return apply(ResampleFactory(8000), make(16000, 1, 1 << 20)); }, 8000, 1, 1 << 21},
      {"resample 2^21", [&] { return apply(ResampleFactory(8000), make(16000, 1, 1 << 21)); }, 8000, 1, 1 << 21},
      {"limit 2^21", [&] { return apply(LimiterFactory(kPeak16), make(8000, 1, 1 << 21)); }, 8000, 1, kPeak16},
      {"limit 2^22", [&] { return apply(LimiterFactory(kPeak16), make(8000, 1, 1 << 22)); }, 8000, 1, (1 << 22) - 1},
      {"time scale", [&] { return apply(TimeScaleFactory(1.2, 1.2, 0), make(8000, 2, kPeak8)); }, 8000, 2, kPeak8},
  };
  for (const auto& c : cases) {
    SourceRef f = c.build();
    ASSERT_TRUE(f) << c.what;
    EXPECT_TRUE(f->IsValid()) << c.what;
    EXPECT_EQ(f->sampleRate, c.rate) << c.what;
    EXPECT_EQ(f->channels, c.channels) << c.what;
    EXPECT_EQ(f->peak, c.peak) << c.what;
  }
}

TEST(Factories, TelephoneChain) {
  // The line's chain: 44100 Hz stereo becomes 8000 Hz mono of about the right length.
  SourceRef src = test::ToneSource(44100, 2, 1000, 100000, 44100);
  // Reducing to mono first means the resampler has one channel to filter instead of two.
  ChannelFactory(1).ApplyInPlace(src);
  ResampleFactory(8000).ApplyInPlace(src);
  EXPECT_EQ(src->sampleRate, 8000);
  EXPECT_EQ(src->channels, 1);
  // The resampler steps by the ratio 39 / 215, so the length is 44100 x 39 / 215 = 7999 frames,
  // not exactly 8000; hence the tolerance.
  EXPECT_NEAR(static_cast<double>(src->GetLength()), 8000, 2);
}

}  // namespace
}  // namespace tav
