/*
 * Delivers PCM frames from a file as internal samples, with silence wherever the file has no
 * frame. Read splits a request at the limits of buffer, length and conversion, calls Fill when the
 * wanted frame lies outside the buffered window, and lets Convert turn the bytes into samples.
 * position_ may lie below 0 or past the end; length_ changes only in RefreshLength.
 */
#include "audio/wav/LWavReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "audio/stream/Samples.h"
#include "audio/wav/WavParser.h"

namespace tav {

// capacity_ is rounded up to whole frames: 24-bit stereo has 6 bytes per frame, so 10923 frames or
// 65538 bytes. It is computed from blockAlign_ and sizes buffer_, so the three must stay declared
// in that order.
LWavReader::LWavReader(UniqueFd fd, std::int32_t rate, std::uint8_t channels, int bytesPerSample,
                       std::int64_t dataStart)
    : LAudioSource(rate, channels, bytesPerSample == 1 ? kPeak8 : kPeak16),
      fd_(std::move(fd)),
      bytesPerSample_(bytesPerSample),
      blockAlign_(static_cast<std::int64_t>(this->channels) * bytesPerSample),
      dataStart_(dataStart),
      capacity_(static_cast<std::int32_t>(std::max<std::int64_t>(
          (static_cast<std::int64_t>(kBufferBytes) + blockAlign_ - 1) / std::max<std::int64_t>(blockAlign_, 1), 1))),
      buffer_(static_cast<std::size_t>(capacity_ * std::max<std::int64_t>(blockAlign_, 1))) {
  // RefreshLength divides by blockAlign_, which is 0 for a width of 0, so the flag has to be set
  // before it could be called.
  if (!fd_ || bytesPerSample < 1 || bytesPerSample > 4) flags |= kStreamInvalid;
  if (bytesPerSample == 3) wide_.resize(static_cast<std::size_t>(kBufferFrames) * this->channels);
  if (IsValid()) RefreshLength();
}

void LWavReader::RefreshLength() {
  std::uint8_t field[4];
  struct stat st {};
  // When the field or the file size cannot be read, the last known length stays in force.
  if (ReadFully(fd_.get(), dataStart_ - 4, field, 4) != 4 || ::fstat(fd_.get(), &st) != 0) return;
  // Put together in 64 bits, so FF FF FF FF is 4294967295 and not -1 before it is limited to the
  // bytes on disk.
  std::int64_t size = static_cast<std::int64_t>(field[0]) | (static_cast<std::int64_t>(field[1]) << 8) |
                      (static_cast<std::int64_t>(field[2]) << 16) |
                      (static_cast<std::int64_t>(field[3]) << 24);
  // A field written ahead of the data (older writers, a crash) claims more than is
  // on disk; what counts is what is there.
  size = std::clamp<std::int64_t>(size, 0, std::max<std::int64_t>(0, st.st_size - dataStart_));
  // The division drops an incomplete last frame: 1003 bytes at 4 per frame are 250 frames.
  length_ = size / blockAlign_;
}

std::int64_t LWavReader::GetLength() {
  if (IsValid() && position_ >= length_) RefreshLength();
  return length_;
}

void LWavReader::Seek(std::int64_t frame) {
  position_ = frame;
  if (IsValid() && frame > length_) RefreshLength();
}

void LWavReader::Convert(const std::uint8_t* in, std::int32_t* out, std::size_t samples) {
  switch (bytesPerSample_) {
    case 1:
      Pcm8ToInternal(in, out, samples);
      break;
    case 2: {
      // The buffer is aligned for any type; the file is little-endian like the host.
      Pcm16ToInternal(reinterpret_cast<const std::int16_t*>(in), out, samples);
      break;
    }
    case 3:
      // 24-bit samples become the top three bytes of a 32-bit sample.
      for (std::size_t i = 0; i < samples; ++i) {
        const std::uint8_t* p = in + 3 * i;
        // The bytes 01 02 03 become 0x03020100. The sign bit of the last byte lands in bit 31, so
        // negative samples stay negative.
        wide_[i] = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                             (static_cast<std::uint32_t>(p[1]) << 16) |
                                             (static_cast<std::uint32_t>(p[2]) << 24));
      }
      Pcm32ToInternal(wide_.data(), out, samples);
      break;
    default:
      Pcm32ToInternal(reinterpret_cast<const std::int32_t*>(in), out, samples);
      break;
  }
}

bool LWavReader::Fill(std::int64_t frame) {
  const std::int32_t want = static_cast<std::int32_t>(std::min<std::int64_t>(capacity_, length_ - frame));
  // The window is emptied before the read, so that after a failure Read finds no old bytes under
  // the new start.
  bufferStart_ = frame;
  bufferFrames_ = 0;
  if (want <= 0) return false;
  const std::ptrdiff_t got = ReadFully(fd_.get(), dataStart_ + frame * blockAlign_, buffer_.data(), want * blockAlign_);
  bufferFrames_ = got > 0 ? static_cast<std::int32_t>(got / blockAlign_) : 0;
  return bufferFrames_ > 0;
}

void LWavReader::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  const std::int64_t start = position_;
  position_ += frames;
  const std::size_t ch = channels;
  std::int32_t done = 0;
  if (IsValid() && position_ > 0) {
    if (start < 0) {
      // The window starts before 0: silence up to frame 0.
      done = static_cast<std::int32_t>(-start);
      std::fill(buffer, buffer + done * ch, 0);
    }
    if (position_ > length_) RefreshLength();
    std::int64_t frame = start + done;
    while (done < frames && frame < length_) {
      if (frame < bufferStart_ || frame >= bufferStart_ + bufferFrames_) {
        if (!Fill(frame)) break;  // the file was cut under us
      }
      const std::int64_t offset = frame - bufferStart_;
      // The last limit keeps 3-byte samples inside wide_: 10000 buffered frames are converted as
      // 8192 and then 1808.
      const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(
          {frames - done, length_ - frame, bufferFrames_ - offset, kBufferFrames}));
      Convert(buffer_.data() + offset * blockAlign_, buffer + done * ch, static_cast<std::size_t>(n) * ch);
      done += n;
      frame += n;
    }
  }
  // Silence for what is left: past the end, after a failed Fill, or the whole request when the
  // source is invalid.
  std::fill(buffer + done * ch, buffer + static_cast<std::size_t>(frames) * ch, 0);
}

}  // namespace tav
