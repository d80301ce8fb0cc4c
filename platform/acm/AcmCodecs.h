// The table of compressed WAV formats the converter knows: format tag, the name shown
// to the owner, the libavcodec decoder and, where one exists, the encoder. Private to
// platform/acm.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tav::acm {

enum class Packing {
  Block,   // fixed blocks of nBlockAlign bytes, one block per packet (ADPCM, GSM)
  Sample,  // a fixed number of bits per sample; any whole group of bytes decodes
  Stream,  // self-framed bitstream that needs a parser (MPEG audio)
};

struct CodecInfo {
  std::uint16_t tag;
  const char* name;
  AVCodecID decoder;
  const char* encoder;  // nullptr: decode only
  Packing packing;
};

// nullptr when the tag is not in the table. bitsPerSample picks the decoder for tags
// whose coding depends on it (IEEE float 32 or 64).
const CodecInfo* FindCodec(std::uint16_t tag, std::uint16_t bitsPerSample);

}  // namespace tav::acm
