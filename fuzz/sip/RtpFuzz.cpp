// Feeds arbitrary datagrams to a media session as if the far end had sent them, with
// a media tick between them, so the parser, the event receiver, the playout buffer
// and the in-band detector all see hostile input. The input is split at "\xff\xfe"
// pairs into several datagrams; the first byte picks the negotiated payloads. The
// same bytes also go through the SIP INFO key parser and the caller-ID cleaning.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/loop/VirtualLoop.h"
#include "platform/sip/RtpSession.h"
#include "platform/sip/SipCallerId.h"
#include "platform/sip/SipInfoDigits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static tav::VirtualLoop loop;
  tav::sip::RtpSession::Callbacks cb;
  tav::sip::RtpSession session(loop, cb);
  tav::sip::MediaParams params;
  params.eventPayload = data[0] & 1 ? 101 : -1;
  params.audioPayload = data[0] & 2 ? tav::sip::kPayloadPcma : tav::sip::kPayloadPcmu;
  session.Start(params);
  std::int64_t now = 0;
  std::size_t start = 1;
  for (std::size_t i = 1; i <= size; ++i) {
    const bool cut = i == size || (i + 1 < size && data[i] == 0xff && data[i + 1] == 0xfe);
    if (!cut) continue;
    session.HandleDatagram(std::span<const std::uint8_t>(data + start, i - start), now);
    session.Tick(now += 20);
    start = i + 2;
    ++i;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tav::sip::ParseInfoKey("application/dtmf-relay", text);
  tav::sip::ParseInfoKey(text.substr(0, size / 2), text.substr(size / 2));
  // Caller ID texts from header values the caller chose.
  tav::sip::SipCallerIdInput in;
  in.from.display = std::string(text.substr(0, size / 3));
  in.from.user = std::string(text.substr(size / 3, size / 3));
  in.privacy = std::string(text.substr(2 * (size / 3)));
  (void)tav::sip::MakeCallerId(in);
  return 0;
}
