/*
 * Runs the media of one call between a UDP socket and the owner's callbacks. A datagram passes
 * from OnReadable through FromRemote and HandleDatagram, which puts audio into the jitter buffer
 * and events into the event receiver. Tick takes one frame out for the listener, then builds one
 * outgoing packet, either an event or audio. Both kinds share the SSRC and sequence counter, so
 * the far end sees a single stream. Open must succeed before anything can be sent, and Tick does
 * nothing until Start.
 */
#include "platform/sip/RtpSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <spandsp.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "platform/sip/RtpPacket.h"

namespace tav::sip {

namespace {

std::uint32_t RandomWord() {
  static std::random_device device;
  return static_cast<std::uint32_t>(device());
}

// Compares addresses without ports. Different families never match, and neither does an unset
// family, so a zeroed address equals nothing, not even another zeroed one.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

// The port stays in network byte order: good for comparing two results, not for printing or
// arithmetic.
std::uint16_t PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(a).sin_port;
  if (a.ss_family == AF_INET6) return reinterpret_cast<const sockaddr_in6&>(a).sin6_port;
  return 0;
}

}  // namespace

RtpSession::RtpSession(Loop& loop, Callbacks callbacks)
    : loop_(loop),
      cb_(std::move(callbacks)),
      ssrc_(RandomWord()),
      sequence_(static_cast<std::uint16_t>(RandomWord())),
      timestamp_(RandomWord()),
      eventRx_([this](const TelephoneEventReceiver::Report& r) {
        // Only the key-down report is passed on, so a held key does not count again at its
        // release. The receiver's callback carries no time, hence nowMs_, which HandleDatagram and
        // Tick set before anything else.
        if (r.kind == TelephoneEventReceiver::Report::Kind::KeyDown) merger_.OnKey(r.key, KeySource::Rfc4733, nowMs_);
      }),
      merger_([this](char key, KeySource source) {
        if (cb_.key) cb_.key(key, source);
      }),
      inband_([this](char key) { merger_.OnKey(key, KeySource::Inband, nowMs_); },
              [this] {
                if (cb_.faxTone) cb_.faxTone();
              }) {}

RtpSession::~RtpSession() {
  // The watch goes before the descriptor: its callback captures this, and a closed descriptor
  // number may be reused by another socket.
  if (watch_ != 0) loop_.UnwatchFd(watch_);
  if (fd_ >= 0) ::close(fd_);
  if (dtmfTx_ != nullptr) dtmf_tx_free(dtmfTx_);
}

bool RtpSession::Open(const std::string& address, int portMin, int portMax, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // Numeric addresses only, so no name lookup can block the loop.
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* list = nullptr;
  if (::getaddrinfo(address.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
    error = "RTP: " + address + " is not a numeric address";
    return false;
  }
  const int family = list->ai_family;
  sockaddr_storage local{};
  std::memcpy(&local, list->ai_addr, list->ai_addrlen);
  const socklen_t length = list->ai_addrlen;
  ::freeaddrinfo(list);

  fd_ = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error = std::string("RTP: socket: ") + std::strerror(errno);
    return false;
  }
  // Ports below 1024 usually need privileges; 65534 is the highest even port.
  if (portMin < 1024) portMin = 1024;
  if (portMax > 65534) portMax = 65534;
  // Start at a random even port of the range so that calls that follow each other
  // do not reuse the port a late packet of the last call may still reach.
  const int span = (portMax - portMin) / 2 + 1;
  const int first = span > 0 ? static_cast<int>(RandomWord() % static_cast<std::uint32_t>(span)) : 0;
  for (int i = 0; i < span; ++i) {
    // Steps by two and wraps round, so a port is tried at most once. For 10000-10006 span is 4;
    // with first = 2 the order is 10004, 10006, 10000, 10002.
    const int port = portMin + 2 * ((first + i) % span);
    if (family == AF_INET) reinterpret_cast<sockaddr_in&>(local).sin_port = htons(static_cast<std::uint16_t>(port));
    else reinterpret_cast<sockaddr_in6&>(local).sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), length) == 0) {
      localPort_ = port;
      watch_ = loop_.WatchFd(fd_, Loop::kReadable, [this](std::uint32_t) { OnReadable(); });
      return true;
    }
  }
  error = "RTP: no free port in " + std::to_string(portMin) + "-" + std::to_string(portMax) +
          " on " + address;
  ::close(fd_);
  // Marks the socket as gone, so that the destructor does not close it twice and Send does
  // nothing.
  fd_ = -1;
  return false;
}

