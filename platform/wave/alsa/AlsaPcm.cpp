/*
 * Opens a PCM by its ALSA address, sets it up in one call and closes it with the object.
 */
#include "platform/wave/alsa/AlsaPcm.h"

namespace tav {

AlsaPcm::~AlsaPcm() {
  if (pcm_) snd_pcm_close(pcm_);
}

bool AlsaPcm::Open(const std::string& address, const std::string& name, snd_pcm_stream_t stream,
                   const WaveFormat& format, bool mapFormat, std::string& error) {
  int rc = snd_pcm_open(&pcm_, address.c_str(), stream, 0);
  if (rc < 0) {
    pcm_ = nullptr;
    error = name + ": " + snd_strerror(rc);
    return false;
  }
  // 100 ms of latency: the engines queue many 100 ms buffers of their own.
  rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                          format.channels, static_cast<unsigned>(format.sampleRate),
                          mapFormat ? 1 : 0, 100000);
  if (rc < 0) {
    error = name + ": " + snd_strerror(rc);
    // A device that opened but refused the format is closed here, and pcm_ goes back to null so
    // that the destructor does not close it twice.
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return false;
  }
  return true;
}

}  // namespace tav
