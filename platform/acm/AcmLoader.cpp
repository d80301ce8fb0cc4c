// The program's side of the converter: AcmStream forwards to the codec module, which
// is loaded with dlopen on first use. Where the module is looked for, first found:
// $TAV_CODEC_MODULE, the build tree, the installed program's library folder, then the
// dynamic loader's own search by name.
#include "platform/acm/AcmLoader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/log/Log.h"

namespace tav::acm {
namespace {

constexpr const char* kModuleName = "libtav_acm_codec.so";

struct Loaded {
  const CodecModuleApi* api = nullptr;
  std::string problem;
};

Loaded Load() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("TAV_CODEC_MODULE"); env && *env) {
    candidates.push_back(env);  // an explicit choice is the only one tried
  } else {
#ifdef TAV_ACM_CODEC_BUILD_PATH
    candidates.push_back(TAV_ACM_CODEC_BUILD_PATH);
#endif
#ifdef TAV_ACM_CODEC_INSTALL_PATH
    candidates.push_back(TAV_ACM_CODEC_INSTALL_PATH);
#endif
    candidates.push_back(kModuleName);
  }
  Loaded result;
  for (const std::string& path : candidates) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      if (result.problem.empty()) result.problem = why ? why : path + ": cannot be loaded";
      continue;
    }
    using Entry = const CodecModuleApi* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "tav_acm_codec_module"));
    const CodecModuleApi* api = entry ? entry() : nullptr;
    if (!api || api->version != kCodecModuleVersion) {
      result.problem = path + ": not a codec module of this version";
      ::dlclose(handle);
      continue;
    }
    // Kept loaded for the life of the process: streams may live until exit.
    result.api = api;
    result.problem.clear();
    return result;
  }
  result.problem = "the codec library for compressed audio (" + std::string(kModuleName) +
                   " with libavcodec) cannot be loaded: " + result.problem;
  log::Error("acm", result.problem);
  return result;
}

}  // namespace

const CodecModuleApi* CodecModule(std::string* problem) {
  static const Loaded loaded = Load();
  if (!loaded.api && problem) *problem = loaded.problem;
  return loaded.api;
}

// The forwarding converter: Impl is the module's stream.
class AcmStream::Impl {
 public:
  Impl(const CodecModuleApi* api, void* stream) : api(api), stream(stream) {}
  ~Impl() { api->close(stream); }
  const CodecModuleApi* api;
  void* stream;
};

namespace {

const CodecModuleApi* ModuleOrError(AcmError* error) {
  std::string problem;
  const CodecModuleApi* api = CodecModule(&problem);
  if (!api && error) *error = AcmError{0, problem};
  return api;
}

}  // namespace

AcmStream::AcmStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AcmStream::~AcmStream() = default;

std::unique_ptr<AcmStream> AcmStream::Open(const WaveFormat& from, const WaveFormat& to, AcmError* error) {
  const CodecModuleApi* api = ModuleOrError(error);
  if (!api) return nullptr;
  void* stream = api->open(&from, &to, error);
  if (!stream) return nullptr;
  return std::unique_ptr<AcmStream>(new AcmStream(std::make_unique<Impl>(api, stream)));
}

bool AcmStream::Query(const WaveFormat& from, const WaveFormat& to, AcmError* error) {
  const CodecModuleApi* api = ModuleOrError(error);
  return api && api->query(&from, &to, error);
}

std::size_t AcmStream::SourceSizeFor(std::size_t dstBytes) const {
  return impl_->api->sourceSizeFor(impl_->stream, dstBytes);
}

std::size_t AcmStream::DestinationSizeFor(std::size_t srcBytes) const {
  return impl_->api->destinationSizeFor(impl_->stream, srcBytes);
}

bool AcmStream::Convert(AcmStreamHeader& header, unsigned flags, AcmError* error) {
  return impl_->api->convert(impl_->stream, &header, flags, error);
}

std::optional<Blocking> AcmStream::FixedBlocking() const {
  Blocking b;
  if (impl_->api->fixedBlocking(impl_->stream, &b)) return b;
  return std::nullopt;
}

bool AcmStream::IsEncoder() const { return impl_->api->isEncoder(impl_->stream); }

}  // namespace tav::acm
