/*
 * Converts internal samples to 8-, 16- or 32-bit PCM in a buffer and writes them in batches behind
 * a header. framesWritten counts buffered frames too, so framesWritten - buffered_ is both the
 * number of frames in the file and the place of the next batch. FlushBuffer relies on this, and
 * WriteHeader takes its size from the same difference. In live mode Write also flushes and starts
 * syncs by the amount of audio received. After a failure the sink is invalid and only the frame
 * count goes on.
 */
#include "audio/wav/LWavWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "audio/stream/Samples.h"
#include "audio/wav/AudioLog.h"
#include "audio/wav/BackgroundSync.h"
#include "platform/fs/Fs.h"

namespace tav {

namespace {

// Lowest byte first; bits above 16 are dropped.
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Headers that run past 4 GB stop at the largest size the fields can hold.
constexpr std::uint64_t kMaxDataSize = 0xFFFFFFFFull - 38;

}  // namespace

LWavWriter::LWavWriter(std::string_view path, std::int32_t rate, std::uint8_t ch, int bytesPerSample,
                       std::int64_t startFrame, WavWriteMode mode)
    : LAudioSink(rate, ch, bytesPerSample == 1 ? kPeak8 : kPeak16, std::max<std::int64_t>(startFrame, 0)),
      mode_(mode),
      bytesPerSample_(bytesPerSample),
      blockAlign_(std::max<std::int64_t>(static_cast<std::int64_t>(channels) * bytesPerSample, 1)),
      countdown_(16 * static_cast<std::int64_t>(std::max(rate, 1))),
      bufferFrames_(static_cast<std::int32_t>(std::max<std::int64_t>(
          static_cast<std::int64_t>((kBufferBytes + blockAlign_ - 1) / blockAlign_), 1))),
      liveFrames_(std::max(rate / 4, 1)),
      buffer_(static_cast<std::size_t>(bufferFrames_ * blockAlign_)),
      path_(path) {
  if (rate < 1) flags |= kStreamInvalid;  // no reader would accept the file
  if (!IsValid()) return;
  // Opened without O_TRUNC, because the frames before startFrame are to be kept.
  fd_ = UniqueFd(fs::OpenFd(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd_) {
    LogAudio("cannot open " + path_ + " for writing: " + std::strerror(errno));
    flags |= kStreamInvalid;
    return;
  }
  // Header and cut both use framesWritten, which starts at startFrame: 100 frames of 16-bit stereo
  // leave 46 + 400 = 446 bytes. A shorter file is extended with zero bytes.
  if (!WriteHeader() ||
      ::ftruncate(fd_.get(), static_cast<off_t>(kWavHeaderBytes + framesWritten * blockAlign_)) != 0) {
    Failed("starting");
    return;
  }
  if (mode_ == WavWriteMode::kLive) SyncInBackground(fd_.get());
}

LWavWriter::~LWavWriter() {
  if (!fd_ || !IsValid() || !FlushBuffer() || !WriteHeader()) return;
  // Whoever renames a whole file into place relies on its content being on disk.
  if (mode_ == WavWriteMode::kWhole && ::fdatasync(fd_.get()) != 0) Failed("syncing");
}

bool LWavWriter::FlushBuffer() {
  if (buffered_ == 0) return IsValid();
  // With 1000 frames written and 200 of them buffered, the batch belongs at frame 800; at 4 bytes
  // per frame that is byte 46 + 3200 = 3246.
  const std::int64_t frame = framesWritten - buffered_;
  const auto bytes = static_cast<std::size_t>(buffered_ * blockAlign_);
  // Cleared before the write, so that the WriteHeader call below counts these frames. If the write
  // fails they are not tried again.
  buffered_ = 0;
  if (!fs::WriteAll(fd_.get(), kWavHeaderBytes + frame * blockAlign_, buffer_.data(), bytes)) {
    Failed("samples");
    return false;
  }
  // The size follows the samples that reached the file, never ahead of them, so a
  // file left by a crash claims no audio it does not hold.
  return WriteHeader();
}

void LWavWriter::Failed(const char* what) {
  LogAudio(std::string("writing ") + path_ + " failed (" + what + "): " + std::strerror(errno));
  flags |= kStreamInvalid;
}

bool LWavWriter::WriteHeader() {
  const std::uint64_t frames = static_cast<std::uint64_t>(framesWritten - buffered_);
  // At the cap, the RIFF size below comes to exactly 0xFFFFFFFF; anything larger would wrap round.
  const std::uint32_t dataSize =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(frames * blockAlign_, kMaxDataSize));
  std::uint8_t h[kWavHeaderBytes];
  std::memcpy(h, "RIFF", 4);
  // 38 is the header without its first 8 bytes: 4 for "WAVE", 26 for the fmt chunk and 8 for the
  // data chunk header. 1000 data bytes give 1038.
  Put32(h + 4, dataSize + 38);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  // The format has 18 bytes because it ends with the extra-size field, which is 0 for PCM.
  Put32(h + 16, 18);
  Put16(h + 20, 1);
  Put16(h + 22, channels);
  Put32(h + 24, static_cast<std::uint32_t>(sampleRate));
  Put32(h + 28, static_cast<std::uint32_t>(blockAlign_ * sampleRate));
  Put16(h + 32, static_cast<std::uint32_t>(blockAlign_));
  Put16(h + 34, static_cast<std::uint32_t>(bytesPerSample_ * 8));
  Put16(h + 36, 0);
  std::memcpy(h + 38, "data", 4);
  Put32(h + 42, dataSize);
  if (!fs::WriteAll(fd_.get(), 0, h, sizeof h)) {
    Failed("header");
    return false;
  }
  return true;
}

void LWavWriter::Write(const std::int32_t* samples, std::int32_t frames) {
  if (frames <= 0) return;
  if (!IsValid()) {
    // An invalid sink still counts, so the caller's position keeps moving as if the samples had
    // been written.
    framesWritten += frames;
    return;
  }
  const std::size_t ch = channels;
  for (std::int32_t done = 0; done < frames;) {
    // A full buffer is flushed only when more frames arrive. After this check there is room for at
    // least one frame, so the loop always advances.
    if (buffered_ == bufferFrames_ && !FlushBuffer()) {
      // The first done frames were counted in earlier rounds; only the rest is added.
      framesWritten += frames - done;
      return;
    }
    const std::int32_t n = std::min(frames - done, bufferFrames_ - buffered_);
    const std::int32_t* in = samples + static_cast<std::size_t>(done) * ch;
    // The offset is a multiple of the sample width, so the casts below get an aligned pointer.
    std::uint8_t* out = buffer_.data() + static_cast<std::size_t>(buffered_ * blockAlign_);
    const std::size_t count = static_cast<std::size_t>(n) * ch;
    switch (bytesPerSample_) {
      case 1:
        InternalToPcm8(in, out, count);
        break;
      case 2:
        InternalToPcm16(in, reinterpret_cast<std::int16_t*>(out), count);
        break;
      default:
        InternalToPcm32(in, reinterpret_cast<std::int32_t*>(out), count);
        break;
    }
    buffered_ += n;
    framesWritten += n;
    done += n;
  }
  if (mode_ != WavWriteMode::kLive || !IsValid()) return;
  // Counted in frames of audio, not in clock time: at 48000 Hz a sync starts once more than 768000
  // frames have come in.
  countdown_ -= frames;
  if (countdown_ < 0) {
    if (FlushBuffer()) SyncInBackground(fd_.get());
    countdown_ = 16 * static_cast<std::int64_t>(sampleRate);
  } else if (buffered_ >= liveFrames_) {
    // At 8000 Hz liveFrames_ is 2000, so small writes gather until a quarter second is there.
    FlushBuffer();
  }
}

void LWavWriter::SetLength(std::int64_t frames) {
  // The length can only be cut; a larger value changes nothing.
  if (frames > framesWritten) return;
  // Flushed first so that buffered_ is 0 when framesWritten changes. With 1000 frames, 300 of them
  // buffered, a cut to 600 would otherwise leave a header for 300.
  if (!FlushBuffer()) {
    framesWritten = std::max<std::int64_t>(frames, 0);
    return;
  }
  framesWritten = std::max<std::int64_t>(frames, 0);
  // The header shrinks before the file does, so in between it never claims frames that are already
  // gone.
  if (WriteHeader() &&
      ::ftruncate(fd_.get(), static_cast<off_t>(kWavHeaderBytes + framesWritten * blockAlign_)) != 0) {
    Failed("cutting");
  }
}

}  // namespace tav
