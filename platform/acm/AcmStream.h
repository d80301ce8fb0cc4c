// A stream converter between 16-bit PCM and one compressed WAV format, over
// libavcodec, with the semantics the WAV reader and writer expect of a compression
// manager stream: open from a WAVEFORMATEX pair (or only ask whether it would open),
// ask buffer sizes, then convert buffer by buffer with start / block-align / end
// flags.
//
// Convert takes whole coded blocks (decoding) or whole codec frames (encoding) when
// kConvertBlockAlign is given and leaves the rest of the source for the next call
// (srcLengthUsed tells how much was taken); kConvertEnd takes everything, codes a
// last partial block and drains the codec. Output that does not fit the destination
// is kept and delivered first by the next call, so nothing is lost when a codec's
// output comes in bursts (MP3); callers keep converting until a call fills less than
// the destination. kConvertStart forgets all state (after a seek).
//
// One thread at a time. The stream owns its codec objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/acm/AcmError.h"
#include "platform/acm/WaveFormat.h"

namespace tav::acm {

enum ConvertFlags : unsigned {
  kConvertStart = 1,
  kConvertBlockAlign = 2,
  kConvertEnd = 4,
};

struct AcmStreamHeader {
  const std::uint8_t* src = nullptr;
  std::size_t srcLength = 0;
  std::size_t srcLengthUsed = 0;  // out
  std::uint8_t* dst = nullptr;
  std::size_t dstLength = 0;
  std::size_t dstLengthUsed = 0;  // out
};

// Coded bytes of the smallest independently decodable unit, and the frames in it.
struct Blocking {
  std::uint32_t bytes = 0;
  std::uint32_t frames = 0;
};

class AcmStream {
 public:
  ~AcmStream();
  AcmStream(const AcmStream&) = delete;
  AcmStream& operator=(const AcmStream&) = delete;

  // One side must be 16-bit PCM with the other side's rate and channels, the other a
  // format with a codec (decoding needs a decoder, encoding an encoder that writes
  // exactly that format: block size, samples per block, bit rate). nullptr and error
  // filled when it cannot be opened.
  static std::unique_ptr<AcmStream> Open(const WaveFormat& from, const WaveFormat& to,
                                         AcmError* error = nullptr);
  // Whether Open would succeed (the codec is opened and closed again).
  static bool Query(const WaveFormat& from, const WaveFormat& to, AcmError* error = nullptr);

  // Source bytes whose conversion fits in dstBytes (at least one unit).
  std::size_t SourceSizeFor(std::size_t dstBytes) const;
  // Destination bytes that hold the conversion of srcBytes.
  std::size_t DestinationSizeFor(std::size_t srcBytes) const;

  // False with error filled only when the codec fails as a whole (no memory); bad
  // coded data is skipped.
  bool Convert(AcmStreamHeader& header, unsigned flags, AcmError* error = nullptr);

  // The coded side's unit when it is fixed (ADPCM, GSM, G.711, G.726); none for MPEG
  // audio, whose frames vary.
  std::optional<Blocking> FixedBlocking() const;

  bool IsEncoder() const;

  class Impl;

 private:
  explicit AcmStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav::acm
