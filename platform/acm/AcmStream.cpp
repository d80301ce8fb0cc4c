/*
 * Converts between 16-bit PCM and one compressed format in either direction, using libavcodec.
 * Open checks the pair of formats, sets up the codec and, for encoding, compares the result with
 * the header the caller wants to write. Convert then feeds whole frames, blocks or parsed packets
 * to the codec and collects its output in a pending buffer, from which the caller's destination is
 * filled. New input is taken only while that buffer is empty, so a small destination slows the
 * input down and loses nothing. A start flag resets the stream; an end flag drains the codec,
 * which must be flushed or reopened before it takes more data.
 */
#include "platform/acm/AcmStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/acm/AcmCodecs.h"
#include "platform/acm/AvHandles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace tav::acm {

// Keeps the library's code and appends its text to what was being done. av_strerror writes a
// generic message even for a code it does not know, so the text is usable in either case.
AcmError MakeAvError(int code, const std::string& what) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return AcmError{code, what + ": " + text};
}

namespace {

// Callers that do not care about the reason may pass null.
void SetError(AcmError* error, AcmError e) {
  if (error) *error = std::move(e);
}

// Codec chatter about damaged input would go to stderr; every failure comes back to
// us as a return code instead and is reported by the caller.
void QuietLibrary() {
  // The log level belongs to the whole process, so it is set once and not per stream.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// PCM of another width fails this test and so counts as the coded side in Open.
bool IsPcm16(const WaveFormat& f) {
  return f.EffectiveTag() == kTagPcm && f.bitsPerSample == 16;
}

// A float sample already scaled to the 16-bit range. Casting NaN (or a value out of
// range) to an integer is undefined, and a clamp lets NaN through: NaN is silence.
std::int32_t ScaledFloatToPcm16(double scaled) {
  if (std::isnan(scaled)) return 0;
  // Positive full scale is the case that needs the clamp: 1.0 becomes 32768, one more than 16 bits
  // can hold. The cast then cuts the fraction towards zero.
  return static_cast<std::int32_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// Samples from a decoded frame to interleaved 16-bit, `channels` wide (a frame with
// other channels repeats its last channel or drops the extra ones).
void FrameToPcm16(const AVFrame* frame, int channels, std::vector<std::int16_t>& out) {
  const int n = frame->nb_samples;
  // At least 1, so that the last-channel index below cannot become -1.
  const int inCh = std::max(1, frame->ch_layout.nb_channels);
  const auto fmt = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  // Samples are appended, so whatever the caller left in the vector stays in front.
  const std::size_t base = out.size();
  out.resize(base + static_cast<std::size_t>(n) * channels);
  std::int16_t* o = out.data() + base;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < channels; ++c) {
      const int ic = std::min(c, inCh - 1);
      // extended_data and not data, because data has room for 8 planes while a planar frame may
      // have more channels.
      const std::uint8_t* plane = frame->extended_data[planar ? ic : 0];
      // In a planar frame the channel chooses the plane; in a packed one it is part of the index.
      // Frame 3, channel 1 of packed stereo is 3 * 2 + 1 = 7.
      const int idx = planar ? i : i * inCh + ic;
      std::int32_t v = 0;
      switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8:
          // Unsigned 8-bit is centred on 128: 0 becomes -32768 and 255 becomes 32512.
          v = (plane[idx] - 128) << 8;
          break;
        case AV_SAMPLE_FMT_S16:
          v = reinterpret_cast<const std::int16_t*>(plane)[idx];
          break;
        case AV_SAMPLE_FMT_S32:
          v = reinterpret_cast<const std::int32_t*>(plane)[idx] >> 16;
          break;
        case AV_SAMPLE_FMT_FLT: {
          v = ScaledFloatToPcm16(reinterpret_cast<const float*>(plane)[idx] * 32768.0);
          break;
        }
        case AV_SAMPLE_FMT_DBL: {
          v = ScaledFloatToPcm16(reinterpret_cast<const double*>(plane)[idx] * 32768.0);
          break;
        }
        // A sample format not listed above gives silence, since v stays 0.
        default:
          break;
      }
      o[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int16_t>(v);
    }
  }
}

// Interleaved 16-bit to the encoder's sample format.
void Pcm16ToFrame(const std::int16_t* in, int n, int channels, AVFrame* frame) {
  // The frame must already have its format, channel layout and buffers; EncodeFrames sets them up
  // before the call.
  const auto fmt = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < channels; ++c) {
      const std::int16_t v = in[static_cast<std::size_t>(i) * channels + c];
      std::uint8_t* plane = frame->extended_data[planar ? c : 0];
      const int idx = planar ? i : i * channels + c;
      switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_S16:
          reinterpret_cast<std::int16_t*>(plane)[idx] = v;
          break;
        case AV_SAMPLE_FMT_S32:
          // Multiplied and not shifted, as shifting a negative value left is undefined before
          // C++20.
          reinterpret_cast<std::int32_t*>(plane)[idx] = static_cast<std::int32_t>(v) * 65536;
          break;
        case AV_SAMPLE_FMT_FLT:
          reinterpret_cast<float*>(plane)[idx] = static_cast<float>(v) / 32768.0f;
          break;
        case AV_SAMPLE_FMT_DBL:
          reinterpret_cast<double*>(plane)[idx] = static_cast<double>(v) / 32768.0;
          break;
        case AV_SAMPLE_FMT_U8:
          plane[idx] = static_cast<std::uint8_t>((v >> 8) + 128);
          break;
        default:
          break;
      }
    }
  }
}

