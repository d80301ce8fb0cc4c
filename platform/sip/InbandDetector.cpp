/*
 * Runs received audio through two spandsp detectors, one for DTMF keys and one for the fax calling
 * tone, and hands what they find to the two sinks. Feed drives both; spandsp calls OnTone or OnCng
 * back from inside that call, with this object as the user pointer, so sinks run on the thread
 * that calls Feed.
 */
#include "platform/sip/InbandDetector.h"

#include <spandsp.h>

namespace tav::sip {

InbandDetector::InbandDetector(KeySink keys, FaxSink fax)
    : keys_(std::move(keys)), fax_(std::move(fax)) {
  dtmf_ = dtmf_rx_init(nullptr, nullptr, nullptr);
  if (dtmf_ != nullptr) {
    dtmf_rx_set_realtime_callback(dtmf_, &InbandDetector::OnTone, this);
    // Filter dial tone, keep spandsp's default twists and threshold.
    dtmf_rx_parms(dtmf_, 1, -1, -1, -99);
  }
  cng_ = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG, &InbandDetector::OnCng, this);
}

InbandDetector::~InbandDetector() {
  if (dtmf_ != nullptr) dtmf_rx_free(dtmf_);
  if (cng_ != nullptr) modem_connect_tones_rx_free(cng_);
}

// Detector state is dropped by building a new one, which needs its callback and parameters set
// again. The CNG detector and faxReported_ carry over.
void InbandDetector::Reset() {
  if (dtmf_ != nullptr) {
    dtmf_rx_free(dtmf_);
    dtmf_ = dtmf_rx_init(nullptr, nullptr, nullptr);
    if (dtmf_ != nullptr) {
      dtmf_rx_set_realtime_callback(dtmf_, &InbandDetector::OnTone, this);
      dtmf_rx_parms(dtmf_, 1, -1, -1, -99);
    }
  }
}

void InbandDetector::Feed(std::span<const std::int16_t> samples) {
  const int n = static_cast<int>(samples.size());
  if (dtmf_ != nullptr) dtmf_rx(dtmf_, samples.data(), n);
  // Once the fax tone is reported, this detector gets no more samples.
  if (cng_ != nullptr && !faxReported_) modem_connect_tones_rx(cng_, samples.data(), n);
}

void InbandDetector::OnTone(void* self, int code, int, int) {
  auto* d = static_cast<InbandDetector*>(self);
  // code is the key at its start and 0 at its end.
  if (code != 0 && d->keys_) d->keys_(static_cast<char>(code));
}

void InbandDetector::OnCng(void* self, int code, int, int) {
  auto* d = static_cast<InbandDetector*>(self);
  if (code == MODEM_CONNECT_TONES_FAX_CNG && !d->faxReported_) {
    d->faxReported_ = true;
    if (d->fax_) d->fax_();
  }
}

}  // namespace tav::sip
