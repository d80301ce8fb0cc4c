// Scripted calls for the session tests: a data folder, a virtual-time loop, a line
// whose operations take their time on that loop, and one transcript in which the
// line's operations and the session's trace (states, plays, log entries) appear in
// order, each with its time in seconds from the start ("18.000 play OGMs/Main.wav").
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/wav/WavFiles.h"
#include "engine/EngineNotify.h"
#include "engine/LCallSession.h"
#include "engine/SessionTrace.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/profile/Profile.h"
#include "store/CivilTime.h"
#include "store/Folders.h"
#include "store/Settings.h"
#include "support/TempFolder.h"
#include "telephony/LPhoneLine.h"

namespace tav::test {

using Transcript = std::vector<std::string>;

inline std::string Stamp(const VirtualLoop& loop) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(loop.TickMs()) / 1000.0);
  return text;
}

// A line whose operations last as long as they would on a telephone: a play as long
// as its source, a listen its maximum time, digits 100 ms each, a recording its
// maximum time. HangUp ends the call from the loop, as a line does once the call is
// idle.
class ScriptedLine : public LPhoneLine {
 public:
  ScriptedLine(VirtualLoop& loop, Transcript& log)
      : loop_(loop), log_(log), timer_(loop, [this] { Finish(); }) {}
  ~ScriptedLine() override { ReleaseHandlers(); }

  void GenerateDigits(std::string_view digits) override {
    Note("dial " + std::string(digits));
    Stop();
    if (!inCall) return;
    if (digits.empty()) return RaiseDigitsGenerated();
    Begin(Op::Digits, 100 * static_cast<std::int64_t>(digits.size()));
  }
  void BlindTransfer(std::string_view number) override {
    Note("transfer " + std::string(number));
    Stop();
    EndSoon();
  }
  void HangUp() override {
    Note("hangup");
    Stop();
    EndSoon();
  }
  void HandOffToFax() override {
    Note("faxhandoff");
    Stop();
    EndSoon();
  }
  void PlayFile(SourceRef source) override {
    Stop();
    lastSource = source;
    if (!source || !source->IsValid()) return RaisePlayDone();
    const std::int64_t ms = source->GetLength() * 1000 / source->sampleRate;
    Begin(Op::Play, ms);
  }
  void RecordFile(SinkRef sink, int silenceTime10k, std::int8_t thresholdDb,
                  int maxTime10k) override {
    Note("record silence=" + std::to_string(silenceTime10k) + " threshold=" +
         std::to_string(thresholdDb) + " max=" + std::to_string(maxTime10k));
    Stop();
    if (!sink || !sink->IsValid()) return HangUp();
    Begin(Op::Record, maxTime10k / 10);
  }
  void Listen(int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) override {
    const ListenLimits limits = NormaliseListen(silenceTime10k, thresholdDb, maxTime10k);
    Note("listen " + std::to_string(limits.maxTime10k));
    Stop();
    if (limits.doneAtOnce) return RaiseListenDone();
    Begin(Op::Listen, limits.maxTime10k / 10);
  }
  void Stop() override {
    op_ = Op::None;
    timer_.Stop();
  }
  bool IsRecording() const override { return op_ == Op::Record; }

  // The caller's side.
  void Connect() {
    inCall = true;
    BeginCall();
  }
  void CallerHangsUp() {
    Stop();
    if (!inCall) return;
    RaiseRemoteHangUp();
    EndSoon();
  }

  bool inCall = false;
  SourceRef lastSource;

 private:
  enum class Op { None, Play, Listen, Digits, Record };

  void Note(const std::string& what) { log_.push_back(Stamp(loop_) + " " + what); }
  void Begin(Op op, std::int64_t ms) {
    op_ = op;
    timer_.Start(ms);
  }
  void Finish() {
    const Op op = std::exchange(op_, Op::None);
    switch (op) {
      case Op::Play: return RaisePlayDone();
      case Op::Listen: return RaiseListenDone();
      case Op::Digits: return RaiseDigitsGenerated();
      case Op::Record: return RaiseRecordDone();
      case Op::None: return;
    }
  }
  void EndSoon() {
    loop_.Post([this] {
      if (!inCall) return;
      inCall = false;
      EndCall();
    });
  }

  VirtualLoop& loop_;
  Transcript& log_;
  Timer timer_;
  Op op_ = Op::None;
};

// Every call of the engine notification interface, as text.
class NotifyRecorder : public EngineNotify {
 public:
  void AnnounceCall(const std::string& path) override { Note("+3 " + path); }
  void MessageRecordingStarted(bool screen, const std::string& ini) override {
    Note("+4 " + std::to_string(screen) + " " + ini);
  }
  void MessagePlayed(const std::string& ini) override { Note("+5 " + ini); }
  void MessageDeleted(const std::string& ini) override { Note("+6 " + ini); }
  void MessagesAwaitDispatch() override { Note("+7"); }
  void MessagesAwaitForwarding() override { Note("+8"); }
  void ForwardCallConnected(std::string& mailboxFile) override {
    Note("+9");
    mailboxFile = forwardMailbox;
  }
  void CallerIdPopup(const std::string& text) override { Note("+10 " + text); }
  void NewMessageStored() override { Note("+11"); }

  std::vector<std::string> calls;
  std::string forwardMailbox;