void RtpSession::Start(const MediaParams& params) {
  // Must be worked out before params_ is overwritten. After Silence the stored length is 0, so a
  // Start with a real address counts as a new remote.
  const bool sameRemote = params_.remoteLength == params.remoteLength &&
                          SameHost(params_.remote, params.remote) && PortOf(params_.remote) == PortOf(params.remote);
  params_ = params;
  // A re-offer with the same address keeps a port learned in FromRemote; a new address starts
  // again from the negotiated port.
  if (!sameRemote) {
    source_ = params.remote;
    heardSource_ = false;
  }
  started_ = true;
}

bool RtpSession::FromRemote(const sockaddr_storage& from, std::span<const std::uint8_t> datagram) {
  if (params_.remoteLength == 0 || !SameHost(from, params_.remote)) return false;
  if (PortOf(from) == PortOf(source_)) {
    heardSource_ = true;
    return true;
  }
  // The far end's port changed after its stream had begun (a NAT rebinding, a phone
  // that reopened its socket): the same stream from the same host is followed there,
  // as symmetric RTP does. Anything else from another port is not the call's.
  if (!heardSource_ || !haveAudioSsrc_ || datagram.size() < kRtpHeaderBytes) return false;
  // The SSRC is bytes 8 to 11, high byte first: 12 34 56 78 (hex) gives 0x12345678. ParseRtp has
  // not run yet, so the size check above is what keeps these reads inside the datagram.
  const std::uint32_t ssrc = static_cast<std::uint32_t>(datagram[8]) << 24 | static_cast<std::uint32_t>(datagram[9]) << 16 |
                             static_cast<std::uint32_t>(datagram[10]) << 8 | datagram[11];
  if (ssrc != audioSsrc_) return false;
  source_ = from;
  return true;
}

void RtpSession::OnReadable() {
  std::array<std::uint8_t, 1500> buffer;
  // Bounded, so that a flood on one call cannot starve the loop.
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return;  // EAGAIN, or an ICMP error reported on the socket
    const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(n));
    // Before Start the datagrams are still read, then dropped, so old packets do not wait in the
    // socket and get played later.
    if (!started_ || !FromRemote(from, datagram)) {
      ++counters_.dropped;
      continue;
    }
    HandleDatagram(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)),
                   loop_.TickMs());
  }
}

