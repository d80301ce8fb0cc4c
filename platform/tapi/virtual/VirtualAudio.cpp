/*
 * Turns WAV data into 8000 Hz mono samples and mixes a caller's sounds for a requested stretch of
 * the timeline. LoadVirtualWav uses the installed loader if there is one, otherwise it reads the
 * file and passes the bytes to ParsePcmWav. CallerAudio keeps a list of sources, each with a start
 * and an end position: the Add methods append to it, StopAll shortens it and Render sums what
 * overlaps the window. Render works from absolute positions and changes no state, so neighbouring
 * windows join without a break in phase.
 */
#include "platform/tapi/virtual/VirtualAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace tav::tapi {

namespace {

// Held inside a function so that it is built at first use, whatever the order of static
// initialisation. An empty function stands for the built-in reader.
VirtualWavLoader& Loader() {
  static VirtualWavLoader loader;
  return loader;
}

// Little-endian: the bytes 40 1F 00 00 give 8000. The top byte is made unsigned before the shift,
// to keep it out of the sign bit of an int.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Every 20 dB is a factor of ten: 0 dBFS gives 32767, -20 dBFS gives 3276.7.
double Amplitude(double dbfs) { return 32767.0 * std::pow(10.0, dbfs / 20.0); }

}  // namespace

void SetVirtualWavLoader(VirtualWavLoader loader) { Loader() = std::move(loader); }

bool LoadVirtualWav(const std::string& path, std::vector<std::int16_t>& samples8k, std::string& error) {
  if (Loader()) return Loader()(path, samples8k, error);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be opened";
    return false;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!ParsePcmWav(bytes, samples8k, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

// The output is cleared first and filled only after all checks have passed, so a failure leaves it
// empty.
bool ParsePcmWav(const std::vector<std::uint8_t>& b, std::vector<std::int16_t>& out, std::string& error) {
  out.clear();
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    error = "not a WAV file";
    return false;
  }
  std::size_t pos = 12;
  int format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const std::uint8_t* data = nullptr;
  std::size_t dataSize = 0;
  // Walks the chunks, each with an 8-byte header. Unknown chunks are skipped, and "fmt " and
  // "data" may come in either order because decoding waits until the walk is over.
  while (pos + 8 <= b.size()) {
    const std::uint32_t size = U32(b.data() + pos + 4);
    const std::size_t body = pos + 8;
    // The size field may claim more than the file holds; what is read is limited to the bytes
    // present, while the step to the next chunk uses the claimed size.
    const std::size_t avail = std::min<std::size_t>(size, b.size() - body);
    if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && avail >= 16) {
      format = U16(b.data() + body);
      channels = U16(b.data() + body + 2);
      rate = U32(b.data() + body + 4);
      bits = U16(b.data() + body + 14);
      // 0xFFFE marks the extensible format, whose real format code is the first two bytes of the
      // sub-format at offset 24.
      if (format == 0xFFFE && avail >= 26) format = U16(b.data() + body + 24);
    } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
      data = b.data() + body;
      dataSize = avail;  // a cut file keeps what it has
    }
    // Chunks are padded to an even length: a size of 5 moves on by 6.
    pos = body + size + (size & 1);
    if (pos < body) break;  // size overflow
  }
  if (format != 1 || channels < 1 || rate < 1000 || rate > 384000 ||
      (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    error = "only PCM WAV files are read here";
    return false;
  }
  if (!data) {
    error = "no data chunk";
    return false;
  }
  const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
  // Whole frames only; the division drops a partial frame at the end of a cut file.
  const std::size_t frames = dataSize / frameBytes;
  std::vector<double> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
      const std::uint8_t* p = data + f * frameBytes + static_cast<std::size_t>(c) * (bits / 8);
      double v = 0;
      // Every width is brought to the 16-bit scale. 8-bit samples are unsigned around 128. 24-bit
      // samples are put in the top three bytes so that their sign lands in the sign bit: 00 00 80
      // becomes -32768.
      switch (bits) {
        case 8: v = (p[0] - 128) * 256.0; break;
        case 16: v = static_cast<std::int16_t>(U16(p)); break;
        case 24: v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) / 65536.0; break;
        case 32: v = static_cast<std::int32_t>(U32(p)) / 65536.0; break;
      }
      sum += v;
    }
    mono[f] = sum / channels;
  }
  auto clip = [](double v) {
    // The clamp is needed after rounding: the highest 32-bit sample scales to just under 32768,
    // rounds up to it and would wrap to a negative value.
    return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
  };
  if (rate == 8000) {
    out.reserve(frames);
    for (double v : mono) out.push_back(clip(v));
    return true;
  }
  const std::size_t n = static_cast<std::size_t>(static_cast<double>(frames) * 8000 / rate);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Linear interpolation between the two nearest source frames. At 44100 Hz output sample 1
    // falls on 5.5125, so it lies 0.5125 of the way from frame 5 to frame 6.
    const double src = static_cast<double>(i) * rate / 8000;
    const std::size_t k = static_cast<std::size_t>(src);
    const double frac = src - static_cast<double>(k);
    // At the end the last frame is repeated. With no frames n is 0 as well, so frames - 1 is not
    // reached.
    const double a = mono[std::min(k, frames - 1)];
    const double c = mono[std::min(k + 1, frames - 1)];
    out.push_back(clip(a + (c - a) * frac));
  }
  return true;
}