// The order of our own list decides, not the codec's: an encoder offering FLTP and S16P gets S16P,
// which takes the samples without conversion. A codec that lists no formats is given S16; one with
// no match returns NONE, and opening fails.
AVSampleFormat PickEncoderFormat(const AVCodec* codec) {
  const AVSampleFormat preferred[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32,
                                      AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLTP};
  if (!codec->sample_fmts) return AV_SAMPLE_FMT_S16;
  for (AVSampleFormat want : preferred) {
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
      if (*f == want) return want;
    }
  }
  return AV_SAMPLE_FMT_NONE;
}

// Frames in one coded block of the block formats; 0 when the header makes no sense.
std::uint32_t FramesPerBlock(const WaveFormat& f) {
  // The channel count divides below, so it must not be 0; Open checks it before the call.
  const int ch = f.channels;
  const int align = f.blockAlign;
  switch (f.formatTag) {
    case kTagImaAdpcm: {
      const int bits = f.bitsPerSample >= 2 && f.bitsPerSample <= 5 ? f.bitsPerSample : 4;
      // The 4 header bytes per channel hold the first sample. 256 bytes mono with 4-bit codes give
      // 252 * 8 / 4 + 1 = 505 frames; with 3-bit codes it is 673.
      const int body = align - 4 * ch;
      return body > 0 ? static_cast<std::uint32_t>(body * 8 / (bits * ch) + 1) : 0;
    }
    case kTagMsAdpcm: {
      const int body = align - 7 * ch;
      // A block with nothing after its header is still valid here, as the 7 bytes per channel
      // already contain two samples. 256 bytes mono give 249 * 2 + 2 = 500.
      return body >= 0 ? static_cast<std::uint32_t>(body * 2 / ch + 2) : 0;
    }
    case kTagGsm610:
      // Several 65-byte units may share a block: 130 bytes give 640 frames.
      return align >= 65 ? static_cast<std::uint32_t>(align / 65 * 320) : 0;
    default:
      return 0;
  }
}

}  // namespace

// The state of one conversion, used for both directions. Open fills encoder, coded, channels and
// info before OpenCodec, which derives the rest from them and can run again on the same object.
// The codec handles are owned; info and codec point to table entries and are not freed here.
class AcmStream::Impl {
 public:
  bool encoder = false;
  WaveFormat coded;  // the compressed side
  int channels = 1;
  const CodecInfo* info = nullptr;
  const AVCodec* codec = nullptr;
  CodecContextPtr ctx;
  ParserPtr parser;
  PacketPtr packet;
  FramePtr frame;
  std::optional<Blocking> blocking;
  // Counted per channel, like the other frame counts here.
  int frameSize = 0;      // encoder: samples per codec frame
  bool shortLast = false; // encoder accepts a short last frame
  bool drained = false;   // the codec was flushed (kConvertEnd)
  // Position of the next encoder frame, counted in samples per channel.
  std::int64_t pts = 0;
  std::vector<std::uint8_t> pending;  // output that did not fit the last destination
  std::vector<std::int16_t> pcm;      // scratch for decoded frames
  std::vector<std::int16_t> padded;   // scratch for a padded last encoder frame
  std::vector<std::uint8_t> parseBuffer;  // padded copy of parser input

