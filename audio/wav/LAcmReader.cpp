/*
 * Decodes compressed WAV data to internal samples on demand. Read delivers frames from pcm_ and
 * calls Decode when they run out; Decode tops up src_ from the file and converts it to 16-bit PCM.
 * Seek resets the converter, starts at a block boundary and decodes forward to the wanted frame.
 * The position may lie before the start or past the end, where Read gives silence.
 */
#include "audio/wav/LAcmReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "audio/stream/Samples.h"
#include "audio/wav/AudioLog.h"
#include "audio/wav/WavParser.h"

namespace tav {

LAcmReader::LAcmReader(UniqueFd fd, const acm::WaveFormat& format, std::int64_t dataStart,
                       std::uint32_t dataSize)
    : LAudioSource(static_cast<std::int32_t>(format.samplesPerSec),
                   static_cast<std::uint8_t>(format.channels), kPeak16),
      fd_(std::move(fd)),
      format_(format),
      dataStart_(dataStart),
      dataSize_(dataSize) {
  struct stat st {};
  if (fd_ && ::fstat(fd_.get(), &st) == 0) {
    // With data starting at byte 60 of a 1060-byte file, a claimed size of 5000 becomes 1000; a
    // start beyond the end gives 0.
    dataSize_ = std::clamp<std::int64_t>(dataSize_, 0, std::max<std::int64_t>(0, st.st_size - dataStart_));
  }
  acm::AcmError error;
  const acm::WaveFormat pcm = acm::WaveFormat::Pcm(format.samplesPerSec, format.channels, 16);
  if (IsValid()) stream_ = acm::AcmStream::Open(format, pcm, &error);
  if (!stream_) {
    if (IsValid()) LogAudio("cannot decode WAV data: " + error.message);
    flags |= kStreamInvalid;
    return;
  }
  blocking_ = stream_->FixedBlocking();
  pcm_.resize(static_cast<std::size_t>(kBufferFrames) * channels);
  src_.resize(stream_->SourceSizeFor(pcm_.size() * 2));
  discard_.resize(static_cast<std::size_t>(kBufferFrames) * channels);
  length_ = FrameAt(dataSize_);
}

// Dividing first counts whole blocks only: with blocks of 65 bytes and 320 frames, offset 200
// gives 3 x 320 = 960. The average-rate path splits quotient and remainder to keep the products
// small.
std::int64_t LAcmReader::FrameAt(std::int64_t offset) const {
  if (blocking_) return offset / blocking_->bytes * blocking_->frames;
  if (format_.avgBytesPerSec == 0) return offset;
  const std::int64_t avg = format_.avgBytesPerSec;
  return (offset / avg) * sampleRate + ((offset % avg) * sampleRate) / avg;
}

// Rounds down to a block start, so decoding can begin there: frame 1000 in the same format gives 3
// x 65 = 195.
std::int64_t LAcmReader::OffsetOf(std::int64_t frame) const {
  if (blocking_) return frame / blocking_->frames * blocking_->bytes;
  const std::int64_t avg = format_.avgBytesPerSec;
  std::int64_t offset = (frame / sampleRate) * avg + ((frame % sampleRate) * avg) / sampleRate;
  if (format_.blockAlign > 1) offset -= offset % format_.blockAlign;
  return offset;
}

void LAcmReader::Decode() {
  const std::size_t want = std::min<std::size_t>(src_.size() - srcFill_, static_cast<std::size_t>(dataSize_ - consumed_));
  std::ptrdiff_t got = want ? ReadFully(fd_.get(), dataStart_ + consumed_, src_.data() + srcFill_, want) : 0;
  // A read error counts as no data; the source then stays short and is converted as the final
  // piece.
  if (got < 0) got = 0;
  srcFill_ += static_cast<std::size_t>(got);
  consumed_ += got;
  const bool full = srcFill_ == src_.size();
  acm::AcmStreamHeader h;
  h.src = src_.data();
  h.srcLength = srcFill_;
  h.dst = reinterpret_cast<std::uint8_t*>(pcm_.data());
  h.dstLength = pcm_.size() * 2;
  acm::AcmError error;
  if (!stream_->Convert(h, full ? acm::kConvertBlockAlign : acm::kConvertEnd, &error)) {
    LogAudio("decoding WAV data failed: " + error.message);
    endOfData_ = true;
    // What was decoded so far becomes the length, so Read fills the rest with silence.
    length_ = decodeBase_ + decoded_;
    return;
  }
  // Bytes the converter left over move to the front for the next call; the ranges may overlap,
  // hence memmove.
  std::memmove(src_.data(), src_.data() + h.srcLengthUsed, srcFill_ - h.srcLengthUsed);
  srcFill_ -= h.srcLengthUsed;
  pcmFrames_ = h.dstLengthUsed / (2 * channels);
  pcmOffset_ = 0;
  decoded_ += static_cast<std::int64_t>(pcmFrames_);
  // A full buffer that gives nothing would never move on: treat it as the end too.
  const bool stuck = full && h.srcLengthUsed == 0 && h.dstLengthUsed == 0;
  // A short source alone is not the end: if the output was filled completely, the converter may
  // hold more, so another call follows.
  if ((!full && h.dstLengthUsed < h.dstLength) || stuck) {
    endOfData_ = true;
    length_ = decodeBase_ + decoded_;
  }
}

void LAcmReader::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  const std::int64_t start = position_;
  // Advances by the full request even when only silence is delivered.
  position_ += frames;
  const std::size_t ch = channels;
  std::int32_t done = 0;
  if (IsValid() && position_ > 0) {
    if (start < 0) {
      // From position -100, a request for 256 frames gets 100 of silence and then 156 from the
      // data. This relies on decoding standing at frame 0, as Seek leaves it.
      done = static_cast<std::int32_t>(-start);
      std::fill(buffer, buffer + done * ch, 0);
    }
    while (done < frames) {
      if (pcmOffset_ < pcmFrames_) {
        const std::size_t n = std::min<std::size_t>(pcmFrames_ - pcmOffset_, static_cast<std::size_t>(frames - done));
        Pcm16ToInternal(pcm_.data() + pcmOffset_ * ch, buffer + done * ch, n * ch);
        pcmOffset_ += n;
        done += static_cast<std::int32_t>(n);
        continue;
      }
      if (endOfData_) break;
      Decode();
    }
  }
  std::fill(buffer + done * ch, buffer + static_cast<std::size_t>(frames) * ch, 0);
}

