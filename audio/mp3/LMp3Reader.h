// A source that reads MPEG audio Layer III files (MPEG-1, MPEG-2 and MPEG-2.5 rates).
// The reader walks the frames itself: it searches each frame header (at most 1024
// bytes of other data before it), never decodes the 128-byte tag at the end, skips a
// leading ID3v2 tag, estimates the length from the average bitrate of the first eight
// frames and refines it after every frame, and seeks by restarting the decoder four
// frames early so that no stale overlap data reaches the output. The Layer III
// decoding of each frame is done by libmpg123.
//
// Output: the file's rate and channel count, internal samples (16-bit full scale =
// 0x7FFF0); decoded audio may overshoot full scale, so peak is 2^21 and players put a
// limiter behind it. Not thread-safe (one user at a time, like every stream). Owns its
// file handle and decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/mp3/Mp3FrameHeader.h"
#include "audio/stream/AudioStream.h"

namespace tav {

class Mpg123Decoder;

// Why a reader is invalid or why its audio ended early, for logs and tavctl.
struct Mp3Error {
  enum class Category { None, Open, NoFrameHeader, Decoder, Damaged };
  Category category = Category::None;
  std::int64_t offset = 0;  // file offset where it happened
  std::string message;
};

class LMp3Reader final : public LAudioSource {
 public:
  explicit LMp3Reader(std::string_view path);
  ~LMp3Reader() override;

  void Read(std::int32_t* buffer, std::int32_t frames) override;
  // Clamped to 0..length for decoding; the position itself keeps the frame given.
  void Seek(std::int64_t frame) override;
  std::int64_t GetPosition() override { return position_; }
  // An estimate until the end has been decoded once, exact after that.
  std::int64_t GetLength() override { return length_; }

  int SamplesPerFrame() const { return samplesPerFrame_; }
  std::int32_t AverageBitrateBps() const { return averageBitrateBps_; }
  double AverageFrameBytes() const { return averageFrameBytes_; }
  const Mp3Error& Error() const { return error_; }

 private:
  bool OpenFile(std::string_view path);
  // Searches the next frame header from filePos_ (at most searchLimit bytes on) and
  // reads the whole frame into frameBytes_. After a restart or skipped bytes, where a
  // false sync is likely, a matching header must follow the frame.
  bool ReadFrame(int searchLimit);
  bool ReadAt(std::int64_t offset, std::uint8_t* out, int count);
  // Reads and decodes the next frame into out (samplesPerFrame x channels).
  bool DecodeNext(std::int32_t* out);
  void EndOfAudio(Mp3Error::Category category, const char* message);
  void RefreshLength();
  std::int64_t StreamPosition() const;
  void SkipTo(std::int64_t streamFrame);

  std::FILE* file_ = nullptr;
  std::int64_t fileOffset_ = 0;  // where the stdio stream stands
  // Bytes of the file from readStart_ on: frame after frame comes from here, not from a
  // seek and a read each.
  std::vector<std::uint8_t> readBuffer_;
  std::int64_t readStart_ = 0;
  std::size_t readBytes_ = 0;
  std::int64_t dataStart_ = 0;   // the first frame header
  std::int64_t dataEnd_ = 0;     // end of the audio data (a trailing tag excluded)
  std::int64_t filePos_ = 0;     // next byte to search from
  bool restart_ = true;          // the next header search follows a restart

  Mp3FrameHeader first_;
  std::int32_t averageBitrateBps_ = 0;
  int samplesPerFrame_ = 1152;
  double averageFrameBytes_ = 1;

  std::int64_t position_ = 0;
  std::int64_t length_ = 0;
  bool lengthExact_ = false;

  std::unique_ptr<Mpg123Decoder> decoder_;
  std::vector<std::uint8_t> frameBytes_;
  std::vector<std::int32_t> frameSamples_;  // the current decoded frame
  int bufferedFrames_ = 0;                  // 0, or samplesPerFrame_ while one is held
  int bufferOffset_ = 0;                    // next frame of it to deliver
  std::int64_t nextFrame_ = 0;              // index of the next MPEG frame to decode
  bool ended_ = false;
  bool countedFromStart_ = true;  // nextFrame_ counts from the first frame, not from a seek
  Mp3Error error_;
};

// Always a handle; the source is invalid when the file cannot be opened or holds no
// Layer III frame header in its first 1024 bytes (after an ID3v2 tag).
SourceRef OpenMp3Reader(std::string_view path);

}  // namespace tav
