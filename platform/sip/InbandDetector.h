// Keys and the fax calling tone heard in the received audio (libspandsp), so that a
// caller whose phone sends DTMF as sound is understood like one that sends events.
// Feed it the decoded 8000 Hz samples in order; it reports each key once at its start
// and the calling tone (CNG) once per call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

struct dtmf_rx_state_s;
struct modem_connect_tones_rx_state_s;

namespace tav::sip {

class InbandDetector {
 public:
  using KeySink = std::function<void(char key)>;
  using FaxSink = std::function<void()>;

  InbandDetector(KeySink keys, FaxSink fax);
  ~InbandDetector();
  InbandDetector(const InbandDetector&) = delete;
  InbandDetector& operator=(const InbandDetector&) = delete;

  void Feed(std::span<const std::int16_t> samples);
  // Forget a tone in progress (after our own tones, or a new call).
  void Reset();

 private:
  static void OnTone(void* self, int code, int level, int delay);
  static void OnCng(void* self, int code, int level, int delay);

  KeySink keys_;
  FaxSink fax_;
  dtmf_rx_state_s* dtmf_ = nullptr;
  modem_connect_tones_rx_state_s* cng_ = nullptr;
  bool faxReported_ = false;
};

}  // namespace tav::sip
