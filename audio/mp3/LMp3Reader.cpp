#include "audio/mp3/LMp3Reader.h"

#include <algorithm>
#include <cstring>

#include "audio/mp3/Mpg123Decoder.h"
#include "platform/fs/Fs.h"

namespace tav {
namespace {

constexpr int kHeaderSearchBytes = 1024;
// After a seek the file lands inside a frame; allow for the largest frame (1441 bytes).
constexpr int kSeekSearchBytes = 4096;
constexpr int kFramesForAverage = 8;
constexpr int kSeekWarmUpFrames = 4;
constexpr std::int32_t kMp3Peak = 2097152;
constexpr int kTagBytes = 128;
constexpr std::size_t kReadBufferBytes = 65536;

// A leading ID3v2 tag: "ID3", version, flags, a 28-bit size in four 7-bit bytes.
std::int64_t Id3v2Length(const std::uint8_t* b) {
  if (std::memcmp(b, "ID3", 3) != 0 || b[3] == 0xFF || b[4] == 0xFF) return 0;
  if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;
  std::int64_t size = (std::int64_t{b[6]} << 21) | (b[7] << 14) | (b[8] << 7) | b[9];
  return 10 + size + ((b[5] & 0x10) ? 10 : 0);
}

}  // namespace

LMp3Reader::LMp3Reader(std::string_view path) : LAudioSource(44100, 1, kMp3Peak) {
  if (!OpenFile(path)) flags |= kStreamInvalid;
}

LMp3Reader::~LMp3Reader() {
  if (file_) std::fclose(file_);
}

bool LMp3Reader::OpenFile(std::string_view path) {
  file_ = fs::OpenFile(path, "rb");
  if (!file_) {
    error_ = {Mp3Error::Category::Open, 0, "cannot open the file"};
    return false;
  }
  if (fseeko(file_, 0, SEEK_END) != 0) return false;
  std::int64_t fileSize = ftello(file_);
  fileOffset_ = fileSize;
  dataEnd_ = fileSize;
  // Only bytes that are a tag are left out: cutting 128 bytes off an untagged file
  // would lose its last frame.
  std::uint8_t tag[3];
  if (fileSize >= kTagBytes && ReadAt(fileSize - kTagBytes, tag, 3) && std::memcmp(tag, "TAG", 3) == 0)
    dataEnd_ = fileSize - kTagBytes;
  std::uint8_t id3[10];
  if (dataEnd_ >= 10 && ReadAt(0, id3, 10)) {
    std::int64_t skip = Id3v2Length(id3);
    if (skip < dataEnd_) filePos_ = skip;
  }

  // The first eight frames give the average bitrate of the length estimate.
  std::int64_t bitrateSum = 0;
  int frames = 0;
  restart_ = true;
  while (frames < kFramesForAverage && ReadFrame(kHeaderSearchBytes)) {
    Mp3FrameHeader h;
    ParseMp3FrameHeader(frameBytes_.data(), h);
    if (frames == 0) {
      first_ = h;
      dataStart_ = filePos_ - static_cast<std::int64_t>(frameBytes_.size());
    }
    bitrateSum += h.BitrateBps();
    ++frames;
  }
  if (frames == 0) {
    error_ = {Mp3Error::Category::NoFrameHeader, filePos_, "no Layer III frame header found"};
    return false;
  }
  sampleRate = first_.SampleRate();
  channels = static_cast<std::uint8_t>(first_.Channels());
  samplesPerFrame_ = first_.SamplesPerFrame();
  // Averaged over the frames found: a file shorter than eight frames is not taken for
  // a slower one.
  averageBitrateBps_ = static_cast<std::int32_t>(bitrateSum / frames);
  averageFrameBytes_ = static_cast<double>(first_.BytesFactor()) * averageBitrateBps_ / sampleRate;
  length_ = static_cast<std::int64_t>((dataEnd_ - dataStart_) / averageFrameBytes_ + 0.9) *
            samplesPerFrame_;

  decoder_ = std::make_unique<Mpg123Decoder>(sampleRate, channels);
  if (!decoder_->IsOpen()) {
    error_ = {Mp3Error::Category::Decoder, 0, decoder_->LastError()};
    return false;
  }
  frameSamples_.assign(static_cast<std::size_t>(samplesPerFrame_) * channels, 0);
  filePos_ = dataStart_;
  restart_ = true;
  return true;
}

bool LMp3Reader::ReadAt(std::int64_t offset, std::uint8_t* out, int count) {
  const auto n = static_cast<std::size_t>(count);
  if (offset < readStart_ || offset - readStart_ + static_cast<std::int64_t>(n) >
                                 static_cast<std::int64_t>(readBytes_)) {
    readStart_ = offset;
    readBytes_ = 0;
    if (offset != fileOffset_ && fseeko(file_, offset, SEEK_SET) != 0) {
      fileOffset_ = -1;
      return false;
    }
    readBuffer_.resize(std::max<std::size_t>(kReadBufferBytes, n));
    readBytes_ = std::fread(readBuffer_.data(), 1, readBuffer_.size(), file_);
    fileOffset_ = offset + static_cast<std::int64_t>(readBytes_);
  }
  const auto from = static_cast<std::size_t>(offset - readStart_);
  const std::size_t got = std::min(n, readBytes_ - from);
  std::memcpy(out, readBuffer_.data() + from, got);
  return got == n;
}

bool LMp3Reader::ReadFrame(int searchLimit) {
  std::uint8_t window[kSeekSearchBytes + 4];
  std::int64_t available = dataEnd_ - filePos_;
  if (available < 4) return false;
  int n = static_cast<int>(std::min<std::int64_t>(available, searchLimit + 4));
  if (!ReadAt(filePos_, window, n)) return false;
  for (int i = 0; i + 4 <= n && i < searchLimit; ++i) {
    Mp3FrameHeader h;
    if (!ParseMp3FrameHeader(window + i, h)) continue;
    if (first_.bitrateIndex != 0 && !h.SameStream(first_)) continue;
    const std::int64_t start = filePos_ + i;
    const int size = h.FrameBytes();
    const std::int64_t end = start + size;
    const bool check = restart_ || i > 0;
    if (end > dataEnd_) {
      if (check) continue;  // a false sync, or the cut-off last frame
      return false;
    }
    if (check && end + 4 <= dataEnd_) {
      std::uint8_t next[4];
      Mp3FrameHeader nh;
      if (end + 4 <= filePos_ + n)
        std::memcpy(next, window + (end - filePos_), 4);
      else if (!ReadAt(end, next, 4))
        continue;
      if (!ParseMp3FrameHeader(next, nh) || !nh.SameStream(h)) continue;
    }
    frameBytes_.resize(static_cast<std::size_t>(size));
    int inWindow = std::min(size, n - i);
    std::memcpy(frameBytes_.data(), window + i, static_cast<std::size_t>(inWindow));
    if (inWindow < size && !ReadAt(start + inWindow, frameBytes_.data() + inWindow, size - inWindow))
      return false;
    filePos_ = end;
    restart_ = false;
    return true;
  }
  return false;
}

std::int64_t LMp3Reader::StreamPosition() const {
  return nextFrame_ * samplesPerFrame_ - (bufferedFrames_ - bufferOffset_);
}

void LMp3Reader::EndOfAudio(Mp3Error::Category category, const char* message) {
  ended_ = true;
  // Decoded from the first frame on, the frame count is the length. After a seek the
  // frame numbers are estimates (exact only at a constant bitrate): they replace an
  // estimate but never a length that is known.
  if (!lengthExact_) length_ = nextFrame_ * samplesPerFrame_;
  if (countedFromStart_) lengthExact_ = true;
  if (category != Mp3Error::Category::None) error_ = {category, filePos_, message};
}

void LMp3Reader::RefreshLength() {
  if (lengthExact_) return;
  length_ = nextFrame_ * samplesPerFrame_ +
            static_cast<std::int64_t>((dataEnd_ - filePos_) / averageFrameBytes_ + 0.9) *
                samplesPerFrame_;
}

bool LMp3Reader::DecodeNext(std::int32_t* out) {
  if (ended_) return false;
  const int limit = restart_ ? kSeekSearchBytes : kHeaderSearchBytes;
  if (!ReadFrame(limit)) {
    EndOfAudio(Mp3Error::Category::None, nullptr);
    return false;
  }
  if (!decoder_->DecodeFrame(frameBytes_.data(), frameBytes_.size(), out, samplesPerFrame_)) {
    EndOfAudio(Mp3Error::Category::Damaged, decoder_->LastError());
    return false;
  }
  ++nextFrame_;
  RefreshLength();
  return true;
}

void LMp3Reader::SkipTo(std::int64_t streamFrame) {
  // Bounded by the file: every turn consumes a frame or ends the audio.
  while (StreamPosition() < streamFrame && !ended_) {
    if (bufferOffset_ < bufferedFrames_) {
      std::int64_t n = std::min<std::int64_t>(bufferedFrames_ - bufferOffset_, streamFrame - StreamPosition());
      bufferOffset_ += static_cast<int>(n);
      continue;
    }
    bufferedFrames_ = bufferOffset_ = 0;
    if (DecodeNext(frameSamples_.data())) bufferedFrames_ = samplesPerFrame_;
  }
}

void LMp3Reader::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  const int ch = channels;
  std::int64_t start = position_;
  position_ += frames;
  std::int32_t done = 0;
  if (!IsValid()) {
    std::memset(buffer, 0, static_cast<std::size_t>(frames) * ch * sizeof(std::int32_t));
    return;
  }
  if (start < 0) {
    done = static_cast<std::int32_t>(std::min<std::int64_t>(frames, -start));
    std::memset(buffer, 0, static_cast<std::size_t>(done) * ch * sizeof(std::int32_t));
    start += done;
  }
  if (done < frames) SkipTo(start);
  while (done < frames) {
    if (bufferOffset_ < bufferedFrames_) {
      int n = std::min(bufferedFrames_ - bufferOffset_, frames - done);
      std::memcpy(buffer + static_cast<std::size_t>(done) * ch,
                  frameSamples_.data() + static_cast<std::size_t>(bufferOffset_) * ch,
                  static_cast<std::size_t>(n) * ch * sizeof(std::int32_t));
      bufferOffset_ += n;
      done += n;
      continue;
    }
    bufferedFrames_ = bufferOffset_ = 0;
    if (ended_) break;
    if (frames - done >= samplesPerFrame_) {
      // A whole frame fits: decode it straight into the caller's buffer.
      if (!DecodeNext(buffer + static_cast<std::size_t>(done) * ch)) break;
      done += samplesPerFrame_;
    } else {
      if (!DecodeNext(frameSamples_.data())) break;
      bufferedFrames_ = samplesPerFrame_;
    }
  }
  if (done < frames)
    std::memset(buffer + static_cast<std::size_t>(done) * ch, 0,
                static_cast<std::size_t>(frames - done) * ch * sizeof(std::int32_t));
}

