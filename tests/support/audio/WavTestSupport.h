// Helpers for the WAV and codec tests: a private temporary folder, files as bytes,
// test signals, running sox/ffmpeg, and comparing decoded audio after alignment.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace tav::test {

// A unique temporary folder; Path() without the final '/'.
class TempDir {
 public:
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  TempFolder folder_;
  std::string path_ = folder_.path().substr(0, folder_.path().size() - 1);
};

inline std::vector<std::uint8_t> ReadByteVector(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void Append16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Append32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void AppendChunk(std::vector<std::uint8_t>& b, const char* id, const std::vector<std::uint8_t>& body,
                        bool pad = true) {
  b.insert(b.end(), id, id + 4);
  Append32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (pad && body.size() % 2) b.push_back(0);
}
inline std::vector<std::uint8_t> PcmFmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                        std::size_t size = 16) {
  std::vector<std::uint8_t> f;
  const std::uint16_t align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  Append16(f, 1);
  Append16(f, channels);
  Append32(f, rate);
  Append32(f, rate * align);
  Append16(f, align);
  Append16(f, bits);
  f.resize(size, 0);
  return f;
}

// A mono 16-bit ramp-like test signal: two tones, amplitude about 0.6 of full scale.
inline std::vector<std::int16_t> TwoTones(int frames, int rate, int channels = 1) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      const double v = 0.35 * std::sin(2 * M_PI * (440 + 110 * c) * t) + 0.25 * std::sin(2 * M_PI * 1230 * t);
      s[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int16_t>(std::lround(v * 32767));
    }
  }
  return s;
}

inline bool HaveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a shell command line; true when it exits with 0.
inline bool Run(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

inline std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// ffmpeg's decode of a file as mono... no: as interleaved 16-bit with its own channels.
inline std::vector<std::int16_t> FfmpegDecode(const std::string& path, const std::string& raw) {
  if (!Run("ffmpeg -nostdin -v error -y -i '" + path + "' -f s16le -acodec pcm_s16le '" + raw + "'")) return {};
  const auto bytes = ReadByteVector(raw);
  std::vector<std::int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

inline std::vector<std::int16_t> SoxDecode(const std::string& path, const std::string& raw) {
  // -D: no dither, so values compare exactly.
  if (!Run("sox -D '" + path + "' -t s16 -e signed-integer -L '" + raw + "'")) return {};
  const auto bytes = ReadByteVector(raw);
  std::vector<std::int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The best normalised correlation of b against a over lags -maxLag..maxLag, over
// the overlapping part (at least half of the shorter signal).
inline double BestCorrelation(const std::vector<double>& a, const std::vector<double>& b, int maxLag,
                              int* bestLag = nullptr) {
  double best = -1;
  const long na = static_cast<long>(a.size()), nb = static_cast<long>(b.size());
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double sab = 0, saa = 0, sbb = 0;
    long n = 0;
    for (long i = std::max(0L, -static_cast<long>(lag)); i < na && i + lag < nb; ++i) {
      const double x = a[i], y = b[i + lag];
      sab += x * y;
      saa += x * x;
      sbb += y * y;
      ++n;
    }
    if (n < std::min(na, nb) / 2 || saa == 0 || sbb == 0) continue;
    const double c = sab / std::sqrt(saa * sbb);
    if (c > best) {
      best = c;
      if (bestLag) *bestLag = lag;
    }
  }
  return best;
}

template <class T>
std::vector<double> ToDouble(const std::vector<T>& v, double scale = 1.0) {
  std::vector<double> d(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) d[i] = static_cast<double>(v[i]) * scale;
  return d;
}

}  // namespace tav::test
