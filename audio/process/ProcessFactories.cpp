/*
 * Puts one processing stage around a usable input, or passes the same handle on so that the next
 * factory can still run.
 */
#include "audio/process/ProcessFactories.h"

#include "audio/process/LCompressor.h"
#include "audio/process/LGainFilter.h"
#include "audio/process/LHighPassFilter.h"

namespace tav {
namespace {

// The null test must come first, as IsValid is called through the handle.
bool Usable(const SourceRef& input) { return input && input->IsValid(); }

}  // namespace

void HighPassFactory::Apply(SourceRef& result, const SourceRef& input) const {
  result = Usable(input) ? SourceRef(MakeRef<LHighPassFilter>(input, cutoffHz_)) : input;
}

// The ceiling keeps its default of 127, so slopeFactor_ shapes the whole table above the
// threshold.
void CompressorFactory::Apply(SourceRef& result, const SourceRef& input) const {
  result = Usable(input) ? SourceRef(MakeRef<LCompressor>(input, thresholdDb_, slopeFactor_, blockTime10k_))
                         : input;
}

void GainFactory::Apply(SourceRef& result, const SourceRef& input) const {
  result = Usable(input) ? SourceRef(MakeRef<LGainFilter>(input, gainDb_)) : input;
}

}  // namespace tav
