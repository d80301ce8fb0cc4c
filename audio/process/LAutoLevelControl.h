// Automatic level control: a two-pass loudness normaliser that the background worker
// runs over every new caller message. The first pass stores the audio in a temporary
// file and measures each 20 ms block through a speech weighting (high-pass at lowCut,
// +6 dB above highCorner); the message's reference level comes from the histogram of
// those levels. The second pass reads the stored audio back through LAlcGainSource
// and writes it to the sink, so the source is decoded only once.
//
// Create, then Step until it returns false, then destroy; the temporary files exist
// only during the object's life and are removed in every path. Used by one thread (the
// background worker); touches only its own files and streams.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "audio/process/AlcLevels.h"
#include "audio/stream/AudioStream.h"

namespace tav {

class LAutoLevelControl {
 public:
  enum class State { Finished = 0, Analysing = 1, Writing = 2 };

  // The values the message worker uses.
  static constexpr int kCurveCeiling = 2;        // dB
  static constexpr double kCurveSlope = -0.5;    // dB of gain per dB of level
  static constexpr int kCurveThreshold = -6;     // dB
  static constexpr int kRiseLimit = -6;          // the tracked level rises only below 6 dB
  static constexpr int kFallLimit = 2;           // and falls only above -2 dB
  static constexpr int kHighCornerHz = 2200;
  static constexpr int kLowCutHz = 300;
  static constexpr int kTrim = 0;                // quiet ends are kept

  LAutoLevelControl() = default;
  ~LAutoLevelControl();
  LAutoLevelControl(const LAutoLevelControl&) = delete;
  LAutoLevelControl& operator=(const LAutoLevelControl&) = delete;

  // False (state Finished) when either end is missing or invalid or the temporary
  // files cannot be created; the first Step then returns false as well.
  bool Create(SourceRef source, SinkRef sink, int curveCeiling, double curveSlope, int curveThreshold,
              int riseLimit, int fallLimit, int highCorner, int lowCut, int trim);
  // Create with the message worker's values.
  bool CreateForMessage(SourceRef source, SinkRef sink);
  // One block of work; true while there is more to do.
  bool Step();

  State GetState() const { return state_; }
  // Valid once the analysis is done.
  const std::vector<int>& References() const { return references_; }
  std::int32_t BlockFrames() const { return blockFrames_; }
  std::int64_t BlockCount() const { return blockCount_; }

 private:
  struct TempFile {
    std::string path;
    std::FILE* file = nullptr;
    std::vector<char> buffer;  // the file's stdio buffer, while it is open
    bool Open();
    void Remove();
  };

  bool Analyse();
  bool StartWriting();
  bool Write();
  void Fail();

  State state_ = State::Finished;
  SourceRef source_;
  SinkRef sink_;
  TempFile raw_, levels_;
  std::int32_t blockFrames_ = 0;
  std::int64_t blockCount_ = 0;
  std::int32_t k300_ = 0, k2200_ = 0;  // weighting coefficients (x 256)
  std::vector<std::int64_t> lowState_, highState_;
  std::vector<LevelHistogram> histograms_;
  std::vector<int> references_;
  std::vector<std::int32_t> block_;
  std::vector<std::int8_t> blockLevels_;
  int curveCeiling_ = 0, curveThreshold_ = 0, riseLimit_ = 0, fallLimit_ = 0, trim_ = 0;
  double curveSlope_ = 0;
};

}  // namespace tav
