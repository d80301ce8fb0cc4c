// One delivery per key whatever way it came: a phone that sends an RFC 4733 event
// may also leave the tone in its audio, and some send SIP INFO as well, so the same
// press can reach us two or three times within a few tens of milliseconds. A key is
// passed on unless the same key came by another way within kWindowMs; repeats by the
// same way (a caller pressing 1 twice) always pass.
#pragma once

#include <cstdint>
#include <functional>

namespace tav::sip {

enum class KeySource { Rfc4733, Inband, SipInfo };

const char* ToString(KeySource source);

class KeyMerger {
 public:
  static constexpr std::int64_t kWindowMs = 400;
  using Sink = std::function<void(char key, KeySource source)>;

  explicit KeyMerger(Sink sink) : sink_(std::move(sink)) {}

  void OnKey(char key, KeySource source, std::int64_t nowMs);
  void Reset() { have_ = false; }

 private:
  Sink sink_;
  bool have_ = false;
  char lastKey_ = 0;
  KeySource lastSource_ = KeySource::Rfc4733;
  std::int64_t lastMs_ = 0;
};

}  // namespace tav::sip
