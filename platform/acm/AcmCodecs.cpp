/*
 * Maps a WAV format tag to its codec entry. FindCodec settles IEEE float by sample width and
 * searches the table by tag for the rest. The pointers it returns refer to constants that live as
 * long as the program, so callers may keep them and must not free them.
 */
#include "platform/acm/AcmCodecs.h"

#include "platform/acm/WaveFormat.h"

namespace tav::acm {

namespace {

// Encoders are only listed where libavcodec writes what Windows-made files contain.
constexpr CodecInfo kCodecs[] = {
    {kTagMsAdpcm, "Microsoft ADPCM", AV_CODEC_ID_ADPCM_MS, "adpcm_ms", Packing::Block},
    {kTagImaAdpcm, "IMA ADPCM", AV_CODEC_ID_ADPCM_IMA_WAV, "adpcm_ima_wav", Packing::Block},
    {kTagGsm610, "GSM 6.10", AV_CODEC_ID_GSM_MS, "libgsm_ms", Packing::Block},
    {kTagMuLaw, "CCITT u-Law", AV_CODEC_ID_PCM_MULAW, "pcm_mulaw", Packing::Sample},
    {kTagALaw, "CCITT A-Law", AV_CODEC_ID_PCM_ALAW, "pcm_alaw", Packing::Sample},
    {kTagG726, "G.726 ADPCM", AV_CODEC_ID_ADPCM_G726, "g726", Packing::Sample},
    {kTagG722, "G.722 ADPCM", AV_CODEC_ID_ADPCM_G722, "g722", Packing::Sample},
    {kTagMp3, "MPEG Layer-3", AV_CODEC_ID_MP3, "libmp3lame", Packing::Stream},
    {kTagMpeg, "MPEG Audio", AV_CODEC_ID_MP2, nullptr, Packing::Stream},
    {0x0022, "DSP Group TrueSpeech", AV_CODEC_ID_TRUESPEECH, nullptr, Packing::Block},
    {0x0042, "G.723.1", AV_CODEC_ID_G723_1, nullptr, Packing::Block},
    {0x0020, "Yamaha ADPCM", AV_CODEC_ID_ADPCM_YAMAHA, nullptr, Packing::Sample},
};

// Kept out of the table because both float entries share one tag, and a search by tag alone would
// always stop at the first.
constexpr CodecInfo kFloat32 = {kTagIeeeFloat, "IEEE Float", AV_CODEC_ID_PCM_F32LE, nullptr,
                                Packing::Sample};
constexpr CodecInfo kFloat64 = {kTagIeeeFloat, "IEEE Float", AV_CODEC_ID_PCM_F64LE, nullptr,
                                Packing::Sample};

}  // namespace

const CodecInfo* FindCodec(std::uint16_t tag, std::uint16_t bitsPerSample) {
  if (tag == kTagIeeeFloat) {
    if (bitsPerSample == 32) return &kFloat32;
    if (bitsPerSample == 64) return &kFloat64;
    // Other widths, such as 16, have no float decoder here and count as unknown.
    return nullptr;
  }
  // The first match wins and bitsPerSample is ignored, so a tag may appear just once in the table;
  // a second entry would never be reached.
  for (const CodecInfo& c : kCodecs) {
    if (c.tag == tag) return &c;
  }
  return nullptr;
}

}  // namespace tav::acm
