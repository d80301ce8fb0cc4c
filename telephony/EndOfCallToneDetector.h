// Recognises the tone an exchange plays after the far end has hung up (busy, reorder,
// dial or number-unobtainable tone) in the audio recorded from a line, so that a
// message recording can end there instead of running on to its silence or time limit.
//
// Method: the audio is cut into 25 ms segments and each segment's peak goes into a
// six-second ring. Exchange tones have a steady or strictly repeating envelope; for
// every lag from 51 to 100 segments (1.275 s to 2.5 s, a range that holds a multiple
// of every common cadence) a running average of how much the envelope differs from
// itself one and two lags back is compared with an eighth of the running average
// envelope. When some lag matches that well and the last 1.5 s were loud enough not to
// be hiss, the detector sets kToneDetected in the line's flag byte. A steady tone
// matches every lag; speech matches none.
//
// The detector is a sink that may wrap another: everything written goes on to the
// inner sink unchanged, so a recording keeps its audio. Without an inner sink the
// audio is analysed and dropped (listening).
//
// Per-sample work is a comparison pair; the detection step runs once per segment in
// 32-bit integer arithmetic. Nothing is allocated after construction.
//
// Thread rules: like every stream, one thread at a time (the recorder's). The flag
// byte is the line's and must outlive the detector or be null.
// Ownership: holds one reference to the inner sink, released by the destructor.
#pragma once

#include <array>
#include <cstdint>

#include "audio/stream/AudioStream.h"

namespace tav {

// Bits of a TAPI line's end-of-call mode byte ([settings] endofcalldetectmode).
// Owner's choice: believe the telephony service's disconnect and busy reports also
// while audio is playing.
inline constexpr std::uint8_t kEndOfCallReportsWhilePlaying = 0x01;
// Owner's choice: put the tone detector into every message recording.
inline constexpr std::uint8_t kEndOfCallToneDetection = 0x02;
// Set by the line: the far end signalled disconnect or busy while audio played and the
// owner's first bit was clear; later recordings of the call get the detector. Cleared
// at each connection.
inline constexpr std::uint8_t kEndOfCallFarEndGone = 0x80;
// The bits the owner sets (the end-of-call tone settings); the rest belong to the line.
inline constexpr std::uint8_t kEndOfCallOwnerBits = kEndOfCallReportsWhilePlaying | kEndOfCallToneDetection;

// Whether a message recording on a line in this mode goes through a detector.
constexpr bool RecordingUsesToneDetector(std::uint8_t mode) {
  return (mode & (kEndOfCallToneDetection | kEndOfCallFarEndGone)) != 0;
}
// The mode with the owner's two choices replaced and every other bit kept.
constexpr std::uint8_t WithOwnerChoices(std::uint8_t mode, bool reportsWhilePlaying, bool toneDetection) {
  return static_cast<std::uint8_t>((mode & ~kEndOfCallOwnerBits) |
                                   (reportsWhilePlaying ? kEndOfCallReportsWhilePlaying : 0) |
                                   (toneDetection ? kEndOfCallToneDetection : 0));
}

// Bits of the line's toneDetected byte: the detector sets the first, the line sets the
// second once it has acted, so it acts once.
inline constexpr std::uint8_t kToneDetected = 0x01;
inline constexpr std::uint8_t kToneActedOn = 0x10;

class EndOfCallToneDetector : public LAudioSink {
 public:
  static constexpr int kHistorySegments = 240;  // 6 s of 25 ms segments
  static constexpr int kMinLag = 51;
  static constexpr int kMaxLag = 100;
  static constexpr int kSegmentsPerSecond = 40;
  static constexpr int kMinSegmentFrames = 20;
  // The current segment and the 60 before it (about 1.5 s) must hold a peak of at
  // least this (more than 1024 in 16-bit terms), so hiss and silence never count.
  static constexpr int kLoudSegments = 61;
  static constexpr std::int32_t kLoudPeak = 16385;
  // Segment peaks are capped here so the running sums stay inside 32 bits for any
  // sample value (64 x 1.5 x 2^24 < 2^31); 32 times 16-bit full scale, so no real
  // signal is touched.
  static constexpr std::int32_t kSegmentPeakCap = 1 << 24;

  // Rate and channels are the inner sink's (8000 Hz when it is missing or invalid, one
  // channel without it), and so is the first frame count, so that a recorder's cuts
  // by absolute frame mean the same on both. An invalid inner sink makes the detector
  // invalid too, so the recorder refuses it as it would the bare sink. flag may be
  // null (nothing is reported then; Detected() still tells).
  EndOfCallToneDetector(SinkRef inner, std::uint8_t* flag);
  static SinkRef Create(SinkRef inner, std::uint8_t* flag);

  // Passes the block to the inner sink, then analyses the first channel of each frame.
  void Write(const std::int32_t* samples, std::int32_t frames) override;
  // Cuts the inner sink (and the frame count) back, so the recorder's silence cuts and
  // the line's cut of the tone at the end reach the message file. The analysis is not
  // rewound: what was heard was heard.
  void SetLength(std::int64_t frames) override;

  // ---- Read-only view of the analysis, for tests and displays. ----
  bool Detected() const { return detectedAtSegment_ >= 0; }
  // Number of the segment (counting from 1) whose end first set the flag, -1 before.
  std::int64_t DetectedAtSegment() const { return detectedAtSegment_; }
  std::int64_t SegmentsAnalysed() const { return segments_; }
  int SegmentFrames() const { return segmentLength_; }
  // Running difference sum of lag (kMinLag..kMaxLag; 0 outside), and the level it
  // must fall below: an eighth of the running envelope sum.
  std::int32_t LagSum(int lag) const;
  std::int32_t Limit() const { return levelSum_ >> 3; }
  // The lag whose envelope matches best now (the smallest lag sum, the shorter on a tie).
  int BestLag() const;
  const SinkRef& Inner() const { return inner_; }

 private:
  void EndSegment();

  SinkRef inner_;
  std::uint8_t* flag_;
  std::array<std::int32_t, kHistorySegments> history_{};
  std::array<std::int32_t, kMaxLag - kMinLag + 1> lagSums_{};
  std::int32_t levelSum_ = 0;
  std::int32_t segmentLength_;
  std::int32_t index_ = 0;
  std::int32_t remaining_;
  std::int32_t segMax_ = 0;
  std::int32_t segMin_ = 0;
  std::int64_t segments_ = 0;
  std::int64_t detectedAtSegment_ = -1;
};

}  // namespace tav
