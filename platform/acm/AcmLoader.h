// The boundary between the program and the codec module (libtav_acm_codec.so, the
// only part linked to libavcodec). The module is loaded on first use of a compressed
// format, so a program that never touches one never maps libavcodec and the hundred
// libraries behind it. Private to platform/acm.
#pragma once

#include <cstddef>
#include <string>

#include "platform/acm/AcmError.h"
#include "platform/acm/AcmStream.h"
#include "platform/acm/WaveFormat.h"

namespace tav::acm {

// Bumped whenever CodecModuleApi changes, so a stale module is refused.
inline constexpr int kCodecModuleVersion = 1;

// The converter's operations on an opaque stream of the module.
struct CodecModuleApi {
  int version;
  void* (*open)(const WaveFormat* from, const WaveFormat* to, AcmError* error);
  bool (*query)(const WaveFormat* from, const WaveFormat* to, AcmError* error);
  void (*close)(void* stream);
  std::size_t (*sourceSizeFor)(const void* stream, std::size_t dstBytes);
  std::size_t (*destinationSizeFor)(const void* stream, std::size_t srcBytes);
  bool (*convert)(void* stream, AcmStreamHeader* header, unsigned flags, AcmError* error);
  bool (*fixedBlocking)(const void* stream, Blocking* out);
  bool (*isEncoder)(const void* stream);
};

// The module's operations, loading it on the first call (any thread); null when it
// cannot be loaded, with why in problem (also logged once).
const CodecModuleApi* CodecModule(std::string* problem = nullptr);

}  // namespace tav::acm