void LMp3Reader::Seek(std::int64_t frame) {
  position_ = frame;
  if (!IsValid()) return;
  const std::int64_t clamped = std::clamp<std::int64_t>(frame, 0, length_);
  const std::int64_t f = clamped / samplesPerFrame_;
  const int r = static_cast<int>(clamped % samplesPerFrame_);
  const std::int64_t first = std::max<std::int64_t>(f - kSeekWarmUpFrames, 0);
  std::int64_t offset = dataStart_;
  if (first > 0) {
    // Half a frame early, so that rounding of the average does not land just past the
    // wanted header and start a frame late; the search finds the next real header.
    offset += static_cast<std::int64_t>(first * averageFrameBytes_) -
              static_cast<std::int64_t>(averageFrameBytes_ / 2);
    offset = std::clamp(offset, dataStart_, dataEnd_);
  }
  filePos_ = offset;
  restart_ = true;
  ended_ = false;
  bufferedFrames_ = bufferOffset_ = 0;
  nextFrame_ = first;
  countedFromStart_ = first == 0;
  if (!decoder_->Reset()) {
    EndOfAudio(Mp3Error::Category::Decoder, decoder_->LastError());
    return;
  }
  // The frames before the wanted one rebuild the overlap and the bit reservoir.
  while (nextFrame_ < f && DecodeNext(frameSamples_.data())) {
  }
  if (nextFrame_ == f && DecodeNext(frameSamples_.data())) {
    bufferedFrames_ = samplesPerFrame_;
    bufferOffset_ = r;
  }
}

SourceRef OpenMp3Reader(std::string_view path) { return MakeRef<LMp3Reader>(path); }

}  // namespace tav