  bool OpenCodec(AcmError* error);
  bool DecodePacket(const std::uint8_t* data, std::size_t size, AcmError* error);
  bool ReceiveDecoded(AcmError* error);
  bool EncodeFrames(const std::int16_t* samples, int frames, AcmError* error);
  bool ReceivePackets(AcmError* error);
  void Reset();
  std::size_t MaxPacketBytes() const;
};

// Creates the context, packet and frame, replacing earlier ones, so Reset can use it to get a
// fresh encoder. An encoder is found by its name in the codec table, a decoder by its codec id.
bool AcmStream::Impl::OpenCodec(AcmError* error) {
  if (encoder) {
    codec = avcodec_find_encoder_by_name(info->encoder);
  } else {
    codec = avcodec_find_decoder(info->decoder);
  }
  if (!codec) {
    SetError(error, AcmError{AVERROR_ENCODER_NOT_FOUND,
                             std::string("no codec for ") + info->name});
    return false;
  }
  ctx.reset(avcodec_alloc_context3(codec));
  packet.reset(av_packet_alloc());
  frame.reset(av_frame_alloc());
  if (!ctx || !packet || !frame) {
    SetError(error, MakeAvError(AVERROR(ENOMEM), "allocating codec"));
    return false;
  }
  // No worker threads: with frame threading a decoder would hold back extra frames.
  ctx->thread_count = 1;
  ctx->sample_rate = static_cast<int>(coded.samplesPerSec);
  av_channel_layout_default(&ctx->ch_layout, channels);
  AVDictionary* options = nullptr;
  if (encoder) {
    // Only an encoder is told its sample format. A decoder chooses its own, which is why
    // FrameToPcm16 handles several.
    ctx->sample_fmt = PickEncoderFormat(codec);
    if (ctx->sample_fmt == AV_SAMPLE_FMT_NONE) {
      SetError(error, AcmError{0, std::string("no usable sample format for ") + info->name});
      return false;
    }
    switch (coded.formatTag) {
      case kTagImaAdpcm:
      case kTagMsAdpcm:
        // The ADPCM encoders take their block size through this option and report the result in
        // block_align, which Open compares afterwards.
        av_dict_set_int(&options, "block_size", coded.blockAlign, 0);
        break;
      case kTagG726:
        // The encoder derives its code width from the bit rate: 4 bits at 8000 Hz are 32000 bits
        // per second.
        ctx->bit_rate = static_cast<std::int64_t>(coded.bitsPerSample) * coded.samplesPerSec;
        break;
      case kTagMp3:
        ctx->bit_rate = static_cast<std::int64_t>(coded.avgBytesPerSec) * 8;
        break;
      default:
        break;
    }
  } else {
    ctx->block_align = coded.blockAlign;
    ctx->bits_per_coded_sample = coded.bitsPerSample;
    ctx->bit_rate = static_cast<std::int64_t>(coded.avgBytesPerSec) * 8;
    ctx->codec_tag = coded.formatTag;
    if (!coded.extra.empty()) {
      // Allocated with the library's allocator because the context frees it. The zeroed padding is
      // there because decoders may read past the end.
      ctx->extradata = static_cast<std::uint8_t*>(
          av_mallocz(coded.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!ctx->extradata) {
        SetError(error, MakeAvError(AVERROR(ENOMEM), "allocating codec"));
        return false;
      }
      std::memcpy(ctx->extradata, coded.extra.data(), coded.extra.size());
      ctx->extradata_size = static_cast<int>(coded.extra.size());
    }
  }
  const int rc = avcodec_open2(ctx.get(), codec, &options);
  // Entries the codec did not take stay in the dictionary, so it is freed whether or not opening
  // worked. The earlier returns leave it empty.
  av_dict_free(&options);
  if (rc < 0) {
    SetError(error, MakeAvError(rc, std::string("opening ") + codec->name));
    return false;
  }
  // Stream formats have no block size to cut by, so a parser has to find the packet borders.
  if (!encoder && info->packing == Packing::Stream) {
    parser.reset(av_parser_init(codec->id));
    if (!parser) {
      SetError(error, AcmError{0, std::string("no parser for ") + codec->name});
      return false;
    }
  }
  if (encoder) {
    // An encoder without a fixed frame size accepts any count; 1024 is then simply the portion
    // Convert hands over at a time.
    const bool variable = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
    frameSize = ctx->frame_size > 0 && !variable ? ctx->frame_size : 1024;
    shortLast = variable || (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
  }
  return true;
}

void AcmStream::Impl::Reset() {
  pending.clear();
  pts = 0;
  if (parser) {
    // A parser has no flush call and may hold part of a packet, so a new one replaces it.
    parser.reset(av_parser_init(codec->id));
  }
  if (encoder) {
    // Encoders cannot be reused after a drain in general: open a fresh one.
    if (drained) {
      AcmError ignored;
      OpenCodec(&ignored);
    }
  } else if (ctx) {
    // Drops the decoder's history and also ends the drained state, so it accepts packets again.
    avcodec_flush_buffers(ctx.get());
  }
  drained = false;
}

// An estimate for sizing buffers, not a limit: output beyond it waits in pending. For 1152 stereo
// frames it is 1152 * 2 * 2 + 4096 = 8704 bytes.
std::size_t AcmStream::Impl::MaxPacketBytes() const {
  if (info->packing == Packing::Block) return std::max<std::size_t>(coded.blockAlign, 1);
  return static_cast<std::size_t>(frameSize) * channels * 2 + 4096;
}

bool AcmStream::Impl::ReceiveDecoded(AcmError* error) {
  for (;;) {
    const int rc = avcodec_receive_frame(ctx.get(), frame.get());
    // EAGAIN means the decoder wants more input, EOF that a drain is complete. Both are the normal
    // end of this loop.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc == AVERROR(ENOMEM)) {
      SetError(error, MakeAvError(rc, "decoding"));
      return false;
    }
    if (rc < 0) return true;  // damaged data: nothing from this packet
    pcm.clear();
    FrameToPcm16(frame.get(), channels, pcm);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
    pending.insert(pending.end(), bytes, bytes + pcm.size() * 2);
    av_frame_unref(frame.get());
  }
}

bool AcmStream::Impl::DecodePacket(const std::uint8_t* data, std::size_t size, AcmError* error) {
  // After a drain the decoder refuses packets until it is flushed.
  if (drained) {
    avcodec_flush_buffers(ctx.get());
    drained = false;
  }
  av_packet_unref(packet.get());
  // The packet gets its own copy, with the padding decoders need behind the data; the caller's
  // buffer promises none.
  int rc = av_new_packet(packet.get(), static_cast<int>(size));
  if (rc < 0) {
    SetError(error, MakeAvError(rc, "decoding"));
    return false;
  }
  std::memcpy(packet->data, data, size);
  rc = avcodec_send_packet(ctx.get(), packet.get());
  if (rc == AVERROR(EAGAIN)) {
    // The decoder holds frames we have not taken yet; take them and try once more.
    if (!ReceiveDecoded(error)) return false;
    rc = avcodec_send_packet(ctx.get(), packet.get());
  }
  if (rc == AVERROR(ENOMEM)) {
    SetError(error, MakeAvError(rc, "decoding"));
    return false;
  }
  // Other errors are damaged data: the packet is skipped.
  return ReceiveDecoded(error);
}

// Appends finished packets to pending until the encoder wants more input or is drained. Unlike in
// decoding, every other error is reported, as a lost packet would leave a gap in the written file.
bool AcmStream::Impl::ReceivePackets(AcmError* error) {
  for (;;) {
    const int rc = avcodec_receive_packet(ctx.get(), packet.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      SetError(error, MakeAvError(rc, "encoding"));
      return false;
    }
    pending.insert(pending.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet.get());
  }
}

// Takes between 1 and frameSize frames. With a frame size of 1152, a last portion of 100 frames is
// followed by 1052 silent ones unless the encoder accepts short frames.
bool AcmStream::Impl::EncodeFrames(const std::int16_t* samples, int frames, AcmError* error) {
  if (frames < frameSize && !shortLast) {
    // Codecs with fixed frames get a last frame padded with silence.
    padded.assign(static_cast<std::size_t>(frameSize) * channels, 0);
    std::copy(samples, samples + static_cast<std::size_t>(frames) * channels, padded.begin());
    samples = padded.data();
    frames = frameSize;
  }
  // A new buffer is made per frame, since the encoder may still hold a reference to the previous
  // one.
  av_frame_unref(frame.get());
  frame->nb_samples = frames;
  frame->format = ctx->sample_fmt;
  frame->sample_rate = ctx->sample_rate;
  int rc = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  // The buffer size follows from sample count, format and layout, so these must be set first.
  if (rc >= 0) rc = av_frame_get_buffer(frame.get(), 0);
  if (rc < 0) {
    SetError(error, MakeAvError(rc, "encoding"));
    return false;
  }
  Pcm16ToFrame(samples, frames, channels, frame.get());
  frame->pts = pts;
  pts += frames;
  rc = avcodec_send_frame(ctx.get(), frame.get());
  // The encoder's output is full. Taking its packets makes room, and the same frame is sent again
  // because it was not accepted.
  if (rc == AVERROR(EAGAIN)) {
    if (!ReceivePackets(error)) return false;
    rc = avcodec_send_frame(ctx.get(), frame.get());
  }
  if (rc < 0) {
    SetError(error, MakeAvError(rc, "encoding"));
    return false;
  }
  return ReceivePackets(error);
}

AcmStream::AcmStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
AcmStream::~AcmStream() = default;

bool AcmStream::IsEncoder() const { return impl_->encoder; }

// Empty for formats split by a parser and for block formats whose frame count FramesPerBlock does
// not know.
std::optional<Blocking> AcmStream::FixedBlocking() const { return impl_->blocking; }

// Cheap header checks come first, then the codec is opened, then an encoder's real parameters are
// compared. On failure null is returned and the partly built Impl frees what it holds.
std::unique_ptr<AcmStream> AcmStream::Open(const WaveFormat& from, const WaveFormat& to,
                                           AcmError* error) {
  QuietLibrary();
  auto impl = std::make_unique<Impl>();
  const bool fromPcm = IsPcm16(from);
  const bool toPcm = IsPcm16(to);
  // Equal answers mean PCM on both sides or on neither; one codec cannot do either.
  if (fromPcm == toPcm) {
    SetError(error, AcmError{0, "one side of a conversion must be 16-bit PCM, the other coded"});
    return nullptr;
  }
  impl->encoder = fromPcm;
  impl->coded = fromPcm ? to : from;
  const WaveFormat& pcm = fromPcm ? from : to;
  // Refers to the copy kept in the stream, not to the caller's argument.
  const WaveFormat& coded = impl->coded;
  if (coded.channels < 1 || coded.channels > 255 || coded.samplesPerSec < 1 ||
      coded.samplesPerSec > 192000) {
    SetError(error, AcmError{0, "channels or sample rate out of range"});
    return nullptr;
  }
  // There is no resampling or channel mixing between the two sides.
  if (pcm.channels != coded.channels || pcm.samplesPerSec != coded.samplesPerSec) {
    SetError(error, AcmError{0, "PCM side must have the coded side's rate and channels"});
    return nullptr;
  }
  impl->channels = coded.channels;
  impl->info = FindCodec(coded.formatTag, coded.bitsPerSample);
  if (!impl->info || (impl->encoder && !impl->info->encoder)) {
    SetError(error, AcmError{AVERROR_DECODER_NOT_FOUND,
                             "no codec for format tag " + std::to_string(coded.formatTag)});
    return nullptr;
  }
  switch (impl->info->packing) {
    case Packing::Block: {
      const std::uint32_t frames = FramesPerBlock(coded);
      // A frame count of 0 is an error for the three tags FramesPerBlock can compute. Other block
      // formats go on without a fixed blocking.
      if (coded.blockAlign == 0 || (frames == 0 && (coded.formatTag == kTagImaAdpcm ||
                                                    coded.formatTag == kTagMsAdpcm ||
                                                    coded.formatTag == kTagGsm610))) {
        SetError(error, AcmError{0, "block align does not fit the format"});
        return nullptr;
      }
      if (frames) impl->blocking = Blocking{coded.blockAlign, frames};
      break;
    }
    case Packing::Sample: {
      // A group of bytes that holds whole samples of every channel.
      std::uint32_t bits = coded.bitsPerSample;
      if (coded.formatTag == kTagG722) bits = 4;  // two samples per byte at 16 kHz
      if (bits == 0 || bits > 64) {
        SetError(error, AcmError{0, "bits per sample out of range"});
        return nullptr;
      }
      std::uint32_t groupBits = bits * coded.channels;
      std::uint32_t frames = 1;
      // Adds frames until the bits fill whole bytes, which takes at most 8 frames. 3-bit mono ends
      // at 24 bits: 3 bytes for 8 frames. 5-bit stereo ends at 40 bits: 5 bytes for 4 frames.
      while (groupBits % 8) {
        groupBits += bits * coded.channels;
        ++frames;
      }
      impl->blocking = Blocking{groupBits / 8, frames};
      break;
    }
    case Packing::Stream:
      break;
  }
  if (!impl->OpenCodec(error)) return nullptr;
  if (impl->encoder) {
    // The encoder must write exactly the format the file header will claim.
    const AVCodecContext* c = impl->ctx.get();
    bool ok = true;
    switch (coded.formatTag) {
      case kTagImaAdpcm:
        // The first extra word is the samples per block, 505 for 256 bytes mono, and must equal
        // the encoder's frame size. A header without that word is accepted.
        ok = c->block_align == coded.blockAlign && coded.bitsPerSample == 4 &&
             (coded.extra.size() < 2 || coded.ExtraWord(0) == c->frame_size);
        break;
      case kTagMsAdpcm:
        // The extra bytes hold the coefficient table that players decode with, so they must match
        // the encoder's own exactly, unless the header has none.
        ok = c->block_align == coded.blockAlign && coded.bitsPerSample == 4 &&
             (coded.extra.empty() ||
              (coded.extra.size() == static_cast<std::size_t>(c->extradata_size) &&
               std::equal(coded.extra.begin(), coded.extra.end(), c->extradata)));
        break;
      case kTagGsm610:
        ok = coded.blockAlign == 65 && (coded.extra.size() < 2 || coded.ExtraWord(0) == 320);
        break;
      case kTagMuLaw:
      case kTagALaw:
        ok = coded.bitsPerSample == 8 && coded.blockAlign == coded.channels;
        break;
      case kTagG726:
        // The encoder worked this width out from the bit rate set in OpenCodec.
        ok = coded.bitsPerSample == c->bits_per_coded_sample;
        break;
      default:
        break;
    }
    if (!ok) {
      SetError(error, AcmError{0, std::string("the encoder cannot write this ") +
                                      impl->info->name + " format"});
      return nullptr;
    }
  }
  return std::unique_ptr<AcmStream>(new AcmStream(std::move(impl)));
}

bool AcmStream::Query(const WaveFormat& from, const WaveFormat& to, AcmError* error) {
  // The stream is closed again at once. A true result therefore means the codec was really opened
  // with these formats.
  return Open(from, to, error) != nullptr;
}

std::size_t AcmStream::SourceSizeFor(std::size_t dstBytes) const {
  const Impl& s = *impl_;
  const std::size_t frameBytes = static_cast<std::size_t>(s.channels) * 2;
  if (s.encoder) {
    // At least one packet, so a tiny destination still gets a usable size. For 256-byte mono IMA
    // blocks, 1024 bytes are 4 packets, or 4 * 505 * 2 = 4040 bytes of PCM.
    const std::size_t packets = std::max<std::size_t>(1, dstBytes / s.MaxPacketBytes());
    return packets * static_cast<std::size_t>(s.frameSize) * frameBytes;
  }
  const std::size_t frames = dstBytes / frameBytes;
  if (s.blocking) {
    // The reverse, rounded down: 4096 bytes of mono PCM are 2048 frames, which cover 4 blocks of
    // 505, so 1024 coded bytes.
    const std::size_t units = std::max<std::size_t>(1, frames / s.blocking->frames);
    return units * s.blocking->bytes;
  }
  // Variable frames: go by the stated bit rate, within sane bounds (the field may lie).
  std::size_t bytes = s.coded.avgBytesPerSec
                          ? static_cast<std::size_t>(static_cast<std::uint64_t>(frames) *
                                                     s.coded.avgBytesPerSec / s.coded.samplesPerSec)
                          : frames * frameBytes;
  // At 16000 bytes per second and 44100 Hz, 44100 frames need 16000 bytes, which lies inside the
  // bounds and is kept.
  return std::clamp<std::size_t>(bytes, 1024, 1 << 20);
}

std::size_t AcmStream::DestinationSizeFor(std::size_t srcBytes) const {
  const Impl& s = *impl_;
  const std::size_t frameBytes = static_cast<std::size_t>(s.channels) * 2;
  if (s.encoder) {
    // The division drops a partial frame, and an encoder may release delayed packets at the end;
    // the two extra packets leave room for that.
    const std::size_t packets = srcBytes / frameBytes / s.frameSize + 2;
    return packets * s.MaxPacketBytes();
  }
  if (s.blocking) {
    // Rounded up, as a started block may decode to a full one: 300 bytes in blocks of 256 count as
    // 2.
    const std::size_t units = (srcBytes + s.blocking->bytes - 1) / s.blocking->bytes;
    return std::max<std::size_t>(units, 1) * s.blocking->frames * frameBytes;
  }
  // No exact answer exists without a fixed block, so this is a generous guess with room for at
  // least two frames of 1152 samples. Anything beyond it stays in pending.
  return std::max<std::size_t>(srcBytes * 64, 1152 * 2 * frameBytes);
}

// One step of the conversion. It may use less input than offered; the caller passes the rest
// again, and repeats the call with the end flag until no more output comes. Leftover output is
// delivered before new input is touched, which keeps the byte order.
bool AcmStream::Convert(AcmStreamHeader& h, unsigned flags, AcmError* error) {
  Impl& s = *impl_;
  // Must come before the first drain, or output of the previous run would open the new one.
  if (flags & kConvertStart) s.Reset();
  h.srcLengthUsed = 0;
  h.dstLengthUsed = 0;
  const bool end = (flags & kConvertEnd) != 0;
  // Without kConvertEnd only whole units are taken, so kConvertBlockAlign is implied.
  auto drainPending = [&] {
    const std::size_t n = std::min(s.pending.size(), h.dstLength - h.dstLengthUsed);
    if (n) {
      std::memcpy(h.dst + h.dstLengthUsed, s.pending.data(), n);
      s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(n));
      h.dstLengthUsed += n;
    }
  };
  drainPending();
  const std::size_t frameBytes = static_cast<std::size_t>(s.channels) * 2;

  if (s.encoder) {
    const std::size_t frames = h.srcLength / frameBytes;
    std::size_t done = 0;
    const auto* samples = reinterpret_cast<const std::int16_t*>(h.src);
    // Stops as soon as output is left over, so pending grows by no more than one call's worth of
    // packets.
    while (done < frames && s.pending.empty()) {
      const std::size_t left = frames - done;
      // Too few samples for a frame stay with the caller: of 3000 frames with a frame size of
      // 1152, 2304 are used and 696 are offered again.
      if (left < static_cast<std::size_t>(s.frameSize) && !end) break;
      const int n = static_cast<int>(std::min<std::size_t>(left, s.frameSize));
      // A drained encoder takes no more samples, so it is reopened. Reset clears pending, which is
      // empty at this point.
      if (s.drained) s.Reset();
      if (!s.EncodeFrames(samples + done * s.channels, n, error)) return false;
      done += n;
      drainPending();
    }
    h.srcLengthUsed = done * frameBytes;
    // If the destination filled up first, done is smaller than frames and the drain waits for a
    // later call.
    if (end && done == frames) {
      // Bytes of a partial frame at the very end are dropped, as the codec cannot take them.
      h.srcLengthUsed = h.srcLength;
      // The flag keeps repeated end calls, made to fetch remaining output, from draining twice.
      if (!s.drained) {
        avcodec_send_frame(s.ctx.get(), nullptr);
        if (!s.ReceivePackets(error)) return false;
        s.drained = true;
      }
    }
    drainPending();
    return true;
  }

  // Decoding.
  std::size_t used = 0;
  const std::size_t total = h.srcLength;
  if (s.parser) {
    while (used < total && s.pending.empty()) {
      std::uint8_t* out = nullptr;
      int outSize = 0;
      // The parser reads a little past its input: give it a zero-padded copy.
      const std::size_t chunk = std::min<std::size_t>(total - used, 1 << 16);
      s.parseBuffer.assign(chunk + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      std::memcpy(s.parseBuffer.data(), h.src + used, chunk);
      const int n = av_parser_parse2(s.parser.get(), s.ctx.get(), &out, &outSize, s.parseBuffer.data(),
                                     static_cast<int>(chunk), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (n < 0) break;
      // Counts bytes the parser has stored as well, even when no packet is complete yet; the
      // caller must not send them again.
      used += static_cast<std::size_t>(n);
      // Decoded before the next round, because out may point into parseBuffer, which is then
      // overwritten.
      if (outSize > 0 && !s.DecodePacket(out, static_cast<std::size_t>(outSize), error)) return false;
      // Neither input used nor a packet found: another round would do the same, so the loop would
      // not end.
      if (n == 0 && outSize == 0) break;
      drainPending();
    }
  } else {
    const std::size_t unit = s.blocking ? s.blocking->bytes : std::max<std::size_t>(s.coded.blockAlign, 1);
    // Block decoders expect one block per packet. Sample formats are sent in larger portions of
    // whole groups: with 3-byte groups, 4096 / 3 * 3 = 4095 bytes.
    const std::size_t perPacket =
        s.info->packing == Packing::Block ? unit : unit * std::max<std::size_t>(1, 4096 / unit);
    while (used < total && s.pending.empty()) {
      const std::size_t left = total - used;
      std::size_t take = std::min(left, perPacket);
      if (take >= unit) {
        // Cuts to whole units, so 1000 bytes in groups of 3 become 999. At the end of the data a
        // remainder smaller than one unit is passed on as it is.
        take -= take % unit;
      } else if (!end) {
        break;  // a partial unit waits for the rest of its bytes
      }
      if (!s.DecodePacket(h.src + used, take, error)) return false;
      used += take;
      drainPending();
    }
  }
  h.srcLengthUsed = used;
  // The drain waits until earlier output has been delivered, so the caller may need another call
  // with the end flag.
  if (end && used == total && s.pending.empty() && !s.drained) {
    if (s.parser) {
      std::uint8_t* out = nullptr;
      int outSize = 0;
      // A parser often recognises the end of a packet by the start of the next. Empty input tells
      // it that none follows, and it hands over the last one.
      av_parser_parse2(s.parser.get(), s.ctx.get(), &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                       AV_NOPTS_VALUE, 0);
      if (outSize > 0 && !s.DecodePacket(out, static_cast<std::size_t>(outSize), error)) return false;
    }
    // A null packet puts the decoder into draining, and it gives out the frames it was still
    // holding. DecodePacket flushes it if data follows later.
    avcodec_send_packet(s.ctx.get(), nullptr);
    if (!s.ReceiveDecoded(error)) return false;
    s.drained = true;
  }
  drainPending();
  return true;
}

}  // namespace tav::acm
