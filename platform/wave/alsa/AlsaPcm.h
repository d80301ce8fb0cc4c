// The RAII wrapper of an ALSA PCM handle, opened and set to 16-bit interleaved PCM.
#pragma once

#include <alsa/asoundlib.h>

#include <string>

#include "platform/wave/WaveTypes.h"

namespace tav {

class AlsaPcm {
 public:
  AlsaPcm() = default;
  ~AlsaPcm();
  AlsaPcm(const AlsaPcm&) = delete;
  AlsaPcm& operator=(const AlsaPcm&) = delete;

  // false with error "NAME: reason" (snd_strerror).
  bool Open(const std::string& address, const std::string& name, snd_pcm_stream_t stream,
            const WaveFormat& format, bool mapFormat, std::string& error);
  snd_pcm_t* get() const { return pcm_; }

 private:
  snd_pcm_t* pcm_ = nullptr;
};

}  // namespace tav
