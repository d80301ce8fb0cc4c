/*
 * Turns internal samples into 16-bit PCM, passes them through a codec stream and appends the
 * encoded bytes behind a RIFF header. Write fills src_; Convert hands it to the codec, writes the
 * output at headerBytes_ + encodedBytes_ and keeps the input that was not taken. The constructor
 * has to write the header first, because that sets headerBytes_ and with it the place of the first
 * encoded byte. A failure while encoding sets kStreamInvalid, and later calls then encode nothing.
 */
#include "audio/wav/LAcmWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/stream/Samples.h"
#include "audio/wav/AudioLog.h"
#include "platform/fs/Fs.h"

namespace tav {

namespace {

// Lowest byte first, as RIFF fields need: 0x0102 goes out as 02 01 00 00.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

LAcmWriter::LAcmWriter(std::string_view path, const acm::WaveFormat& format)
    : LAudioSink(static_cast<std::int32_t>(format.samplesPerSec),
                 static_cast<std::uint8_t>(format.channels ? format.channels : 1), kPeak16),
      format_(format),
      path_(path) {
  if (format_.channels == 0) format_.channels = 1;
  fd_ = UniqueFd(fs::OpenFd(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd_) {
    LogAudio("cannot create " + path_ + ": " + std::strerror(errno));
    flags |= kStreamInvalid;
    return;
  }
  acm::AcmError error;
  // The codec is fed 16-bit PCM at the rate and channel count of the target, so callers must
  // deliver samples at that rate.
  const acm::WaveFormat pcm = acm::WaveFormat::Pcm(format_.samplesPerSec, format_.channels, 16);
  stream_ = acm::AcmStream::Open(pcm, format_, &error);
  if (!stream_) {
    LogAudio("cannot encode " + path_ + ": " + error.message);
    flags |= kStreamInvalid;
    return;
  }
  // src_ is counted in samples: stereo needs 8192 * 2 = 16384, which are 32768 bytes for the
  // codec's size question.
  src_.resize(static_cast<std::size_t>(kBufferFrames) * channels);
  dst_.resize(stream_->DestinationSizeFor(src_.size() * 2));
  if (!WriteHeader()) Failed("header");
}

LAcmWriter::~LAcmWriter() {
  if (!IsValid()) return;
  // The end flag codes the last partial block and drains the codec; what does not fit
  // one destination buffer comes with the next call.
  for (int i = 0; i < 1000 && IsValid(); ++i) {
    const std::int64_t before = encodedBytes_;
    const bool hadInput = srcFrames_ > 0;
    if (!Convert(acm::kConvertEnd)) break;
    // A round without input and without output means the codec is empty. A round that had input
    // goes on even if nothing came out. The limit of 1000 ends the loop for a codec that never
    // runs dry.
    if (encodedBytes_ == before && !hadInput) break;
  }
  if (IsValid()) WriteHeader();
}

void LAcmWriter::Failed(const std::string& what) {
  LogAudio("writing " + path_ + " failed (" + what + "): " + std::strerror(errno));
  flags |= kStreamInvalid;
}

bool LAcmWriter::WriteHeader() {
  const std::vector<std::uint8_t> fmt = format_.ToBytes();
  // A format with an odd size needs the pad byte every RIFF reader expects.
  const std::uint32_t pad = fmt.size() % 2;
  std::vector<std::uint8_t> h;
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  const std::uint64_t data = static_cast<std::uint64_t>(encodedBytes_);
  // The cap keeps 8192 below the 32-bit limit for what the RIFF size adds to the data size.
  const std::uint32_t dataSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(data, 0xFFFFFFFFull - 8192));
  // 20 is "WAVE" (4) plus the two chunk headers (8 each). A 20-byte format with 1000 data bytes
  // gives 1040, 8 less than the file size.
  Put32(h, static_cast<std::uint32_t>(fmt.size() + pad + dataSize + 20));
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(h, static_cast<std::uint32_t>(fmt.size()));
  h.insert(h.end(), fmt.begin(), fmt.end());
  if (pad) h.push_back(0);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  Put32(h, dataSize);
  headerBytes_ = static_cast<std::int64_t>(h.size());
  return fs::WriteAll(fd_.get(), 0, h.data(), h.size());
}

// The parameter hides the sink's own flags, so the member needs this-> in here.
bool LAcmWriter::Convert(unsigned flags) {
  acm::AcmStreamHeader h;
  h.src = reinterpret_cast<const std::uint8_t*>(src_.data());
  h.srcLength = srcFrames_ * channels * 2;
  h.dst = dst_.data();
  h.dstLength = dst_.size();
  acm::AcmError error;
  if (!stream_->Convert(h, flags, &error)) {
    LogAudio("encoding " + path_ + " failed: " + error.message);
    this->flags |= kStreamInvalid;
    return false;
  }
  if (h.dstLengthUsed &&
      !fs::WriteAll(fd_.get(), headerBytes_ + encodedBytes_, dst_.data(), h.dstLengthUsed)) {
    Failed("data");
    return false;
  }
  encodedBytes_ += static_cast<std::int64_t>(h.dstLengthUsed);
  const std::size_t usedFrames = h.srcLengthUsed / (2 * channels);
  // The ranges may overlap, hence memmove. With 500 frames buffered and 441 used, 59 move to the
  // front, and Write appends after them.
  std::memmove(src_.data(), src_.data() + usedFrames * channels, (srcFrames_ - usedFrames) * channels * 2);
  srcFrames_ -= usedFrames;
  return true;
}

void LAcmWriter::Write(const std::int32_t* samples, std::int32_t frames) {
  if (frames <= 0) return;
  framesWritten += frames;
  if (!IsValid()) return;
  const std::size_t ch = channels;
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(frames)) {
    // n is 0 when the codec left src_ full; the Convert call below must then make room or the loop
    // ends as stalled.
    const std::size_t n = std::min(static_cast<std::size_t>(frames) - done, kBufferFrames - srcFrames_);
    InternalToPcm16(samples + done * ch, src_.data() + srcFrames_ * ch, n * ch);
    srcFrames_ += n;
    done += n;
    const std::size_t before = srcFrames_;
    if (!Convert(acm::kConvertBlockAlign)) return;
    if (n == 0 && srcFrames_ == before) {
      // A codec that takes nothing from a full buffer would hold us here for ever.
      LogAudio("encoding " + path_ + " stalled");
      flags |= kStreamInvalid;
      return;
    }
  }
}

}  // namespace tav
