/*
 * Runs one phone line on a SIP account: it turns Sofia's call events into TAPI line events and
 * line requests into SIP messages. The line holds one Call at a time, made by OnIncoming or
 * MakeCall and kept until Deallocate or Close, even after the call has ended. OnCallEvent moves it
 * on as the stack reports progress, and call_->phase decides which requests and events still
 * count. StartMedia opens the RTP port before an SDP is written, Connected starts the audio and
 * StopMedia ends it. The stack's side is a separate leg, which can be cut loose to finish its
 * dialog without the line.
 */
#include "platform/sip/SipLine.h"

#include "platform/log/Log.h"

#include <arpa/inet.h>

#include <sofia-sip/nua.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip_extra.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/soa_tag.h>
#include <sofia-sip/su_tag_io.h>

#include <cstdio>
#include <cstring>

#include "platform/sip/SipCallerId.h"
#include "platform/sip/SipInfoDigits.h"
#include "platform/sip/SofiaRoot.h"
#include "platform/wave/linemedia/LineMediaBackend.h"

namespace tav::sip {

using namespace tapi;

namespace {

constexpr int kTransferWaitMs = 32'000;
constexpr int kBeepHz = 1000;

SipIdentity IdentityOf(const char* display, const url_t* url) {
  SipIdentity id;
  if (display != nullptr) id.display = display;
  if (url != nullptr) {
    if (url->url_user != nullptr) id.user = url->url_user;
    if (url->url_host != nullptr) id.host = url->url_host;
    // tel:+123 has the number as its "host".
    if (url->url_type == url_tel && url->url_user == nullptr && url->url_host != nullptr) id.user = url->url_host;
  }
  return id;
}

// Gathers the header values for MakeCallerId, with the Privacy values joined by ";" as it expects.
// Without any identity the result is UNAVAILABLE. The called number is filled in even when the
// caller is blocked.
CallerId CallerOf(const sip_t* sip, bool believeAsserted) {
  SipCallerIdInput in;
  if (sip != nullptr && sip->sip_from != nullptr)
    in.from = IdentityOf(sip->sip_from->a_display, sip->sip_from->a_url);
  // Anyone can write P-Asserted-Identity; only our registrar or proxy can assert it.
  const sip_p_asserted_identity_t* paid = believeAsserted ? sip_p_asserted_identity(sip) : nullptr;
  if (paid != nullptr) {
    in.haveAsserted = true;
    in.asserted = IdentityOf(paid->paid_display, paid->paid_url);
  }
  if (sip != nullptr && sip->sip_privacy != nullptr && sip->sip_privacy->priv_values != nullptr) {
    for (const msg_param_t* v = sip->sip_privacy->priv_values; *v != nullptr; ++v) {
      if (!in.privacy.empty()) in.privacy += ";";
      in.privacy += *v;
    }
  }
  const SipCallerIdResult r = MakeCallerId(in);
  CallerId c;
  c.flags = r.flags;
  c.number = r.number;
  c.name = r.name;
  if (sip != nullptr && sip->sip_to != nullptr && sip->sip_to->a_url->url_user != nullptr)
    c.called = CleanIdText(sip->sip_to->a_url->url_user, true);
  return c;
}

// The far end's audio stream of an SDP: address, port and the payload types it
// takes. False when it has no usable audio (no G.711, no numeric address).
bool MediaOf(const sdp_session_t* sdp, MediaParams& params, int& receiveEventPayload) {
  if (sdp == nullptr) return false;
  for (const sdp_media_t* m = sdp->sdp_media; m != nullptr; m = m->m_next) {
    if (m->m_type != sdp_media_audio || m->m_rejected || m->m_port == 0) continue;
    // A connection line inside the media section takes precedence over the one for the whole
    // session.
    const sdp_connection_t* c = m->m_connections != nullptr ? m->m_connections : sdp->sdp_connection;
    if (c == nullptr || c->c_address == nullptr) continue;
    // The first G.711 entry in the far end's order wins: payload types "8 0 101" give audio 8 and
    // events 101. An events value of -1 means that it takes no telephone-event.
    int audio = -1;
    int events = -1;
    for (const sdp_rtpmap_t* rm = m->m_rtpmaps; rm != nullptr; rm = rm->rm_next) {
      if (rm->rm_encoding == nullptr) continue;
      if (audio < 0 && rm->rm_rate == 8000 &&
          (strcasecmp(rm->rm_encoding, "PCMU") == 0 || strcasecmp(rm->rm_encoding, "PCMA") == 0))
        audio = static_cast<int>(rm->rm_pt);
      if (events < 0 && rm->rm_rate == 8000 && strcasecmp(rm->rm_encoding, "telephone-event") == 0)
        events = static_cast<int>(rm->rm_pt);
    }
    // Also skips a stream that maps G.711 to some other payload number, since only the two fixed
    // ones are accepted.
    if (audio != kPayloadPcmu && audio != kPayloadPcma) continue;
    MediaParams p;
    p.audioPayload = static_cast<std::uint8_t>(audio);
    p.eventPayload = events;
    if (c->c_addrtype == sdp_addr_ip6) {
      auto& a6 = reinterpret_cast<sockaddr_in6&>(p.remote);
      a6.sin6_family = AF_INET6;
      a6.sin6_port = htons(static_cast<std::uint16_t>(m->m_port));
      // A host name fails here, and the search goes on with the next stream.
      if (::inet_pton(AF_INET6, c->c_address, &a6.sin6_addr) != 1) continue;
      p.remoteLength = sizeof(sockaddr_in6);
    } else {
      auto& a4 = reinterpret_cast<sockaddr_in&>(p.remote);
      a4.sin_family = AF_INET;
      a4.sin_port = htons(static_cast<std::uint16_t>(m->m_port));
      if (::inet_pton(AF_INET, c->c_address, &a4.sin_addr) != 1) continue;
      // 0.0.0.0 is a call on hold: nothing is sent.
      p.remoteLength = a4.sin_addr.s_addr == 0 ? 0 : sizeof(sockaddr_in);
    }
    // The outputs are written only on success, so the caller's values survive an SDP that cannot
    // be used.
    params = p;
    receiveEventPayload = events;
    return true;
  }
  return false;
}

}  // namespace

// Tells whether an INVITE's offer has a stream that MediaOf accepts. An INVITE without a body
// makes no offer yet, so there is nothing to turn down and the result is true.
bool OfferHasUsableAudio(const sip_t* sip) {
  if (sip == nullptr || sip->sip_payload == nullptr || sip->sip_payload->pl_len == 0) return true;
  if (sip->sip_content_type != nullptr && sip->sip_content_type->c_type != nullptr &&
      strcasecmp(sip->sip_content_type->c_type, "application/sdp") != 0)
    return true;  // not an offer we read; the stack answers a body it cannot take
  su_home_t home[1] = {SU_HOME_INIT(home)};
  sdp_parser_t* parser = sdp_parse(home, sip->sip_payload->pl_data, static_cast<issize_t>(sip->sip_payload->pl_len), 0);
  MediaParams params;
  int events = -1;
  const bool ok = MediaOf(sdp_session(parser), params, events);
  // The parsed session belongs to the parser and its home, so both are released only after MediaOf
  // has read it.
  sdp_parser_free(parser);
  su_home_deinit(home);
  return ok;
}

namespace {

// Turns a final SIP status into a TAPI call state and its mode. 404 gives DISCONNECTED with NOTONE
// and BADADDRESS combined.
DWORD FailureState(int status, DWORD& mode) {
  mode = LINEDISCONNECTMODE_TAVNOTONE;
  switch (status) {
    case 486: case 600:
      // Assigned, not or-ed: the BUSY state takes a busy mode, and disconnect bits have no meaning
      // there.
      mode = LINEBUSYMODE_STATION;
      return LINECALLSTATE_BUSY;
    case 408: case 480: case 487:
      mode |= LINEDISCONNECTMODE_NOANSWER;
      break;
    case 403: case 603:
      mode |= LINEDISCONNECTMODE_REJECT;
      break;
    case 404: case 484: case 485: case 604:
      mode |= LINEDISCONNECTMODE_BADADDRESS;
      break;
    case 503:
      mode |= LINEDISCONNECTMODE_CONGESTION;
      break;
    case 488: case 606:
      mode |= LINEDISCONNECTMODE_INCOMPATIBLE;
      break;
    default:
      mode |= LINEDISCONNECTMODE_UNAVAIL;
      break;
  }
  return LINECALLSTATE_DISCONNECTED;
}

}  // namespace

// What the nua handle carries as its context. It can outlive the Call: line is then null, and
// alone says how the dialog is to finish.
struct CallLeg : CallLegBase {};

// The state of the line's single call. An ended call still occupies the line in phase
// Disconnected, HandedOff or Idle until it is deallocated.
struct SipLine::Call {
  enum class Phase { Offering, Answering, Dialing, Connected, Disconnected, HandedOff, Idle };
  DWORD callId = 0;
  bool incoming = true;
  Phase phase = Phase::Offering;
  CallLegBase* leg = nullptr;  // null once the stack side is done or let go
  DWORD rings = 0;
  // Set by StartMedia and null again after StopMedia. It survives the far end's hang-up, until
  // Drop.
  std::unique_ptr<RtpSession> rtp;
  // The call's wave devices, from CONNECTED until Deallocate; the media clock pulls
  // what the caller hears from it and pushes what they say into it.
  std::unique_ptr<LineMediaCall> media;
  // 0 while the call is not registered with the media clock.
  MediaClock::ClientId clockId = 0;
  // Set once a usable SDP has come, which can be before Connected() needs it.
  bool haveRemote = false;
  MediaParams remote;
  bool generating = false;
  // While set, the Reply to transferRequest is still owed; the code that clears the flag sends it.
  bool transferring = false;
  DWORD transferRequest = 0;
  int authTries = 0;
  // Set by the first ringing response, so that later ones do not report RINGBACK again.
  bool ringback = false;
};

SipLine::SipLine(Loop& loop, const DeviceSettings& settings, std::shared_ptr<SipAccount> account)
    : loop_(loop),
      name_(settings.Get("name", "SIP Line " + std::to_string(settings.index + 1))),
      account_(std::move(account)),
      clock_(MediaClock::For(loop)),
      ringTimer_(loop, [this] { Ring(); }),
      transferTimer_(loop, [this] { TransferFailed(); }) {
  account_->AddLine(this);
}

SipLine::~SipLine() {
  *alive_ = false;
  // Close still uses the account, so the line takes itself off the account's list only afterwards.
  Close();
  account_->RemoveLine(this);
}

std::string SipLine::ProviderInfo() const {
  return "sip " + account_->config().identity + " (" + account_->config().Name() + ")";
}

DWORD SipLine::MediaModes() const {
  return LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_UNKNOWN |
         LINEMEDIAMODE_G3FAX;
}

// A non-null events_ is what marks the line as open. It is set last, so a failed Open leaves the
// line closed and can be repeated.
LONG SipLine::Open(LineEvents* events, DWORD, DWORD mediaModes) {
  if (events_ != nullptr) return LINEERR_ALLOCATED;
  if ((mediaModes & ~MediaModes()) != 0) return LINEERR_INVALMEDIAMODE;
  std::string error;
  if (!account_->LineOpened(error)) return LINEERR_RESOURCEUNAVAIL;
  events_ = events;
  return 0;
}

// Ends a call without reporting any state for it. The leg goes first, because EndLeg reads the
// phase from the Call that is freed here. A second Close returns at once, so LineClosed runs once
// for each successful LineOpened.
void SipLine::Close() {
  if (events_ == nullptr) return;
  if (call_) {
    EndLeg(true);
    StopMedia();
    call_.reset();
  }
  ringTimer_.Stop();
  transferTimer_.Stop();
  events_ = nullptr;
  account_->LineClosed();
}

// A closed line is not idle, and neither is one whose ended call has not been deallocated.
bool SipLine::IsIdle() const { return events_ != nullptr && !call_; }

void SipLine::SetTestAudio(AudioFill fill, AudioHeard heard) {
  testFill_ = std::move(fill);
  testHeard_ = std::move(heard);
}

// After StopMedia these are the counters saved from the last RTP session.
RtpSession::Counters SipLine::MediaCounters() const {
  if (call_ && call_->rtp) return call_->rtp->counters();
  return lastCounters_;
}

// Reports a state from the loop instead of from inside the current request. By then the line may
// be gone or hold another call, so the posted code tests alive before it touches a member, and
// then compares the call ID.
void SipLine::PostState(DWORD callId, DWORD state, DWORD mode) {
  std::weak_ptr<bool> alive = alive_;
  loop_.Post([this, alive, callId, state, mode] {
    if (alive.expired() || events_ == nullptr || !call_ || call_->callId != callId) return;
    events_->CallState(callId, state, mode);
  });
}

// Describes our side of the call: both G.711 codecs and telephone-event on the RTP port.
// StartMedia must have run, as the port is 0 without a session, and port 0 in SDP means a refused
// stream.
std::string SipLine::OurSdp() const {
  const SipAccountConfig& c = account_->config();
  // Only an IPv6 address contains a colon.
  const bool v6 = c.mediaAddress.find(':') != std::string::npos;
  const char* family = v6 ? "IP6" : "IP4";
  const int port = call_ && call_->rtp ? call_->rtp->LocalPort() : 0;
  char sdp[512];
  std::snprintf(sdp, sizeof sdp,
                "v=0\r\n"
                "o=- 0 0 IN %s %s\r\n"
                "s=-\r\n"
                "c=IN %s %s\r\n"
                "t=0 0\r\n"
                "m=audio %d RTP/AVP 0 8 101\r\n"
                "a=rtpmap:0 PCMU/8000\r\n"
                "a=rtpmap:8 PCMA/8000\r\n"
                "a=rtpmap:101 telephone-event/8000\r\n"
                "a=fmtp:101 0-16\r\n"
                "a=ptime:20\r\n",
                family, c.mediaAddress.c_str(), family, c.mediaAddress.c_str(), port);
  return sdp;
}

// Opens the RTP port and wires its callbacks; audio starts only in Connected(). call_ must exist
// with its final callId, because the key and fax callbacks keep a copy to compare with. On failure
// rtp is null again.
bool SipLine::StartMedia(std::string& error) {
  RtpSession::Callbacks cb;
  const DWORD callId = call_->callId;
  // A test source replaces the wave device's audio here, while the test listener below gets the
  // received audio in addition to the device.
  cb.fillOutgoing = [this](std::span<std::int16_t> out) {
    if (testFill_) testFill_(out);
    else if (call_ && call_->media) call_->media->PullOutput(out.data(), static_cast<std::int32_t>(out.size()));
  };
  cb.received = [this](std::span<const std::int16_t> in) {
    if (testHeard_) testHeard_(in);
    if (call_ && call_->media) call_->media->PushInput(in.data(), static_cast<std::int32_t>(in.size()));
  };
  // Keys are reported only while this same call is connected; the '!' key is dropped.
  cb.key = [this, callId](char key, KeySource) {
    if (key == '!' || events_ == nullptr || !call_ || call_->callId != callId) return;
    if (call_->phase != Call::Phase::Connected) return;
    events_->DigitReceived(callId, key, LINEDIGITMODE_DTMF);
  };
  cb.faxTone = [this, callId] {
    if (events_ != nullptr && call_ && call_->callId == callId && call_->phase == Call::Phase::Connected)
      events_->MediaDetected(callId, LINEMEDIAMODE_G3FAX);
  };
  // Digits and tones end the same way: the generating flag covers both.
  cb.digitsDone = [this] { FinishGeneration(LINEGENERATETERM_DONE); };
  cb.toneDone = [this] { FinishGeneration(LINEGENERATETERM_DONE); };
  call_->rtp = std::make_unique<RtpSession>(loop_, std::move(cb));
  const SipAccountConfig& c = account_->config();
  if (!call_->rtp->Open(c.mediaAddress, c.rtpPortMin, c.rtpPortMax, error)) {
    call_->rtp.reset();
    log::Warning("sip", name_ + ": " + error);
    return false;
  }
  return true;
}

// Leaves call_->media alone, so the wave devices stay usable until the Call is freed. Calling it
// twice does no harm.
void SipLine::StopMedia() {
  if (!call_) return;
  // The clock's callback holds a bare pointer to the RTP session, so it has to go before the
  // session is destroyed.
  if (call_->clockId != 0) clock_->Remove(call_->clockId);
  call_->clockId = 0;
  if (call_->rtp) {
    lastCounters_ = call_->rtp->counters();
    call_->rtp.reset();
  }
}

// Sends one GenerateFinished for each generation. The flag is cleared first, so a done callback
// that follows a cancel reports nothing.
void SipLine::FinishGeneration(DWORD termination) {
  if (!call_ || !call_->generating) return;
  call_->generating = false;
  if (events_ != nullptr) events_->GenerateFinished(call_->callId, termination);
}

// Cuts the leg loose and sends the message that fits the phase: 480 for an unanswered offer,
// CANCEL while dialing, BYE once answered. Callers must therefore change the phase only
// afterwards. With call_->leg null, OnCallEvent ignores whatever still arrives for this leg, and a
// second EndLeg does nothing.
void SipLine::EndLeg(bool quietly) {
  (void)quietly;
  if (!call_ || call_->leg == nullptr) return;
  CallLegBase* leg = call_->leg;
  call_->leg = nullptr;
  leg->line = nullptr;
  leg->alone = CallLegBase::Alone::Closing;
  switch (call_->phase) {
    case Call::Phase::Offering:
      nua_respond(leg->nh, SIP_480_TEMPORARILY_UNAVAILABLE, TAG_END());
      break;
    case Call::Phase::Dialing:
      nua_cancel(leg->nh, TAG_END());
      break;
    case Call::Phase::Answering:
    case Call::Phase::Connected:
      nua_bye(leg->nh, TAG_END());
      break;
    default:
      break;  // the far end has ended it; the stack finishes the dialog
  }
  account_->root().Kick();
}

// Expects IsIdle() to hold: it uses events_ without a test and replaces call_.
void SipLine::OnIncoming(nua_handle_s* nh, const sip_s* sip, bool believeAsserted) {
  auto* leg = new CallLeg;
  leg->line = this;
  leg->nh = nh;
  nua_handle_bind(nh, leg);
  nua_respond(nh, SIP_180_RINGING, TAG_END());
  call_ = std::make_unique<Call>();
  call_->leg = leg;
  call_->incoming = true;
  call_->phase = Call::Phase::Offering;
  // CallOffered hands out the call's ID, which is 0 until then. Ring() follows it, so the owner
  // knows the call before the first Ringing event.
  call_->callId = events_->CallOffered(CallerOf(sip, believeAsserted));
  // The first ring at once, then one per ring interval.
  Ring();
}

// Each ring starts the timer for the next one, counting from 0. Once the phase is no longer
// Offering, the chain ends here even if the timer still fires.
void SipLine::Ring() {
  if (!call_ || call_->phase != Call::Phase::Offering || events_ == nullptr) return;
  events_->Ringing(call_->rings++);
  ringTimer_.Start(account_->config().ringIntervalMs);
}

// Sends the 200 with our SDP. The Reply only says that the answer is on its way; CONNECTED follows
// when the stack reports the call state.
LONG SipLine::Answer(DWORD requestId, DWORD callId) {
  if (!call_ || call_->callId != callId) return LINEERR_INVALCALLHANDLE;
  if (call_->phase != Call::Phase::Offering || call_->leg == nullptr) return LINEERR_INVALCALLSTATE;
  std::string error;
  // Comes before the phase change: if no port can be opened, the call stays Offering, goes on
  // ringing and can be answered again.
  if (!StartMedia(error)) return LINEERR_RESOURCEUNAVAIL;
  ringTimer_.Stop();
  call_->phase = Call::Phase::Answering;
  const std::string sdp = OurSdp();
  const std::string& address = account_->config().mediaAddress;
  // SOA tags given to nua_create do not apply to incoming calls: give them here, or
  // the answer lacks telephone-event and the far end sends no events.
  nua_respond(call_->leg->nh, SIP_200_OK, SOATAG_USER_SDP_STR(sdp.c_str()), SOATAG_RTP_SELECT(1),
              SOATAG_AUDIO_AUX("telephone-event"), SOATAG_ADDRESS(address.c_str()), TAG_END());
  account_->root().Kick();
  events_->Reply(requestId, 0);
  return 0;
}

// Takes over the far end's audio parameters from a state event. An event without SDP, or with one
// that MediaOf rejects, leaves the earlier parameters in force.
void SipLine::ApplyRemoteSdp(const void* tagsIn) {
  const tagi_t* tags = static_cast<const tagi_t*>(tagsIn);
  const sdp_session_t* remote = nullptr;
  tl_gets(tags, SOATAG_REMOTE_SDP_REF(remote), TAG_END());
  if (remote == nullptr) return;
  MediaParams p;
  int receivePt = -1;
  if (!MediaOf(remote, p, receivePt)) return;
  call_->remote = p;
  call_->haveRemote = true;
  // On a connected call, new parameters such as a hold or a moved address apply at once. Before
  // that they are only stored, and Connected() starts with them.
  if (call_->rtp && call_->phase == Call::Phase::Connected) call_->rtp->Start(p);
}

// Starts the audio and reports CONNECTED once. The stack can report both "completed" and "ready"
// for one call; the second finds the phase already Connected.
void SipLine::Connected() {
  if (!call_ || !call_->rtp) return;
  if (call_->phase == Call::Phase::Connected) return;
  call_->phase = Call::Phase::Connected;
  if (!call_->media) {
    LineMediaOptions options;
    options.name = name_;
    options.pace = LineMediaOptions::Pace::kPulled;
    // Without a free slot the call still connects, but it has no wave device and GetWaveId returns
    // OPERATIONUNAVAIL.
    call_->media = LineMediaBackend::Instance().CreateCall(std::move(options), loop_);
    if (!call_->media) log::Warning("sip", name_ + ": no line media slot left for the call's audio");
  }
  if (call_->haveRemote) call_->rtp->Start(call_->remote);
  else call_->rtp->Start(MediaParams{});  // no usable media: keep the pace, silent
  RtpSession* rtp = call_->rtp.get();
  // A bare pointer is enough, because StopMedia removes this client before it frees the session.
  call_->clockId = clock_->Add([rtp](std::int64_t now) { rtp->Tick(now); });
  // Reported last, so the owner can ask for the wave ID or send digits from within this event.
  events_->CallState(call_->callId, LINECALLSTATE_CONNECTED, 0);
}

// The far end has ended the call. An answered call stays in Disconnected with its RTP session
// silenced, and goes to IDLE only when the owner drops it. One hang-up can arrive as BYE and again
// as "terminated"; the phase test lets only the first through.
void SipLine::FarEndGone(DWORD state, DWORD mode) {
  if (!call_) return;
  // Read now, because the phase is overwritten before the test at the end.
  const bool wasOffering = call_->phase == Call::Phase::Offering;
  if (call_->phase == Call::Phase::Disconnected || call_->phase == Call::Phase::Idle ||
      call_->phase == Call::Phase::HandedOff)
    return;
  ringTimer_.Stop();
  if (call_->transferring) {
    call_->transferring = false;
    transferTimer_.Stop();
    events_->Reply(call_->transferRequest, LINEERR_OPERATIONFAILED);
  }
  call_->phase = Call::Phase::Disconnected;
  if (call_->rtp) call_->rtp->Silence();
  events_->CallState(call_->callId, state, mode);
  if (wasOffering) {
    // A caller who gave up before the answer: nothing is left to drop.
    StopMedia();
    call_->phase = Call::Phase::Idle;
    events_->CallState(call_->callId, LINECALLSTATE_IDLE, 0);
  }
}

void SipLine::OnCallEvent(CallLegBase* leg, int event, int status, const char*, const sip_s* sip,
                          const void* tagsIn) {
  const tagi_t* tags = static_cast<const tagi_t*>(tagsIn);
  // Drops events of a leg that the line has let go, such as the end of a dialog after Drop.
  if (!call_ || call_->leg != leg || events_ == nullptr) return;
  switch (event) {
    case nua_i_state: {
      int state = -1;
      tl_gets(tags, NUTAG_CALLSTATE_REF(state), TAG_END());
      // Runs before Connected(), which needs the remote parameters from this same event.
      ApplyRemoteSdp(tags);
      if (state == nua_callstate_completed || state == nua_callstate_ready) {
        if (call_->phase == Call::Phase::Answering || call_->phase == Call::Phase::Dialing) Connected();
      } else if (state == nua_callstate_terminated) {
        // Still Dialing means that no failure has been reported yet. After a refusal handled under
        // nua_r_invite the phase is Disconnected, and FarEndGone below then adds no second event.
        if (call_->phase == Call::Phase::Dialing) {
          DWORD mode = 0;
          // A status below 300 names no failure, so it counts as 500, which FailureState maps to
          // UNAVAIL.
          const DWORD st = FailureState(status >= 300 ? status : 500, mode);
          call_->phase = Call::Phase::Disconnected;
          events_->CallState(call_->callId, st, mode);
        } else {
          FarEndGone(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_TAVNOTONE);
        }
        // The dialog is over: with the leg cleared, a later Drop or Deallocate sends nothing more
        // for it.
        call_->leg = nullptr;
        leg->line = nullptr;
        account_->DestroyHandleLater(leg->nh, leg);
      }
      return;
    }
    // The caller gave up before the answer, so FarEndGone takes the call from Offering through
    // DISCONNECTED straight to IDLE.
    case nua_i_cancel:
      FarEndGone(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_TAVNOTONE);
      return;
    case nua_i_bye:
      FarEndGone(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_TAVNOTONE);
      return;
    case nua_i_info:
      if (sip != nullptr && sip->sip_content_type != nullptr && sip->sip_payload != nullptr &&
          call_->rtp && call_->phase == Call::Phase::Connected) {
        const std::string_view type = sip->sip_content_type->c_type != nullptr ? sip->sip_content_type->c_type : "";
        const std::string_view body(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
        // The key goes to the RTP session with the current time, not straight to the owner.
        if (char key = ParseInfoKey(type, body)) call_->rtp->OnInfoKey(key, loop_.TickMs());
      }
      return;
    case nua_r_invite:
      // Once the call has left Dialing, responses to an INVITE no longer change its state.
      if (call_->phase != Call::Phase::Dialing) return;
      if (status == 401 || status == 407) {
        const std::string cred = account_->Credentials(sip);
        // Allows two attempts. A third challenge, or one without credentials, falls through to the
        // failure branch, where 401 becomes DISCONNECTED with UNAVAIL.
        if (!cred.empty() && call_->authTries++ < 2) {
          nua_authenticate(leg->nh, NUTAG_AUTH(cred.c_str()), TAG_END());
          return;
        }
      }
      // 180 and then 183 give one RINGBACK; 100 gives none.
      if (status >= 180 && status < 200 && !call_->ringback) {
        call_->ringback = true;
        events_->CallState(call_->callId, LINECALLSTATE_RINGBACK, 0);
      } else if (status >= 300) {
        DWORD mode = 0;
        const DWORD st = FailureState(status, mode);
        call_->phase = Call::Phase::Disconnected;
        events_->CallState(call_->callId, st, mode);
      }
      return;
    case nua_r_refer:
      // An accepted REFER only means that the far end will try; the result comes by NOTIFY.
      if (call_->transferring && status >= 300) TransferFailed();
      return;
    case nua_i_notify:
      if (call_->transferring) OnTransferNotify(sip);
      return;
    default:
      return;
  }
}

// Ends the call from our side in any phase, but keeps the Call until Deallocate.
LONG SipLine::Drop(DWORD requestId, DWORD callId) {
  if (!call_ || call_->callId != callId) return LINEERR_INVALCALLHANDLE;
  // The call is already over for the owner, so the request succeeds without another IDLE event.
  if (call_->phase == Call::Phase::Idle || call_->phase == Call::Phase::HandedOff) {
    events_->Reply(requestId, 0);
    return 0;
  }
  ringTimer_.Stop();
  // The pending transfer gets its failure Reply before the drop gets its own.
  if (call_->transferring) {
    call_->transferring = false;
    transferTimer_.Stop();
    events_->Reply(call_->transferRequest, LINEERR_OPERATIONFAILED);
  }
  FinishGeneration(LINEGENERATETERM_CANCEL);
  // Must see the old phase to choose between 480, CANCEL and BYE. After a hang-up by the far end
  // it sends nothing.
  EndLeg(false);
  StopMedia();
  call_->phase = Call::Phase::Idle;
  events_->Reply(requestId, 0);
  events_->CallState(callId, LINECALLSTATE_IDLE, 0);
  return 0;
}

// Starts an outgoing call under the ID the owner supplies. Each failure after the Call is made
// frees it again, so the line is idle as before. An earlier call that has not been deallocated
// gives CALLUNAVAIL.
LONG SipLine::MakeCall(DWORD requestId, DWORD callId, std::string_view number) {
  if (events_ == nullptr) return LINEERR_INVALLINEHANDLE;
  if (call_) return LINEERR_CALLUNAVAIL;
  const std::string uri = account_->TargetUri(number);
  if (uri.empty()) return LINEERR_INVALADDRESS;
  call_ = std::make_unique<Call>();
  call_->callId = callId;
  call_->incoming = false;
  call_->phase = Call::Phase::Dialing;
  std::string error;
  if (!StartMedia(error)) {
    call_.reset();
    return LINEERR_RESOURCEUNAVAIL;
  }
  auto* leg = new CallLeg;
  leg->line = this;
  // The leg is given to the handle as its context, which is how later events find their way back
  // to it.
  leg->nh = nua_handle(account_->nua(), leg, SIPTAG_TO_STR(uri.c_str()), TAG_END());
  if (leg->nh == nullptr) {
    delete leg;
    StopMedia();
    call_.reset();
    return LINEERR_OPERATIONFAILED;
  }
  call_->leg = leg;
  const std::string sdp = OurSdp();
  const std::string& address = account_->config().mediaAddress;
  nua_invite(leg->nh, SOATAG_USER_SDP_STR(sdp.c_str()), SOATAG_RTP_SELECT(1),
             SOATAG_AUDIO_AUX("telephone-event"), SOATAG_ADDRESS(address.c_str()), TAG_END());
  account_->root().Kick();
  events_->Reply(requestId, 0);
  // Posted, so DIALING reaches the owner after this request has returned.
  PostState(callId, LINECALLSTATE_DIALING, 0);
  return 0;
}

// Asks the far end by REFER to call the target. Returning 0 only means that the request is under
// way: the Reply comes from OnTransferNotify, TransferFailed, FarEndGone or Drop, whichever is
// first. The timer gives up after 32 seconds.
LONG SipLine::BlindTransfer(DWORD requestId, DWORD callId, std::string_view number) {
  if (!call_ || call_->callId != callId) return LINEERR_INVALCALLHANDLE;
  if (call_->phase != Call::Phase::Connected || call_->leg == nullptr || call_->transferring)
    return LINEERR_INVALCALLSTATE;
  const std::string uri = account_->TargetUri(number);
  if (uri.empty()) return LINEERR_INVALADDRESS;
  call_->transferring = true;
  call_->transferRequest = requestId;
  nua_refer(call_->leg->nh, SIPTAG_REFER_TO_STR(uri.c_str()), TAG_END());
  account_->root().Kick();
  transferTimer_.Start(kTransferWaitMs);
  return 0;
}

// Reads the status line in the NOTIFY body, which reports how the far end's call to the target is
// going. "SIP/2.0 180 Ringing" gives 180 and the wait goes on; 200 completes the transfer; 486
// fails it.
void SipLine::OnTransferNotify(const sip_s* sip) {
  if (sip == nullptr || sip->sip_payload == nullptr) return;
  // Copied because the payload comes with a length, while sscanf needs a terminating zero.
  const std::string frag(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
  int code = 0;
  if (std::sscanf(frag.c_str(), "SIP/2.0 %d", &code) != 1 || code < 200) return;
  if (code >= 300) {
    TransferFailed();
    return;
  }
  // The target has the caller: our part of the call is over.
  call_->transferring = false;
  transferTimer_.Stop();
  const DWORD request = call_->transferRequest;
  FinishGeneration(LINEGENERATETERM_CANCEL);
  // The phase is still Connected, so this sends the BYE that takes us out of the call.
  EndLeg(false);
  StopMedia();
  call_->phase = Call::Phase::Idle;
  events_->Reply(request, 0);
  events_->CallState(call_->callId, LINECALLSTATE_IDLE, 0);
}

// Reached from the timer, a refused REFER or a failing NOTIFY; only the first one replies. The
// call itself stays connected, and another transfer can be tried.
void SipLine::TransferFailed() {
  if (!call_ || !call_->transferring) return;
  call_->transferring = false;
  transferTimer_.Stop();
  if (events_ != nullptr) events_->Reply(call_->transferRequest, LINEERR_OPERATIONFAILED);
}

// Returns at once; GenerateFinished reports the end. Digits are also accepted after the far end
// has hung up, as the RTP session lives on until Drop.
LONG SipLine::GenerateDigits(DWORD callId, DWORD digitMode, std::string_view digits, DWORD durationMs) {
  if (!call_ || call_->callId != callId) return LINEERR_INVALCALLHANDLE;
  if (digitMode != LINEDIGITMODE_DTMF) return LINEERR_INVALDIGITMODE;
  if (!call_->rtp || (call_->phase != Call::Phase::Connected && call_->phase != Call::Phase::Disconnected))
    return LINEERR_INVALCALLSTATE;
  // Comes before generating is set again, otherwise the cancel would be reported for the new
  // digits instead of the old ones.
  FinishGeneration(LINEGENERATETERM_CANCEL);
  call_->generating = true;
  call_->rtp->SendDigits(std::string(digits), static_cast<int>(durationMs));
  return 0;
}

LONG SipLine::GenerateTone(DWORD callId, DWORD toneMode, DWORD durationMs) {
  if (!call_ || call_->callId != callId) return LINEERR_INVALCALLHANDLE;
  if (toneMode != LINETONEMODE_BEEP) return LINEERR_INVALTONEMODE;
  if (!call_->rtp || (call_->phase != Call::Phase::Connected && call_->phase != Call::Phase::Disconnected))
    return LINEERR_INVALCALLSTATE;
  FinishGeneration(LINEGENERATETERM_CANCEL);
  call_->generating = true;
  // A duration of 0 gives a beep of 200 ms.
  call_->rtp->PlayTone(kBeepHz, durationMs > 0 ? static_cast<int>(durationMs) : 200);
  return 0;
}

// Passes a fax call to the configured fax target. Other media modes, an empty target or a call
// that is not connected give TARGETNOTFOUND and leave the call as it was.
LONG SipLine::Handoff(DWORD callId, DWORD mediaMode) {
  if (!call_ || call_->callId != callId) return LINEERR_INVALCALLHANDLE;
  const std::string& target = account_->config().faxTarget;
  if ((mediaMode & LINEMEDIAMODE_G3FAX) == 0 || target.empty()) return LINEERR_TARGETNOTFOUND;
  if (call_->phase != Call::Phase::Connected || call_->leg == nullptr) return LINEERR_TARGETNOTFOUND;
  const std::string uri = account_->TargetUri(target);
  if (uri.empty()) return LINEERR_TARGETNOTFOUND;
  // The fax side gets the caller by REFER; the leg finishes alone (BYE once the
  // fax side has answered or refused).
  CallLegBase* leg = call_->leg;
  // Detached before the REFER goes out, so its outcome does not come back to this line as a call
  // event.
  call_->leg = nullptr;
  leg->line = nullptr;
  leg->alone = CallLegBase::Alone::HandingOff;
  nua_refer(leg->nh, SIPTAG_REFER_TO_STR(uri.c_str()), TAG_END());
  account_->root().Kick();
  FinishGeneration(LINEGENERATETERM_CANCEL);
  StopMedia();
  // No state event is sent: the return value tells the owner. A later Drop in this phase just
  // replies with success.
  call_->phase = Call::Phase::HandedOff;
  return 0;
}

// The wave device exists from CONNECTED on and stays valid after a hang-up or Drop, until the Call
// is freed.
LONG SipLine::GetWaveId(DWORD callId, bool, int& waveId) {
  if (!call_ || call_->callId != callId) return LINEERR_INVALCALLHANDLE;
  if (!call_->media) return LINEERR_OPERATIONUNAVAIL;
  waveId = call_->media->WaveId();
  return 0;
}

// Frees the Call and its wave devices, which makes an open line idle again. A call that is still
// up is ended first, without any event; an unknown ID is ignored.
void SipLine::Deallocate(DWORD callId) {
  if (!call_ || call_->callId != callId) return;
  ringTimer_.Stop();
  transferTimer_.Stop();
  EndLeg(true);
  StopMedia();
  call_.reset();
}

}  // namespace tav::sip