// Clears the converter and the buffers but not consumed_ or decodeBase_, which Seek sets right
// afterwards.
void LAcmReader::Restart() {
  acm::AcmStreamHeader h;
  h.dst = reinterpret_cast<std::uint8_t*>(pcm_.data());
  stream_->Convert(h, acm::kConvertStart);
  srcFill_ = 0;
  pcmFrames_ = 0;
  pcmOffset_ = 0;
  endOfData_ = false;
  decoded_ = 0;
}

void LAcmReader::Seek(std::int64_t frame) {
  position_ = frame;
  if (!IsValid()) return;
  Restart();
  if (frame <= 0) {
    consumed_ = 0;
    decodeBase_ = 0;
  } else if (frame < length_) {
    consumed_ = std::min(OffsetOf(frame), dataSize_);
    decodeBase_ = FrameAt(consumed_);
    // Decode and drop the frames between the block start and the frame asked for.
    std::int64_t skip = frame - decodeBase_;
    // Read moves position_, so it is set to the block start for the skip and put back afterwards.
    // For frame 1000 above, decoding starts at 960 and drops 40 frames.
    position_ = decodeBase_;
    while (skip > 0 && !endOfData_) {
      const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(skip, kBufferFrames));
      Read(discard_.data(), n);
      skip -= n;
    }
    position_ = frame;
  } else {
    consumed_ = std::min(OffsetOf(length_), dataSize_);
    decodeBase_ = length_;
    // Nothing needs decoding at or past the end; the flag makes Read return silence.
    endOfData_ = true;
  }
}

}  // namespace tav