void RtpSession::HandleDatagram(std::span<const std::uint8_t> datagram, std::int64_t nowMs) {
  nowMs_ = nowMs;
  RtpPacket packet;
  PacketError error;
  if (!ParseRtp(datagram, packet, error)) {
    ++counters_.dropped;
    return;
  }
  // Counts what parsed as RTP. A bad event or an unknown payload type further down is counted as
  // dropped as well, so the two counters overlap.
  ++counters_.received;
  if (params_.eventPayload >= 0 && packet.payloadType == params_.eventPayload) {
    TelephoneEvent event;
    if (!ParseTelephoneEvent(packet.payload, event, error)) {
      ++counters_.dropped;
      return;
    }
    eventRx_.OnPacket(packet.ssrc, packet.timestamp, event, nowMs);
    return;
  }
  if (packet.payloadType != kPayloadPcmu && packet.payloadType != kPayloadPcma) {
    ++counters_.dropped;  // comfort noise, keep-alives, codecs we did not offer
    return;
  }
  // A new SSRC brings its own sequence numbers, which cannot be ordered against the old ones, so
  // the buffer starts afresh. The first SSRC is not counted as a change.
  if (!haveAudioSsrc_ || packet.ssrc != audioSsrc_) {
    if (haveAudioSsrc_) ++counters_.ssrcChanges;
    haveAudioSsrc_ = true;
    audioSsrc_ = packet.ssrc;
    jitter_.Reset();
  }
  std::array<std::int16_t, JitterBuffer::kMaxFrameSamples> samples;
  // G.711 has one byte per sample; a payload longer than the buffer's largest frame is cut. Either
  // law is decoded, whatever audioPayload says, since that governs sending only.
  const std::size_t n = std::min(packet.payload.size(), samples.size());
  if (packet.payloadType == kPayloadPcmu) {
    for (std::size_t i = 0; i < n; ++i) samples[i] = ulaw_to_linear(packet.payload[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i) samples[i] = alaw_to_linear(packet.payload[i]);
  }
  if (n > 0) jitter_.Push(packet.sequence, std::span<const std::int16_t>(samples.data(), n));
}

void RtpSession::Tick(std::int64_t nowMs) {
  nowMs_ = nowMs;
  if (!started_) return;
  std::array<std::int16_t, kFrameSamples> frame;
  jitter_.Pop(frame);
  inband_.Feed(frame);
  eventRx_.Expire(nowMs);
  if (cb_.received) cb_.received(frame);

  // What we send: an event packet, or audio (tones over what the player gives).
  if (auto packet = events_.Tick()) {
    // Packets of one event repeat the timestamp of its start while timestamp_ runs on. An event
    // begun at 1600 still carries 1600 five ticks later, when timestamp_ is 2400, and audio then
    // resumes at the right time.
    if (packet->newEvent) eventTimestamp_ = timestamp_;
    std::array<std::uint8_t, kRtpHeaderBytes + kTelephoneEventBytes> out;
    WriteRtpHeader(out.data(), packet->marker, static_cast<std::uint8_t>(params_.eventPayload),
                   sequence_++, eventTimestamp_, ssrc_);
    WriteTelephoneEvent(out.data() + kRtpHeaderBytes, packet->event);
    Send(out.data(), out.size());
  } else {
    // The frame still holds the far end's audio; without clearing it, they would hear themselves
    // whenever the player leaves it unfilled.
    frame.fill(0);
    if (cb_.fillOutgoing) cb_.fillOutgoing(frame);
    if (inbandDigits_ && dtmfTx_ != nullptr) {
      // dtmf_tx gives fewer samples than asked once its digits are done.
      std::array<std::int16_t, kFrameSamples> tones{};
      const int made = dtmf_tx(dtmfTx_, tones.data(), kFrameSamples);
      for (int i = 0; i < made; ++i) frame[static_cast<std::size_t>(i)] = tones[static_cast<std::size_t>(i)];
      if (made < kFrameSamples) {
        // Cleared before the callback, which may call SendDigits and set it again.
        inbandDigits_ = false;
        if (cb_.digitsDone) cb_.digitsDone();
      }
    } else if (toneRemaining_ > 0) {
      // Phase advance per sample: 1000 Hz gives a quarter of pi, so 8 samples a cycle. The phase
      // is kept between ticks, so the wave joins up across frames.
      const double step = 2 * std::numbers::pi * toneFrequency_ / 8000.0;
      for (auto& s : frame) {
        // A tone may end inside a frame: 130 ms is 1040 samples, six frames and a half, and the
        // rest of the seventh keeps the player's audio.
        if (toneRemaining_ <= 0) break;
        s = static_cast<std::int16_t>(8000 * std::sin(tonePhase_));
        tonePhase_ = std::fmod(tonePhase_ + step, 2 * std::numbers::pi);
        --toneRemaining_;
      }
      if (toneRemaining_ <= 0 && cb_.toneDone) cb_.toneDone();
    }
    SendAudio(frame);
  }
  // Done is reported on the change from busy to idle. The state and timestamp are updated before
  // the callback, so digits started from it are not overwritten.
  const bool eventsWereBusy = eventsBusy_;
  eventsBusy_ = events_.Busy();
  timestamp_ += kFrameSamples;
  if (eventsWereBusy && !eventsBusy_ && cb_.digitsDone) cb_.digitsDone();
}

// The buffer has room for kFrameSamples, so callers must not pass more. A payload type other than
// PCMA is encoded as u-law.
void RtpSession::SendAudio(std::span<const std::int16_t> samples) {
  std::array<std::uint8_t, kRtpHeaderBytes + kFrameSamples> out;
  WriteRtpHeader(out.data(), false, params_.audioPayload, sequence_++, timestamp_, ssrc_);
  std::uint8_t* p = out.data() + kRtpHeaderBytes;
  if (params_.audioPayload == kPayloadPcma) {
    for (std::int16_t s : samples) *p++ = linear_to_alaw(s);
  } else {
    for (std::int16_t s : samples) *p++ = linear_to_ulaw(s);
  }
  Send(out.data(), kRtpHeaderBytes + samples.size());
}

// A packet that cannot be sent is not retried. Its sequence number is already used, so the far end
// sees it as lost.
void RtpSession::Send(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0 || params_.remoteLength == 0) return;
  if (::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&params_.remote),
               params_.remoteLength) >= 0)
    ++counters_.sent;
}

