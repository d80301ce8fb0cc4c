// A line for tests: it keeps every operation in a shared transcript, raises the
// events a real line raises from inside its operations, and lets the test drive the
// call (rings, connection, the far end's hang-up). RecordingHandler writes every event
// it receives into the same transcript, so one list shows the order of everything.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "telephony/LCallHandler.h"
#include "telephony/LPhoneLine.h"

namespace tav::test {

using Transcript = std::vector<std::string>;

class FakeLine : public LPhoneLine {
 public:
  explicit FakeLine(Transcript& log, std::string name = "line")
      : log_(log), name_(std::move(name)) {}
  ~FakeLine() override {
    ReleaseHandlers();
    Note("destroyed");
  }

  void GenerateDigits(std::string_view digits) override {
    Note("GenerateDigits '" + std::string(digits) + "'");
    Stop();
    if (!inCall) return;
    if (digits.empty()) RaiseDigitsGenerated();
  }
  void BlindTransfer(std::string_view number) override {
    Note("BlindTransfer " + std::string(number));
    Stop();
    FarEndGone();
  }
  void HangUp() override {
    Note("HangUp");
    Stop();
    FarEndGone();
  }
  // No fax program here: the call is hung up, as a line does when none takes it.
  void HandOffToFax() override {
    Note("HandOffToFax");
    HangUp();
  }
  void PlayFile(SourceRef source) override {
    Note("PlayFile");
    Stop();
    if (!source || !source->IsValid())
      RaisePlayDone();
    else
      playing = true;
  }
  void RecordFile(SinkRef sink, int silenceTime10k, std::int8_t thresholdDb,
                  int maxTime10k) override {
    Note("RecordFile silence=" + std::to_string(silenceTime10k) +
         " threshold=" + std::to_string(thresholdDb) + " max=" + std::to_string(maxTime10k));
    Stop();
    if (!sink || !sink->IsValid())
      HangUp();
    else
      recording = true;
  }
  void Listen(int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) override {
    const ListenLimits limits = NormaliseListen(silenceTime10k, thresholdDb, maxTime10k);
    Note("Listen silence=" + std::to_string(limits.silenceTime10k) +
         " threshold=" + std::to_string(limits.thresholdDb) +
         " max=" + std::to_string(limits.maxTime10k));
    Stop();
    if (limits.doneAtOnce)
      RaiseListenDone();
    else
      listening = true;
  }
  void Stop() override { playing = recording = listening = false; }
  bool IsRecording() const override { return recording; }

  // Rings until the handler answers or `rings` rings went unanswered; then connects.
  bool RingAndAnswer(int rings = 10) {
    for (int count = 0; count < rings; ++count) {
      if (DeliverRing(count)) {
        Connect();
        return true;
      }
    }
    return false;
  }
  void Connect() {
    inCall = true;
    BeginCall();
  }
  // The call goes idle (hung up here or at the far end).
  void FarEndGone() {
    if (!inCall) return;
    inCall = false;
    EndCall();
  }

  bool inCall = false;
  bool playing = false;
  bool recording = false;
  bool listening = false;

 private:
  void Note(const std::string& what) { log_.push_back(name_ + ":" + what); }

  Transcript& log_;
  std::string name_;
};

// Writes "NAME:Event args" for every event, then does what `actions` holds for that
// event (by event name) or else the base behaviour. After an action it writes
// "NAME:Event end", which also shows the handler was still alive.
class RecordingHandler : public LCallHandler {
 public:
  RecordingHandler(Transcript& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~RecordingHandler() override { log_.push_back(name_ + ":deleted"); }

  const std::string& Name() const { return name_; }

  bool OnRing(int count) override {
    Note("OnRing " + std::to_string(count));
    if (Act("OnRing")) return true;
    return count >= answerAtRing;
  }
  void OnConnected() override {
    Note("OnConnected");
    Act("OnConnected");
  }
  void OnDigit(char ch) override {
    Note(std::string("OnDigit ") + ch);
    if (!Act("OnDigit")) LCallHandler::OnDigit(ch);
  }
  void OnDigitsGenerated() override {
    Note("OnDigitsGenerated");
    if (!Act("OnDigitsGenerated")) LCallHandler::OnDigitsGenerated();
  }
  void OnPlayDone() override {
    Note("OnPlayDone");
    if (!Act("OnPlayDone")) LCallHandler::OnPlayDone();
  }
  void OnListenDone() override {
    Note("OnListenDone");
    if (!Act("OnListenDone")) LCallHandler::OnListenDone();
  }
  void OnRecordDone() override {
    Note("OnRecordDone");
    if (!Act("OnRecordDone")) LCallHandler::OnRecordDone();
  }
  void OnRecordProgress(std::uint32_t value) override {
    Note("OnRecordProgress " + std::to_string(value));
    if (!Act("OnRecordProgress")) LCallHandler::OnRecordProgress(value);
  }
  void OnRecordLevel(std::int8_t levelDb) override {
    Note("OnRecordLevel " + std::to_string(levelDb));
    if (!Act("OnRecordLevel")) LCallHandler::OnRecordLevel(levelDb);
  }
  void OnPlayProgress(std::uint32_t value) override {
    Note("OnPlayProgress " + std::to_string(value));
    if (!Act("OnPlayProgress")) LCallHandler::OnPlayProgress(value);
  }
  void OnPlayLevel(std::int8_t levelDb) override {
    Note("OnPlayLevel " + std::to_string(levelDb));
    if (!Act("OnPlayLevel")) LCallHandler::OnPlayLevel(levelDb);
  }
  void OnFaxTone() override {
    Note("OnFaxTone");
    if (!Act("OnFaxTone")) LCallHandler::OnFaxTone();
  }
  void OnRemoteHangUp() override {
    Note("OnRemoteHangUp");
    if (!Act("OnRemoteHangUp")) LCallHandler::OnRemoteHangUp();
  }
  void OnCallEnded() override {
    Note("OnCallEnded");
    if (!Act("OnCallEnded")) LCallHandler::OnCallEnded();
  }

  int answerAtRing = 0;
  std::map<std::string, std::function<void()>> actions;

 private:
  void Note(const std::string& what) { log_.push_back(name_ + ":" + what); }
  bool Act(const std::string& event) {
    auto it = actions.find(event);
    if (it == actions.end()) return false;
    it->second();
    Note(event + " end");
    return true;
  }

  Transcript& log_;
  std::string name_;
};

}  // namespace tav::test