 private:
  void Note(const std::string& what) { calls.push_back(what); }
};

// Paths in the transcript are relative to the data folder.
class Tracer : public SessionTrace {
 public:
  Tracer(VirtualLoop& loop, Transcript& log, std::string dataFolder)
      : loop_(loop), log_(log), data_(std::move(dataFolder)) {}
  void StateChanged(CallState s) override {
    if (states) log_.push_back(Stamp(loop_) + " state " + ToString(s));
  }
  void Playing(const std::string& what) override {
    std::string text = what;
    for (std::size_t at; (at = text.find(data_)) != std::string::npos;) text.erase(at, data_.size());
    log_.push_back(Stamp(loop_) + " play " + text);
  }
  void Logged(const std::string& text) override {
    log_.push_back(Stamp(loop_) + " log " + text);
    logged.push_back(text);
  }

  bool states = false;  // off by default: most tests read better without them
  std::vector<std::string> logged;

 private:
  VirtualLoop& loop_;
  Transcript& log_;
  std::string data_;
};

// 2026-12-14 was a Monday.
inline std::int64_t WallMs(int year, int month, int day, int hour, int minute = 0) {
  return CivilToLocalSeconds(year, month, day, hour, minute, 0) * 1000;
}

// Writes an 8000 Hz mono PCM file of ms milliseconds, every sample at value.
inline void WriteWav(const std::string& path, int ms, std::int32_t value = 0x10000) {
  SinkRef sink = OpenWavWriter(path, 8000, 0, 16, 1);
  std::vector<std::int32_t> samples(static_cast<std::size_t>(ms) * 8, value);
  sink->Write(samples.data(), static_cast<std::int32_t>(samples.size()));
}

class SessionHarness {
 public:
  using Keys = std::vector<std::pair<std::string, std::string>>;

  explicit SessionHarness(std::int64_t startWallMs = WallMs(2026, 12, 14, 10),
                          std::string folder = {})
      : loop(startWallMs) {
    Loop::SetCurrent(&loop);
    data = folder.empty() ? dir.path() : folder;
    UseDataFolder(data);
    for (const char* sub : {"System Prompts", "MailBoxes", "OGMs", "Logs"})
      std::filesystem::create_directories(data + sub);
    SetEngineNotify(&notify);
    tracer = std::make_unique<Tracer>(loop, log, data);
    NewLine();
    for (const char* p : {"GoodBye", "InvalidOption", "InvalidNumber", "RecordTone"})
      Prompt(p, 1000);
    Ogm("Default Answering Message", 2000, {});
  }
  ~SessionHarness() {
    line.reset();
    SetEngineNotify(nullptr);
    profile::FlushAll();
  }

  // A new line and session on the same data folder (a restart).
  void NewLine(int lineNumber = 0) {
    line.reset();
    line = std::make_unique<ScriptedLine>(loop, log);
    session = new LCallSession(lineNumber);
    session->trace = tracer.get();
    line->SetAnswerHandler(session);
  }

  std::string Settings() const { return data + "settings.ini"; }
  void Set(const std::string& section, const std::string& key, const std::string& value) {
    SetString(Settings(), section, key, value);
  }
  void Prompt(const std::string& name, int ms) { WriteWav(data + "System Prompts/" + name + ".wav", ms); }
  std::string OgmIni(const std::string& name) const { return data + "OGMs/" + name + ".ini"; }
  // An OGM with ms of audio (0: no audio file) and [ivr] keys.
  void Ogm(const std::string& name, int ms, const Keys& ivr) {
    SetString(OgmIni(name), "ivr", "answer", "true");
    for (const auto& [k, v] : ivr) SetString(OgmIni(name), "ivr", k, v);
    if (ms > 0) WriteWav(data + "OGMs/" + name + ".wav", ms);
  }

  // Rings every 6 s from ring 0 until the session answers (then connects) or maxRings
  // went by. Returns the ring that was answered, -1 for none.
  int Call(const std::string& number = "5551234", const std::string& name = "John",
           int maxRings = 12) {
    line->SetCallerNumber(number);
    line->SetCallerName(name);
    for (int ring = 0; ring < maxRings; ++ring) {
      if (ring > 0) loop.AdvanceMs(6000);
      if (line->DeliverRing(ring)) {
        line->Connect();
        loop.RunUntilIdle();
        return ring;
      }
    }
    return -1;
  }
  // Runs the call until it is over or ms have passed.
  void RunFor(std::int64_t ms) { loop.RunUntil([this] { return !line->inCall; }, ms); }
  void Key(char ch) {
    line->RaiseDigit(ch);
    loop.RunUntilIdle();
  }
  void At(std::int64_t tickMs) { loop.AdvanceMs(tickMs - loop.TickMs()); }

  // The transcript entries that contain what.
  Transcript Matching(const std::string& what) const {
    Transcript out;
    for (const std::string& e : log)
      if (e.find(what) != std::string::npos) out.push_back(e);
    return out;
  }

  TempFolder dir;
  std::string data;
  VirtualLoop loop;
  Transcript log;
  NotifyRecorder notify;
  std::unique_ptr<Tracer> tracer;
  std::unique_ptr<ScriptedLine> line;
  LCallSession* session = nullptr;  // owned by line
};

}  // namespace tav::test