void RtpSession::Silence() {
  // A zero length stops both Send and FromRemote, while started_ stays set, so Tick goes on
  // calling the owner. A later Start restores the address.
  params_.remoteLength = 0;
  jitter_.Reset();
}

void RtpSession::SendDigits(const std::string& digits, int toneMs) {
  // New digits replace those still being sent; they are not queued behind them.
  CancelDigits();
  if (params_.eventPayload >= 0) {
    events_.Start(digits, toneMs > 0 ? toneMs : TelephoneEventSender::kToneMs);
    eventsBusy_ = true;  // done is reported at the tick where the sender falls idle
    return;
  }
  // No telephone-event: the keys go as sound. A flash cannot be sent as sound.
  std::string tones;
  for (char c : digits) {
    if (KeyToEvent(c) >= 0 && c != '!') tones += c;
  }
  if (dtmfTx_ == nullptr) dtmfTx_ = dtmf_tx_init(nullptr);
  if (dtmfTx_ == nullptr || tones.empty()) {
    inbandDigits_ = false;
    eventsBusy_ = true;  // reported done at the next tick
    return;
  }
  dtmf_tx_put(dtmfTx_, tones.c_str(), static_cast<int>(tones.size()));
  inbandDigits_ = true;
}

// Cancelled digits are not reported as done, because eventsBusy_ is cleared here and not by a
// tick. Freeing the generator discards its queued tones; SendDigits makes a new one when needed.
void RtpSession::CancelDigits() {
  events_.Cancel();
  eventsBusy_ = false;
  if (inbandDigits_ && dtmfTx_ != nullptr) {
    dtmf_tx_free(dtmfTx_);
    dtmfTx_ = nullptr;
  }
  inbandDigits_ = false;
}

void RtpSession::PlayTone(int frequencyHz, int durationMs) {
  toneFrequency_ = frequencyHz;
  // Eight samples per millisecond. The count only falls in ticks that send audio without in-band
  // digits, so a tone waits while keys go out.
  toneRemaining_ = durationMs * 8;
  tonePhase_ = 0;
}

void RtpSession::OnInfoKey(char key, std::int64_t nowMs) { merger_.OnKey(key, KeySource::SipInfo, nowMs); }

}  // namespace tav::sip