// hz1 stays 0, which marks the source as samples. The end is exactly start plus size, and this
// keeps the index in Render inside pcm.
void CallerAudio::AddPcm(std::int64_t startPos, std::vector<std::int16_t> samples) {
  Source s;
  s.start = startPos;
  s.end = startPos + static_cast<std::int64_t>(samples.size());
  s.pcm = std::move(samples);
  sources_.push_back(std::move(s));
}

// hz must not be 0, as a zero first frequency means a PCM source to Render.
void CallerAudio::AddTone(std::int64_t startPos, int hz, std::int64_t lengthFrames, double dbfs) {
  Source s;
  s.start = startPos;
  s.end = lengthFrames < 0 ? -1 : startPos + lengthFrames;
  s.hz1 = hz;
  s.amplitude = Amplitude(dbfs);
  sources_.push_back(std::move(s));
}

void CallerAudio::AddCadence(std::int64_t startPos, CallStep::Cadence cadence, std::int64_t lengthFrames,
                             double dbfs) {
  Source s;
  s.start = startPos;
  s.end = lengthFrames < 0 ? -1 : startPos + lengthFrames;
  // Halved because two sines are added: at -20 dBFS each gets about 1638, and their joint peak is
  // about 3277.
  s.amplitude = Amplitude(dbfs) / 2;
  switch (cadence) {
    case CallStep::Cadence::kBusy:
      // On and off are 4000 frames each, half a second; reorder below uses 2000, so it beats twice
      // as fast. The dial tone leaves both at 0 and sounds without gaps.
      s.hz1 = 480, s.hz2 = 620, s.onFrames = kRate / 2, s.offFrames = kRate / 2;
      break;
    case CallStep::Cadence::kReorder:
      s.hz1 = 480, s.hz2 = 620, s.onFrames = kRate / 4, s.offFrames = kRate / 4;
      break;
    case CallStep::Cadence::kDial:
      s.hz1 = 350, s.hz2 = 440;
      break;
  }
  sources_.push_back(std::move(s));
}

// The end keeps its default of -1, so the tone goes on until StopAll. One cycle is 28000 frames,
// of which the first 4000 sound.
void CallerAudio::AddFaxCalling(std::int64_t startPos) {
  Source s;
  s.start = startPos;
  s.hz1 = 1100;
  s.amplitude = Amplitude(-12);
  s.onFrames = kRate / 2;
  s.offFrames = kRate * 3;
  sources_.push_back(std::move(s));
}

void CallerAudio::StopAll(std::int64_t pos) {
  for (Source& s : sources_) {
    // A source that has not started by pos is shortened to nothing and erased below. One already
    // sounding keeps its part before pos, so rendering an earlier position still gives the same
    // sound.
    if (s.end < 0 || s.end > pos) s.end = std::max(pos, s.start);
  }
  std::erase_if(sources_, [](const Source& s) { return s.end == s.start; });
}

void CallerAudio::Render(std::int64_t pos, std::int16_t* out, std::int32_t frames) const {
  // Summed in 32 bits and clamped only at the end, so loud sources that overlap flatten at the
  // limits instead of wrapping.
  std::vector<std::int32_t> mix(static_cast<std::size_t>(std::max(frames, 0)), 0);
  for (const Source& s : sources_) {
    const std::int64_t from = std::max(pos, s.start);
    const std::int64_t to = s.end < 0 ? pos + frames : std::min(pos + frames, s.end);
    for (std::int64_t p = from; p < to; ++p) {
      // Counted from the start of the source, not of the window, which keeps phase and cadence the
      // same however the timeline is cut into blocks.
      const std::int64_t t = p - s.start;
      std::int32_t v = 0;
      if (s.IsPcm()) {
        v = s.pcm[static_cast<std::size_t>(t)];
      } else {
        // For the busy cadence t % 8000 runs from 0 to 7999, and the half from 4000 on is silent.
        if (s.offFrames > 0 && t % (s.onFrames + s.offFrames) >= s.onFrames) continue;
        const double secs = static_cast<double>(t) / kRate;
        double x = std::sin(2 * std::numbers::pi * s.hz1 * secs);
        if (s.hz2) x += std::sin(2 * std::numbers::pi * s.hz2 * secs);
        v = static_cast<std::int32_t>(std::lround(s.amplitude * x));
      }
      mix[static_cast<std::size_t>(p - pos)] += v;
    }
  }
  for (std::int32_t i = 0; i < frames; ++i) {
    out[i] = static_cast<std::int16_t>(std::clamp(mix[static_cast<std::size_t>(i)], -32768, 32767));
  }
}

}  // namespace tav::tapi
