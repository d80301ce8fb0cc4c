// RAII owners of the libavcodec objects the converter uses. Private to platform/acm.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tav::acm {

struct CodecContextDeleter {
  // unique_ptr calls its deleter only for a non-null pointer. avcodec_free_context takes an
  // address so that it can null the variable; here that is just the parameter p, not the owner's
  // copy.
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct ParserDeleter {
  // av_parser_close takes the pointer itself, not its address.
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;

}  // namespace tav::acm
