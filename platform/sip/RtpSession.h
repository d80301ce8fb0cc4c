// The media of one call: a UDP socket that sends our audio as 20 ms G.711 packets
// and receives the far end's, with RFC 4733 events both ways, in-band DTMF and fax
// tone detection on what is heard, and in-band tones when the far end has no
// telephone-event.
//
// The session does not keep time itself: its owner calls Tick() every 20 ms (one
// media clock for all calls) and the socket is watched on the loop. Each tick plays
// out one frame of received audio to the Received callback and sends one packet.
// Packets from any address and port other than the negotiated ones are dropped, and
// so is anything that does not parse; the counters say how many. Once the far end's
// stream has come from the negotiated port, the same stream (SSRC) from another port
// of the same host is followed there.
//
// Loop thread only. The session must not outlive its loop.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/loop/Loop.h"
#include "platform/sip/InbandDetector.h"
#include "platform/sip/JitterBuffer.h"
#include "platform/sip/KeyMerger.h"
#include "platform/sip/TelephoneEvents.h"

struct dtmf_tx_state_s;

namespace tav::sip {

inline constexpr int kFrameSamples = 160;  // 20 ms at 8000 Hz
inline constexpr std::uint8_t kPayloadPcmu = 0;
inline constexpr std::uint8_t kPayloadPcma = 8;

struct MediaParams {
  std::uint8_t audioPayload = kPayloadPcmu;  // what we send: 0 PCMU or 8 PCMA
  int eventPayload = -1;                     // telephone-event/8000 payload type, -1 none
  sockaddr_storage remote{};                 // where the far end wants our packets
  socklen_t remoteLength = 0;
};

class RtpSession {
 public:
  struct Callbacks {
    // 160 samples for the player side to fill (left as silence when nothing plays).
    std::function<void(std::span<std::int16_t>)> fillOutgoing;
    // One frame of what the far end said, in order, silence where nothing came.
    std::function<void(std::span<const std::int16_t>)> received;
    // A key from any method, once per press.
    std::function<void(char key, KeySource source)> key;
    std::function<void()> faxTone;
    // The digits of GenerateDigits have all been sent (or the tone has ended).
    std::function<void()> digitsDone;
    std::function<void()> toneDone;
  };

  RtpSession(Loop& loop, Callbacks callbacks);
  ~RtpSession();
  RtpSession(const RtpSession&) = delete;
  RtpSession& operator=(const RtpSession&) = delete;

  // Binds to address (numeric IPv4 or IPv6) on the first free even port in
  // [portMin, portMax]. False with error set when none can be bound.
  bool Open(const std::string& address, int portMin, int portMax, std::string& error);
  int LocalPort() const { return localPort_; }

  // Starts sending and receiving; may be called again when the far end re-offers.
  void Start(const MediaParams& params);
  void StopMedia() { started_ = false; }
  bool Started() const { return started_; }

  // Once per 20 ms from the media clock.
  void Tick(std::int64_t nowMs);

  // Our keys: RFC 4733 events when negotiated, otherwise in-band tones.
  void SendDigits(const std::string& digits, int toneMs = 0);
  // The far end has gone: keep the pace, send nothing, hear silence.
  void Silence();
  void CancelDigits();
  // An in-band tone (the beep) of frequencyHz for durationMs.
  void PlayTone(int frequencyHz, int durationMs);
  // An INFO key from the signalling side, merged with the media's keys.
  void OnInfoKey(char key, std::int64_t nowMs);

  struct Counters {
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;  // unparsable, wrong source, unknown payload
    std::uint64_t sent = 0;
    std::uint64_t ssrcChanges = 0;
  };
  const Counters& counters() const { return counters_; }
  const JitterBuffer& jitter() const { return jitter_; }

  // For tests and the fuzz target: handle one datagram as if it came from the far end.
  void HandleDatagram(std::span<const std::uint8_t> datagram, std::int64_t nowMs);

 private:
  void OnReadable();
  bool FromRemote(const sockaddr_storage& from, std::span<const std::uint8_t> datagram);
  void Send(const std::uint8_t* data, std::size_t size);
  void SendAudio(std::span<const std::int16_t> samples);

  Loop& loop_;
  Callbacks cb_;
  int fd_ = -1;
  Loop::WatchId watch_ = 0;
  int localPort_ = 0;
  bool started_ = false;
  MediaParams params_;

  // Sending.
  std::uint32_t ssrc_ = 0;
  std::uint16_t sequence_ = 0;
  std::uint32_t timestamp_ = 0;
  std::uint32_t eventTimestamp_ = 0;
  TelephoneEventSender events_;
  bool eventsBusy_ = false;  // as events_.Busy() at the last tick: its fall reports done
  dtmf_tx_state_s* dtmfTx_ = nullptr;  // in-band digits
  bool inbandDigits_ = false;
  int toneFrequency_ = 0;
  int toneRemaining_ = 0;  // samples
  double tonePhase_ = 0;

  // Receiving.
  sockaddr_storage source_{};  // where the far end's packets come from
  bool heardSource_ = false;
  bool haveAudioSsrc_ = false;
  std::uint32_t audioSsrc_ = 0;
  JitterBuffer jitter_;
  TelephoneEventReceiver eventRx_;
  KeyMerger merger_;
  InbandDetector inband_;
  std::int64_t nowMs_ = 0;

  Counters counters_;
};

}  // namespace tav::sip
