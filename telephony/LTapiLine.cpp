#include "telephony/LTapiLine.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "audio/engine/EngineTime.h"
#include "audio/stream/Factories.h"
#include "telephony/EndOfCallToneDetector.h"

namespace tav {

using namespace tapi;

namespace {

constexpr DWORD kApiVersion = 0x00010004;
constexpr DWORD kDevCapsBytes = 1264;
constexpr DWORD kCallInfoBytes = 1320;
constexpr DWORD kCallParamsBytes = 112;
constexpr std::size_t kLineNameChars = 259;
constexpr DWORD kBeepMs = 40;
// Message numbers above this are not the line's.
constexpr DWORD kLastLineMessage = 12;

// The service's process-wide state.
HLINEAPP gLineApp = 0;
DWORD gDeviceCount = 0;

// A variable-size structure of the service, asked again with more room until it fits.
template <class T, class Ask>
bool AskGrowing(std::vector<std::uint8_t>& buffer, DWORD firstBytes, Ask ask) {
  buffer.assign(firstBytes, 0);
  for (int tries = 0; tries < 8; ++tries) {
    auto* data = reinterpret_cast<T*>(buffer.data());
    data->dwTotalSize = static_cast<DWORD>(buffer.size());
    if (ask(data) != 0) return false;
    if (data->dwNeededSize <= data->dwTotalSize) return true;
    const DWORD needed = data->dwNeededSize;
    buffer.assign(needed, 0);
  }
  return false;
}

// With a disconnect or busy report: the provider did not promise that the audio before
// it is free of the exchange's tone.
bool ReportMayTrailTone(DWORD mode) { return (mode & LINEDISCONNECTMODE_TAVNOTONE) == 0; }

bool GetDevCaps(int device, std::vector<std::uint8_t>& buffer) {
  if (!LTapiLine::TapiInit() || device < 0 || static_cast<DWORD>(device) >= gDeviceCount) return false;
  DWORD version = 0;
  LINEEXTENSIONID extension{};
  if (lineNegotiateAPIVersion(gLineApp, static_cast<DWORD>(device), kApiVersion, kApiVersion,
                              &version, &extension) != 0)
    return false;
  return AskGrowing<LINEDEVCAPS>(buffer, kDevCapsBytes, [&](LINEDEVCAPS* caps) {
    return lineGetDevCaps(gLineApp, static_cast<DWORD>(device), version, 0, caps);
  });
}

}  // namespace

// ---- The service, process-wide. ----

bool LTapiLine::TapiInit() {
  if (gLineApp) return true;
  HLINEAPP app = 0;
  DWORD devices = 0;
  if (lineInitialize(&app, nullptr, &LTapiLine::LineCallback, nullptr, &devices) != 0) return false;
  gLineApp = app;
  gDeviceCount = devices;
  return true;
}

int LTapiLine::DeviceCount() { return static_cast<int>(gDeviceCount); }

void LTapiLine::TapiShutdown() {
  if (gLineApp) lineShutdown(gLineApp);
  gLineApp = 0;
  gDeviceCount = 0;
}

std::string LTapiLine::GetLineName(int device) {
  std::vector<std::uint8_t> buffer;
  if (!GetDevCaps(device, buffer)) return {};
  const auto* caps = reinterpret_cast<const LINEDEVCAPS*>(buffer.data());
  std::string name(FieldText(caps, caps->dwLineNameSize, caps->dwLineNameOffset));
  if (name.size() > kLineNameChars) name.resize(kLineNameChars);
  return name;
}

bool LTapiLine::IsVoiceLine(int device) {
  std::vector<std::uint8_t> buffer;
  if (!GetDevCaps(device, buffer)) return false;
  const auto* caps = reinterpret_cast<const LINEDEVCAPS*>(buffer.data());
  return (caps->dwMediaModes & LINEMEDIAMODE_AUTOMATEDVOICE) != 0;
}

// ---- Life of a line. ----

const char* ToString(TapiCallState state) {
  switch (state) {
    case TapiCallState::kIdle: return "idle";
    case TapiCallState::kDialling: return "dialling";
    case TapiCallState::kDropping: return "dropping";
    case TapiCallState::kAnswering: return "answering";
    case TapiCallState::kTransferring: return "transferring";
  }
  return "?";
}

LTapiLine::LTapiLine(Loop* loop) : loop_(loop), player_(loop), recorder_(loop) {
  player_.notify = static_cast<LTapiLinePlayerPart*>(this);
  player_.cookie = 0;
  player_.levelsEnabled = true;
  recorder_.notify = static_cast<LTapiLineRecorderPart*>(this);
  recorder_.cookie = 0;
}

LTapiLine::~LTapiLine() {
  // A stop ends a call in progress as the caller's hang-up would: the recording is
  // closed first, so the session keeps, flags and announces what it holds.
  if (recordState_ != kRecordNone) {
    recordState_ = kRecordNone;
    recordSink_.reset();
    recorder_.Stop();
  }
  EndCall();
  ReleaseHandlers();
  CloseLine();
  // The engines' last reports (Finished, Stopped) must not reach a half-destroyed line.
  recordState_ = kRecordNone;
  playing_ = false;
  recorder_.Stop();
  player_.Stop();
  recorder_.notify = nullptr;
  player_.notify = nullptr;
}

std::uint32_t LTapiLine::NowMs() const {
  return loop_ ? static_cast<std::uint32_t>(loop_->TickMs()) : 0;
}

bool LTapiLine::OpenLine(int device, std::uint8_t endOfCallMode) {
  TapiInit();
  CloseLine();
  if (!gLineApp || device < 0 || static_cast<DWORD>(device) >= gDeviceCount) return false;

  DWORD version = 0;
  LINEEXTENSIONID extension{};
  if (lineNegotiateAPIVersion(gLineApp, static_cast<DWORD>(device), kApiVersion, kApiVersion,
                              &version, &extension) != 0)
    return false;

  // Devices that cannot take both media modes at once are tried with less, down to
  // watching calls without owning them.
  struct Try {
    DWORD privileges;
    DWORD mediaModes;
  };
  static constexpr Try kTries[] = {
      {LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_UNKNOWN},
      {LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE},
      {LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_UNKNOWN},
      {LINECALLPRIVILEGE_MONITOR, 0},
  };
  HLINE opened = 0;
  LONG result = 0;
  const Try* used = nullptr;
  for (const Try& t : kTries) {
    used = &t;
    result = lineOpen(gLineApp, static_cast<DWORD>(device), &opened, version, 0,
                      reinterpret_cast<DWORD_PTR>(this), t.privileges, t.mediaModes, nullptr);
    if (result != LINEERR_INVALMEDIAMODE) break;
  }
  if (result != 0) {
    line_ = 0;
    return false;
  }
  line_ = opened;
  openedPrivileges_ = used->privileges;
  openedMediaModes_ = used->mediaModes;
  lineSetStatusMessages(line_, LINEDEVSTATE_RINGING, 0);
  lineSetNumRings(line_, 0, 0);  // a hint to other programs on the line
  callState_ = TapiCallState::kIdle;
  endOfCallMode_ = endOfCallMode;
  return true;
}

void LTapiLine::CloseLine() {
  if (line_) {
    HangUp();
    lineClose(line_);
  }
  line_ = 0;
  call_ = 0;
  openedPrivileges_ = 0;
  openedMediaModes_ = 0;
}

bool LTapiLine::MakeCall(std::optional<std::string_view> number) {
  if (!line_) return false;
  if (!call_) {
    std::vector<std::uint8_t> buffer(kCallParamsBytes, 0);
    auto* params = reinterpret_cast<LINECALLPARAMS*>(buffer.data());
    params->dwTotalSize = kCallParamsBytes;
    params->dwBearerMode = LINEBEARERMODE_VOICE;
    params->dwMediaMode = LINEMEDIAMODE_AUTOMATEDVOICE;
    params->dwCallParamFlags = LINECALLPARAMFLAGS_IDLE;
    params->dwAddressMode = LINEADDRESSMODE_ADDRESSID;
    params->dwAddressID = 0;
    callState_ = TapiCallState::kDialling;
    const std::string dialled(number.value_or(std::string_view{}));
    HCALL placed = 0;
    lastRequest_ = lineMakeCall(line_, &placed, dialled.c_str(), 0, params);
    if (lastRequest_ < 0) {
      callState_ = TapiCallState::kIdle;
      return false;
    }
    if (lastRequest_ == 0) callState_ = TapiCallState::kIdle;
    call_ = placed;
    SetCallerNumber("");
    SetCallerName("");
    return true;
  }
  // A call is offered: it can only be answered, not dialled over.
  if (number) return false;
  lastRequest_ = lineAnswer(call_, nullptr, 0);
  return lastRequest_ >= 1;
}

// ---- LPhoneLine ----

void LTapiLine::GenerateDigits(std::string_view digits) {
  Stop();
  if (!call_) return;
  if (digits.empty()) {
    RaiseDigitsGenerated();
    return;
  }
  digitTick_ = NowMs();
  const std::string text(digits);
  if (lineGenerateDigits(call_, LINEDIGITMODE_DTMF, text.c_str(), 0) != 0) RaiseDigitsGenerated();
}

void LTapiLine::BlindTransfer(std::string_view number) {
  if (!call_) return;
  Stop();
  callState_ = TapiCallState::kTransferring;
  const std::string text(number);
  lastRequest_ = lineBlindTransfer(call_, text.c_str(), 0);
  if (lastRequest_ < 0) {
    // Refused: the caller is not left on a line nobody serves.
    callState_ = TapiCallState::kDropping;
    lastRequest_ = lineDrop(call_, nullptr, 0);
  }
}

void LTapiLine::HangUp() {
  Stop();
  if (!call_) return;
  callState_ = TapiCallState::kDropping;
  lastRequest_ = lineDrop(call_, nullptr, 0);
}

void LTapiLine::Beep() {
  if (call_) lineGenerateTone(call_, LINETONEMODE_BEEP, kBeepMs, 0, nullptr);
}

void LTapiLine::HandOffToFax() {
  if (!call_) return;
  Stop();
  lineSetMediaMode(call_, LINEMEDIAMODE_G3FAX);
  if (lineHandoff(call_, nullptr, LINEMEDIAMODE_G3FAX) != 0 &&
      lineHandoff(call_, nullptr, LINEMEDIAMODE_UNKNOWN) != 0) {
    HangUp();
    return;
  }
  // Another program has the call now; this one only watches until it lets go.
  lineSetCallPrivilege(call_, LINECALLPRIVILEGE_MONITOR);
  lineDeallocateCall(call_);
  call_ = 0;
  EndCall();
}

void LTapiLine::PlayFile(SourceRef source) {
  Stop();
  ChannelFactory(1).ApplyInPlace(source);
  ResampleFactory(8000).ApplyInPlace(source);
  player_.deviceId = static_cast<std::int8_t>(waveOutId_ & 0xFF);
  playing_ = true;
  if (!player_.Play(source, LSoundPlayer::kPlayPrefill)) {
    playing_ = false;
    RaisePlayDone();
  }
}

void LTapiLine::RecordFile(SinkRef sink, int silenceTime10k, std::int8_t thresholdDb,
                           int maxTime10k) {
  Stop();
  if (sink && RecordingUsesToneDetector(endOfCallMode_))
    sink = EndOfCallToneDetector::Create(sink, &toneDetected_);
  StartRecording(std::move(sink), silenceTime10k, thresholdDb, maxTime10k, kRecordFile);
}

void LTapiLine::Listen(int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) {
  Stop();
  const ListenLimits limits = NormaliseListen(silenceTime10k, thresholdDb, maxTime10k);
  if (limits.doneAtOnce) {
    RaiseListenDone();
    return;
  }
  // Listening keeps nothing, but an exchange tone still ends it.
  StartRecording(EndOfCallToneDetector::Create(nullptr, &toneDetected_), limits.silenceTime10k,
                 limits.thresholdDb, limits.maxTime10k, kRecordListen);
}

void LTapiLine::StartRecording(SinkRef sink, int silenceTime10k, std::int8_t thresholdDb,
                               int maxTime10k, RecordState state) {
  // The recorder goes back to waiting after its own silence limit, which is capped;
  // the line's watchdog ends the recording once the rest of the silence has passed.
  int recorderLimit = 0;
  int lineAllowance = 0;
  if (silenceTime10k < 64000) {
    const int s = std::max(silenceTime10k, 8000);
    recorderLimit = s - 4000;
    lineAllowance = 4000;
  } else {
    recorderLimit = kRecorderSilenceCap10k;
    lineAllowance = silenceTime10k - kRecorderSilenceCap10k;
  }
  recorderSilenceLimit10k_ = recorderLimit;
  silenceStart_ = NowMs() + kSilenceGraceMs;
  silenceAllowance_ = lineAllowance / 10;

  recorder_.deviceId = static_cast<std::int8_t>(waveInId_ & 0xFF);
  // Cleared before the recorder's first report as well, so a flag left by the last
  // recording cannot end this one.
  toneDetected_ = 0;
  if (!recorder_.Start(sink, LSoundRecorder::kStartDeviceStopped, recorderLimit, thresholdDb,
                       maxTime10k)) {
    HangUp();
    return;
  }
  recordSink_ = std::move(sink);
  recordState_ = state;
  toneDetected_ = 0;
  if (recorder_.status != LSoundRecorder::kIdle && recorder_.Device()) recorder_.Device()->Start();
}

void LTapiLine::Stop() {
  playing_ = false;
  player_.Stop();
  SinkRef sink = std::move(recordSink_);
  if (recordState_ == kRecordFile && recorder_.status == LSoundRecorder::kSound) {
    recordState_ = kRecordNone;
    recorder_.Stop();
    // What ended the recording in sound was most likely the caller's key: its tone goes.
    if (sink) {
      const std::int64_t length = EngineFramesToTime(sink->framesWritten, sink->sampleRate) - kStopCut10k;
      if (length > 0) sink->SetLength(EngineTimeToFrames(length, sink->sampleRate));
    }
  } else {
    recordState_ = kRecordNone;
    recorder_.Stop();
  }
}

bool LTapiLine::IsRecording() const {
  return recordState_ == kRecordFile && recorder_.status != LSoundRecorder::kIdle;
}

void LTapiLine::EndCallAudio(bool mayTrailTone) {
  if (recordState_ == kRecordFile) {
    recordState_ = kRecordNone;
    SinkRef sink = std::move(recordSink_);
    recorder_.Stop();
    // The recorder has already trimmed to just after the last sound; a late report or
    // the detector means that "sound" was the exchange's tone, which goes too.
    if (mayTrailTone && sink) {
      const std::int64_t length = EngineFramesToTime(sink->framesWritten, sink->sampleRate) - kToneCut10k;
      sink->SetLength(length < 1 ? 0 : EngineTimeToFrames(length, sink->sampleRate));
    }
  } else if (recordState_ == kRecordListen) {
    recordState_ = kRecordNone;
    recordSink_.reset();
    recorder_.Stop();
  }
  RaiseRemoteHangUp();
}

// ---- The engines' reports. ----

void LTapiLine::OnPlayerFinished() {
  if (!playing_) return;
  playing_ = false;
  RaisePlayDone();
}

void LTapiLine::OnPlayerPosition(std::int32_t time) { RaisePlayProgress(static_cast<std::uint32_t>(time)); }

void LTapiLine::OnPlayerLevels(const LevelRecord& levels) {
  RaisePlayLevel(static_cast<std::int8_t>(levels.Single()));
}

void LTapiLine::OnRecorderStopped() {
  if (recordState_ == kRecordFile) {
    recordState_ = kRecordNone;
    recordSink_.reset();
    RaiseRecordDone();
  } else if (recordState_ == kRecordListen) {
    recordState_ = kRecordNone;
    recordSink_.reset();
    RaiseListenDone();
  }
}

void LTapiLine::OnRecorderPosition(std::int32_t time) {
  if (recordState_ == kRecordFile && recordSink_ && !recordSink_->IsValid()) {
    // The file takes no more (a full disk): the recording ends here, keeping what it
    // holds, and the call goes on as after any recording's end (OnRecorderStopped).
    recorder_.Stop();
    return;
  }
  if ((toneDetected_ & kToneDetected) && !(toneDetected_ & kToneActedOn)) {
    toneDetected_ |= kToneActedOn;
    EndCallAudio(true);
    return;
  }
  if (recordState_ == kRecordFile) RaiseRecordProgress(static_cast<std::uint32_t>(time));
}

void LTapiLine::OnRecorderLevels(const LevelRecord& levels) {
  if (recordState_ == kRecordNone) return;
  const std::uint32_t now = NowMs();
  if (recorder_.status == LSoundRecorder::kWaitingForSound) {
    // Unsigned on purpose: during the grace period now is before silenceStart, which
    // reads as a huge count and never ends the recording.
    const std::uint32_t silent = now - silenceStart_;
    if (silent > static_cast<std::uint32_t>(silenceAllowance_) && silent < 0x80000000u) {
      recorder_.Stop();
      return;
    }
  } else if (recorder_.status == LSoundRecorder::kSound) {
    silenceStart_ = now;
  }
  if (recordState_ == kRecordFile) RaiseRecordLevel(static_cast<std::int8_t>(levels.Single()));
}

// ---- The service's messages. ----

void LTapiLine::LineCallback(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwInstance,
                                      DWORD_PTR dwParam1, DWORD_PTR dwParam2, DWORD_PTR dwParam3) {
  auto* line = reinterpret_cast<LTapiLine*>(dwInstance);
  if (!line || dwMessage > kLastLineMessage) return;
  line->OnMessage(hDevice, dwMessage, dwParam1, dwParam2, dwParam3);
}

void LTapiLine::OnMessage(DWORD hDevice, DWORD message, DWORD_PTR param1, DWORD_PTR param2,
                          DWORD_PTR param3) {
  switch (message) {
    case LINE_CALLSTATE:
      OnCallState(static_cast<HCALL>(hDevice), static_cast<DWORD>(param1), static_cast<DWORD>(param2),
                  static_cast<DWORD>(param3));
      break;
    case LINE_GENERATE:
      RaiseDigitsGenerated();
      break;
    case LINE_LINEDEVSTATE:
      if (param1 == LINEDEVSTATE_RINGING) OnRinging(static_cast<DWORD>(param3));
      break;
    case LINE_MONITORDIGITS:
      if (param2 == LINEDIGITMODE_DTMF && call_) {
        // The line's own generated tones come back as keys for a while.
        if (NowMs() - digitTick_ < kDigitEchoGuardMs) break;
        RaiseDigit(static_cast<char>(param1 & 0xFF));
      }
      break;
    case LINE_MONITORMEDIA:
      if (param1 == LINEMEDIAMODE_G3FAX) RaiseFaxTone();
      break;
    case LINE_REPLY:
      if (static_cast<std::int32_t>(param1) == lastRequest_) {
        if (param2 != 0 && callState_ == TapiCallState::kDialling) call_ = 0;  // the dial failed
        if (param2 != 0 && callState_ == TapiCallState::kTransferring && call_) {
          // Refused after it was sent (a SIP REFER is answered later): the caller is
          // not left on a line nobody serves, as when the service refuses at once.
          callState_ = TapiCallState::kDropping;
          lastRequest_ = lineDrop(call_, nullptr, 0);
          break;
        }
        callState_ = TapiCallState::kIdle;
      }
      break;
    default:
      break;
  }
}

std::uint32_t LTapiLine::GetWaveId(const char* deviceClass) const {
  std::vector<std::uint8_t> buffer(sizeof(VARSTRING) + sizeof(DWORD), 0);
  auto* id = reinterpret_cast<VARSTRING*>(buffer.data());
  id->dwTotalSize = static_cast<DWORD>(buffer.size());
  DWORD value = 0;
  if (lineGetID(line_, 0, call_, LINECALLSELECT_CALL, id, deviceClass) != 0 || !VarStringDword(id, &value))
    return 0;
  return value;
}

void LTapiLine::TakeCall(HCALL hCall) {
  if (hCall == call_) return;
  if (call_) lineDeallocateCall(call_);
  call_ = hCall;
  answering_ = false;
}

void LTapiLine::OnCallState(HCALL hCall, DWORD stateParam, DWORD mode, DWORD privilege) {
  if (privilege == LINECALLPRIVILEGE_OWNER && hCall != call_) TakeCall(hCall);
  const DWORD state = stateParam & 0x00FFFFFF;
  switch (state) {
    case LINECALLSTATE_CONNECTED: {
      if (!call_) break;
      lineMonitorDigits(call_, LINEDIGITMODE_DTMF);
      lineMonitorMedia(call_, LINEMEDIAMODE_G3FAX);
      waveOutId_ = GetWaveId("wave/out");
      waveInId_ = GetWaveId("wave/in");
      digitTick_ = NowMs() - 1000;  // keys count from the first moment
      endOfCallMode_ &= static_cast<std::uint8_t>(~kEndOfCallFarEndGone);
      BeginCall();
      break;
    }
    case LINECALLSTATE_DISCONNECTED:
      if (!call_ || callState_ == TapiCallState::kDropping) break;
      [[fallthrough]];
    case LINECALLSTATE_BUSY:
      if (playing_ && !(endOfCallMode_ & kEndOfCallReportsWhilePlaying) && ReportMayTrailTone(mode)) {
        // The owner does not trust these reports while a message plays (some exchanges
        // send them on echo); the next recordings listen for the tone instead. A report
        // made the moment the far end left (a SIP BYE) is no echo and ends the call.
        endOfCallMode_ |= kEndOfCallFarEndGone;
      } else {
        EndCallAudio(ReportMayTrailTone(mode));
        endOfCallMode_ |= kEndOfCallFarEndGone;
      }
      break;
    case LINECALLSTATE_IDLE:
      if (!call_) break;
      lineDeallocateCall(call_);
      call_ = 0;
      EndCall();
      break;
    default:
      break;
  }
}

void LTapiLine::OnRinging(DWORD ringCount) {
  if (!call_) {
    std::vector<std::uint8_t> buffer(sizeof(LINECALLLIST) + sizeof(HCALL), 0);
    auto* list = reinterpret_cast<LINECALLLIST*>(buffer.data());
    list->dwTotalSize = static_cast<DWORD>(buffer.size());
    if (lineGetNewCalls(line_, 0, LINECALLSELECT_LINE, list) == 0 && list->dwCallsNumEntries > 0) {
      HCALL h = 0;
      std::memcpy(&h, buffer.data() + list->dwCallsOffset, sizeof(HCALL));
      lineSetCallPrivilege(h, LINECALLPRIVILEGE_OWNER);
      TakeCall(h);
    }
  }
  if (!call_ || answering_) return;
  ReadCallerId();
  if (DeliverRing(static_cast<int>(ringCount))) {
    answering_ = true;
    callState_ = TapiCallState::kAnswering;
    lastRequest_ = lineAnswer(call_, nullptr, 0);
  }
}

void LTapiLine::ReadCallerId() {
  SetCallerNumber("");
  SetCallerName("");
  if (!call_) return;
  std::vector<std::uint8_t> buffer;
  if (!AskGrowing<LINECALLINFO>(buffer, kCallInfoBytes,
                                [&](LINECALLINFO* info) { return lineGetCallInfo(call_, info); }))
    return;
  const auto* info = reinterpret_cast<const LINECALLINFO*>(buffer.data());
  const DWORD flags = info->dwCallerIDFlags;
  // A withheld number wins over anything else the network sent with it.
  if (flags & LINECALLPARTYID_BLOCKED) {
    SetCallerNumber("Blocked");
  } else if (flags & LINECALLPARTYID_OUTOFAREA) {
    SetCallerNumber("Out Of Area");
  } else if (flags & LINECALLPARTYID_UNKNOWN) {
    SetCallerNumber("Unknown");
  } else if (flags & LINECALLPARTYID_UNAVAIL) {
    SetCallerNumber("Unavailable");
  } else {
    // Both are cut to 31 bytes by the setters, never inside a UTF-8 character.
    if (flags & LINECALLPARTYID_ADDRESS)
      SetCallerNumber(FieldText(info, info->dwCallerIDSize, info->dwCallerIDOffset));
    if (flags & LINECALLPARTYID_NAME)
      SetCallerName(FieldText(info, info->dwCallerIDNameSize, info->dwCallerIDNameOffset));
  }
}

}  // namespace tav
