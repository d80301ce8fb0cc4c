// A telephone line reached through the telephony service (platform/tapi): one object
// per configured line. It offers rings to its call session, reads caller ID, collects
// touch-tone keys, plays audio to the caller through the call's wave-out device and
// records or listens through its wave-in device, transfers, hands fax calls on, places
// outgoing calls for message forwarding, and ends a recording when the far end hangs
// up or the exchange plays its end-of-call tone.
//
// Audio: the player plays with pre-fill (4.2 s queued before output starts) after the
// source has been made 8000 Hz mono. The recorder is sound-activated; the line adds a
// watchdog of its own on top of the recorder's silence limit, because the recorder
// returns to waiting after a silence instead of stopping (see RecordFile). The end of
// a recording loses what cannot belong to the message: 0.4 s of key tone when Stop
// ends it in sound, 4.5 s of exchange tone when the detector heard a tone or the
// service's disconnect report may have come late, after one. A hang-up the provider
// reports the moment it happens (a SIP BYE) cuts nothing: the caller's last words stay.
//
// Thread rules: loop thread only. The service delivers its messages on the loop with
// this object as callback instance; operations raise events from inside themselves
// where LPhoneLine says so. Nothing is locked. Never destroy a line from inside one of
// its own events.
//
// Ownership: owns its player and recorder (whose notify pointers point back at it)
// and, through LPhoneLine, its answer handler. The service's process-wide state
// (application handle, device count) is shared by all lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/engine/LPlayerNotify.h"
#include "audio/engine/LRecorderNotify.h"
#include "audio/engine/LSoundPlayer.h"
#include "audio/engine/LSoundRecorder.h"
#include "platform/loop/Loop.h"
#include "platform/tapi/Tapi.h"
#include "telephony/LPhoneLine.h"

namespace tav {

// The player's and the recorder's reports arrive through two notify interfaces whose
// Position and Levels have the same signatures; these parts keep them apart and hand
// the three reports the line uses on to its own operations.
class LTapiLinePlayerPart : public LPlayerNotify {
 public:
  void Finished(std::uint32_t) final { OnPlayerFinished(); }
  void Position(std::uint32_t, std::int32_t time) final { OnPlayerPosition(time); }
  void Levels(const LevelRecord& levels, std::uint32_t) final { OnPlayerLevels(levels); }

 protected:
  virtual void OnPlayerFinished() = 0;
  virtual void OnPlayerPosition(std::int32_t time) = 0;
  virtual void OnPlayerLevels(const LevelRecord& levels) = 0;
};

class LTapiLineRecorderPart : public LRecorderNotify {
 public:
  void Stopped(std::uint32_t) final { OnRecorderStopped(); }
  void Position(std::uint32_t, std::int32_t time) final { OnRecorderPosition(time); }
  void Levels(const LevelRecord& levels, std::uint32_t) final { OnRecorderLevels(levels); }

 protected:
  virtual void OnRecorderStopped() = 0;
  virtual void OnRecorderPosition(std::int32_t time) = 0;
  virtual void OnRecorderLevels(const LevelRecord& levels) = 0;
};

// What the line is doing with its call on its own (the session's state is engine's
// CallState).
enum class TapiCallState : std::uint8_t { kIdle = 0, kDialling = 1, kDropping = 2, kAnswering = 3, kTransferring = 4 };
const char* ToString(TapiCallState state);

class LTapiLine : public LPhoneLine, public LTapiLinePlayerPart, public LTapiLineRecorderPart {
 public:
  // recordState values.
  enum RecordState : std::uint8_t { kRecordNone = 0, kRecordFile = 1, kRecordListen = 2 };

  // Keys reported within this long after digits were generated are the line's own
  // tones coming back and are ignored.
  static constexpr std::uint32_t kDigitEchoGuardMs = 851;
  // The recorder's silence limit is capped here; the line's watchdog covers the rest.
  static constexpr int kRecorderSilenceCap10k = 60000;
  // The first seconds of a recording never count as silence for the line's watchdog.
  static constexpr std::uint32_t kSilenceGraceMs = 5000;
  // Cut off a recording that Stop ends while the caller is heard (the key tone).
  static constexpr int kStopCut10k = 4000;
  // Cut off a recording that an exchange tone ended (the tone, the disconnect noise).
  static constexpr int kToneCut10k = 45000;

  // loop: where the player and the recorder report; null makes every play and record
  // fail to start.
  explicit LTapiLine(Loop* loop = Loop::Current());
  // Deletes the handlers, closes the line, then destroys the recorder and the player.
  ~LTapiLine() override;

  // ---- The telephony service, process-wide. ----
  // Initialises the service once; true when it is (or already was) usable.
  static bool TapiInit();
  // Device count found by TapiInit (0 before).
  static int DeviceCount();
  // The device's line name (at most 259 characters); empty when it cannot be asked.
  static std::string GetLineName(int device);
  // True when the device can carry automated voice calls.
  static bool IsVoiceLine(int device);
  // Shuts the service down so that the next TapiInit starts afresh (program end, tests).
  // No line may be open.
  static void TapiShutdown();

