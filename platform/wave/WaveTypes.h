// The values shared by every wave device: the PCM format, the buffer header the
// engines hand to a device, device ids and capabilities.
//
// Device ids are signed 8-bit, as the engines keep them:
//   -1            the system default device (the first device of the first backend
//                 that has one; the ALSA backend lists its "default" device first)
//   0 .. 126      devices of the registered backends, in registration order, then in
//                 each backend's own order (sound cards, virtual devices)
//   -2 .. -128    line media devices of telephony calls: slot s has id -2 - s. They are
//                 a separate id space so that calls coming and going never shift the
//                 sound-card numbers saved in settings; lineGetID hands them out.
// Output and input ids are counted separately, as waveOut and waveIn count them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tav {

inline constexpr int kWaveDefaultDevice = -1;
inline constexpr int kMaxWaveDevices = 127;  // each way, sound cards and virtual devices
inline constexpr int kMaxLineMediaSlots = 127;

inline constexpr bool IsLineMediaId(int id) { return id <= -2 && id >= -128; }
inline constexpr int LineMediaId(int slot) { return -2 - slot; }
inline constexpr int LineMediaSlot(int id) { return -2 - id; }

// Interleaved signed 16-bit PCM, the only format the engines use.
struct WaveFormat {
  std::int32_t sampleRate = 8000;
  std::uint8_t channels = 1;
  std::uint16_t bitsPerSample = 16;
  std::int32_t BlockAlign() const { return channels * bitsPerSample / 8; }
};

// Buffer header flags.
enum WaveBufferFlag : std::uint32_t {
  kWaveDone = 0x01,       // set by the device when it has finished with the buffer
  kWavePrepared = 0x02,
  kWaveBeginLoop = 0x04,  // first buffer of a loop; loops gives the number of passes
  kWaveEndLoop = 0x08,    // last buffer of a loop
  kWaveInQueue = 0x10,    // queued on a device
};

// A buffer lent to a device. The caller owns the memory and the header and keeps both
// alive until the buffer is done (or the device is reset or closed). flags is atomic
// because devices set kWaveDone from their own thread while the owner polls it.
struct WaveBuffer {
  std::int16_t* data = nullptr;
  std::uint32_t bytes = 0;      // capacity (input) or bytes to play (output)
  std::uint32_t recorded = 0;   // input: bytes the device filled
  std::uint32_t loops = 0;      // output, on a kWaveBeginLoop buffer: passes (0 counts as 1)
  std::atomic<std::uint32_t> flags{0};
  std::int64_t user = 0;        // the owner's word; devices never touch it

  bool IsDone() const { return (flags.load(std::memory_order_acquire) & kWaveDone) != 0; }
};

struct WaveDeviceCaps {
  std::string name;            // as the user recognises it ("Default (PulseAudio)", "HDA Intel PCH: ALC892 Analog")
  std::string backend;         // "alsa", "virtual", "linemedia"
  std::string address;         // the backend's own name for it (ALSA PCM name)
  std::uint8_t maxChannels = 2;
};

// How an open may treat the format.
enum WaveOpenFlag : std::uint32_t {
  kWaveOpenExact = 0,
  kWaveOpenMapFormat = 0x01,  // let the system convert rate and channels
};

}  // namespace tav
