/*
 * Decides for each conversion whether the input needs it, comparing the input's format fields with
 * the wanted ones, and otherwise shares the input's handle.
 */
#include "audio/stream/Factories.h"

#include "audio/stream/LChannelConverter.h"
#include "audio/stream/LLimiter.h"
#include "audio/stream/LResampler.h"
#include "audio/stream/LTimeScaleFilter.h"

namespace tav {

namespace {
bool Usable(const SourceRef& input) { return input && input->IsValid(); }
}  // namespace

void ChannelFactory::Apply(SourceRef& result, const SourceRef& input) const {
  // An unusable input counts as 0 channels, which fails the test below without touching a null
  // handle.
  const unsigned from = Usable(input) ? input->channels : 0;
  const bool convert = from >= 1 && channels != 0 && channels != from &&
                       ((from == 2 && channels == 1) || (from == 1 && channels == 2));
  if (convert)
    result = MakeRef<LChannelConverter>(input, static_cast<std::uint8_t>(channels));
  else
    result = input;
}

void ResampleFactory::Apply(SourceRef& result, const SourceRef& input) const {
  if (Usable(input) && sampleRate >= 1 && input->sampleRate != sampleRate)
    result = MakeRef<LResampler>(input, sampleRate);
  else
    result = input;
}

void LimiterFactory::Apply(SourceRef& result, const SourceRef& input) const {
  // A peak equal to the limit passes: at 524272 a 16-bit source stays bare, while one doubled to
  // 1048544 is wrapped.
  if (Usable(input) && input->peak > peakLimit)
    result = MakeRef<LLimiter>(input, peakLimit);
  else
    result = input;
}

// Speeds are not compared, so a usable input is wrapped even at 1.
void TimeScaleFactory::Apply(SourceRef& result, const SourceRef& input) const {
  if (Usable(input))
    result = MakeRef<LTimeScaleFilter>(input, startSpeed, endSpeed, rampTime);
  else
    result = input;
}

}  // namespace tav
