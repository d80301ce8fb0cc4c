// The codec module's entry points: the converter behind plain C functions, which the
// loader (AcmLoader.cpp) finds with dlsym. Built only into the module, where the
// converter's class is compiled under another name, so the program's own forwarding
// class and this one never meet.
#include "platform/acm/AcmLoader.h"
#include "platform/acm/AcmStream.h"

namespace {

using tav::acm::AcmStream;  // the module's converter (renamed at build time)

void* Open(const tav::acm::WaveFormat* from, const tav::acm::WaveFormat* to, tav::acm::AcmError* error) {
  return AcmStream::Open(*from, *to, error).release();
}
bool Query(const tav::acm::WaveFormat* from, const tav::acm::WaveFormat* to, tav::acm::AcmError* error) {
  return AcmStream::Query(*from, *to, error);
}
void Close(void* s) { delete static_cast<AcmStream*>(s); }
std::size_t SourceSizeFor(const void* s, std::size_t dst) { return static_cast<const AcmStream*>(s)->SourceSizeFor(dst); }
std::size_t DestinationSizeFor(const void* s, std::size_t src) {
  return static_cast<const AcmStream*>(s)->DestinationSizeFor(src);
}
bool Convert(void* s, tav::acm::AcmStreamHeader* h, unsigned flags, tav::acm::AcmError* error) {
  return static_cast<AcmStream*>(s)->Convert(*h, flags, error);
}
bool FixedBlocking(const void* s, tav::acm::Blocking* out) {
  const auto b = static_cast<const AcmStream*>(s)->FixedBlocking();
  if (b) *out = *b;
  return b.has_value();
}
bool IsEncoder(const void* s) { return static_cast<const AcmStream*>(s)->IsEncoder(); }

constexpr tav::acm::CodecModuleApi kApi = {tav::acm::kCodecModuleVersion, Open, Query, Close, SourceSizeFor,
                                           DestinationSizeFor, Convert, FixedBlocking, IsEncoder};

}  // namespace

extern "C" __attribute__((visibility("default"))) const tav::acm::CodecModuleApi* tav_acm_codec_module() {
  return &kApi;
}