  // ---- The line manager's and the forward scheduler's operations. ----
  // Opens device with the end-of-call detection mode ([settings] endofcalldetectmode);
  // false when it cannot be opened (the line then never rings).
  bool OpenLine(int device, std::uint8_t endOfCallMode);
  // Hangs up and closes the line.
  void CloseLine();
  // Places an outgoing call to number; without a number, answers an offered call
  // instead. False when no line is open, the service refuses, or a number is given
  // while a call is offered.
  bool MakeCall(std::optional<std::string_view> number);

  // ---- LPhoneLine ----
  void GenerateDigits(std::string_view digits) override;
  void BlindTransfer(std::string_view number) override;
  void HangUp() override;
  void Beep() override;
  void HandOffToFax() override;
  void PlayFile(SourceRef source) override;
  // The silence time is split between the recorder and the line: below 6.4 s it is
  // raised to at least 0.8 s and the line allows the last 0.4 s itself; from 6.4 s
  // the recorder gets 6 s and the line the rest.
  void RecordFile(SinkRef sink, int silenceTime10k, std::int8_t thresholdDb,
                  int maxTime10k) override;
  void Listen(int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) override;
  void Stop() override;
  bool IsRecording() const override;

  // ---- Read-only state, for the forward scheduler, displays and tests. ----
  bool IsOpen() const { return line_ != 0; }
  // What the line was opened with (LINECALLPRIVILEGE_*, LINEMEDIAMODE_*).
  tapi::DWORD OpenedPrivileges() const { return openedPrivileges_; }
  tapi::DWORD OpenedMediaModes() const { return openedMediaModes_; }
  bool HasCall() const { return call_ != 0; }
  // A call is being placed (MakeCall until the service has answered the request).
  bool IsPlacingCall() const { return callState_ == TapiCallState::kDialling; }
  TapiCallState GetCallState() const { return callState_; }
  std::uint8_t GetRecordState() const { return recordState_; }
  std::uint8_t EndOfCallMode() const { return endOfCallMode_; }
  std::uint8_t ToneDetected() const { return toneDetected_; }
  bool IsPlaying() const { return playing_; }
  // Silence split of the running recording: the recorder's limit (1/10000 s) and the
  // line's allowance (milliseconds).
  int RecorderSilenceLimit10k() const { return recorderSilenceLimit10k_; }
  int SilenceAllowanceMs() const { return silenceAllowance_; }

  // The service's message callback; dwInstance is the line object.
  static void LineCallback(tapi::DWORD hDevice, tapi::DWORD dwMessage, tapi::DWORD_PTR dwInstance,
                           tapi::DWORD_PTR dwParam1, tapi::DWORD_PTR dwParam2,
                           tapi::DWORD_PTR dwParam3);

 protected:
  // ---- The engines' reports (slots 10 to 15). ----
  void OnPlayerFinished() override;
  void OnPlayerPosition(std::int32_t time) override;
  void OnPlayerLevels(const LevelRecord& levels) override;
  void OnRecorderStopped() override;
  void OnRecorderPosition(std::int32_t time) override;
  void OnRecorderLevels(const LevelRecord& levels) override;

 private:
  void OnMessage(tapi::DWORD hDevice, tapi::DWORD message, tapi::DWORD_PTR param1,
                 tapi::DWORD_PTR param2, tapi::DWORD_PTR param3);
  void OnCallState(tapi::HCALL hCall, tapi::DWORD state, tapi::DWORD mode, tapi::DWORD privilege);
  void OnRinging(tapi::DWORD ringCount);
  // The call's line media device of class "wave/out" or "wave/in" (0 when none).
  std::uint32_t GetWaveId(const char* deviceClass) const;
  void ReadCallerId();
  // The far end is gone: ends a running recording or listening and raises
  // OnRemoteHangUp. mayTrailTone: the audio before this moment may carry the
  // exchange's tone (found by the detector, or reported late by the service).
  void EndCallAudio(bool mayTrailTone);
  void StartRecording(SinkRef sink, int silenceTime10k, std::int8_t thresholdDb,
                      int maxTime10k, RecordState state);
  void TakeCall(tapi::HCALL hCall);
  std::uint32_t NowMs() const;

  Loop* loop_;
  LSoundPlayer player_;      // destroyed after the recorder
  LSoundRecorder recorder_;
  SinkRef recordSink_;       // what the recorder writes into (the detector when there is one)

  std::uint8_t toneDetected_ = 0;
  tapi::HLINE line_ = 0;
  tapi::DWORD openedPrivileges_ = 0;
  tapi::DWORD openedMediaModes_ = 0;
  tapi::HCALL call_ = 0;
  std::uint32_t waveOutId_ = 0;
  std::uint32_t waveInId_ = 0;
  bool playing_ = false;
  std::uint8_t recordState_ = kRecordNone;
  std::uint32_t silenceStart_ = 0;
  std::int32_t silenceAllowance_ = 0;
  std::int32_t recorderSilenceLimit10k_ = 0;
  std::uint32_t digitTick_ = 0;
  bool answering_ = false;
  std::int32_t lastRequest_ = 0;
  TapiCallState callState_ = TapiCallState::kIdle;
  std::uint8_t endOfCallMode_ = 0;
};

}  // namespace tav
