// A whole call session on a scripted line, for the transfer, recording, remote access
// and forwarding tests. The line keeps each operation in one transcript together with
// the session's states, plays and log lines; the test finishes what runs (a prompt, a
// wait, a dial string, a recording), presses keys, speaks into a recording and hangs
// up. Data folder, prompts and the answering OGM are made in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/wav/WavFiles.h"
#include "engine/AlcQueue.h"
#include "engine/EngineNotify.h"
#include "engine/LCallSession.h"
#include "engine/SessionTrace.h"
#include "mailbox/MailboxKeys.h"
#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/profile/Profile.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "support/TempFolder.h"
#include "telephony/LPhoneLine.h"

namespace tav::test {

using Ops = std::vector<std::string>;

// Writes a 8000 Hz mono 16-bit file of `seconds` of a 440 Hz tone.
inline void WriteToneWav(const std::string& path, double seconds, double amplitude = 0x7FFF0 * 0.3) {
  // Only the writer's reference keeps this sink, so it is released on return, before a test reads
  // the file back.
  SinkRef sink = OpenWavWriter(path, 8000, 0, 16, 1);
  const int frames = static_cast<int>(8000 * seconds);
  std::vector<std::int32_t> s(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) s[i] = static_cast<std::int32_t>(amplitude * std::sin(2 * M_PI * 440.0 * i / 8000));
  sink->Write(s.data(), frames);
}

// Length over sample rate, so 8000 samples at 8000 Hz give 1.0. A file that cannot be opened gives
// -1, which keeps it apart from an empty one (0).
inline double WavSeconds(const std::string& path) {
  SourceRef src = OpenAudioReader(path);
  return src ? static_cast<double>(src->GetLength()) / src->sampleRate : -1;
}

// Nothing here ends with time: an operation only sets op, and it stays pending until Finish raises
// its completion event, or until Stop or a newer operation drops it without raising one. Every
// operation calls Stop first, so at most one is pending.
class ScriptLine : public LPhoneLine {
 public:
  enum class Op { None, Play, Listen, Record, Digits };

  explicit ScriptLine(Ops& ops) : ops_(ops) {}
  // Released here and not left to the base class, so whatever the handlers still call on the line
  // reaches these overrides while the members exist.
  ~ScriptLine() override { ReleaseHandlers(); }

  void GenerateDigits(std::string_view digits) override {
    Stop();
    ops_.push_back("dial " + std::string(digits));
    // After the call is over the dial is still written down, but no completion event follows.
    if (!inCall) return;
    // Nothing to dial completes inside this call, with op still None, so the handler may start the
    // next operation before GenerateDigits returns.
    if (digits.empty())
      RaiseDigitsGenerated();
    else
      op = Op::Digits;
  }
  void BlindTransfer(std::string_view number) override {
    Stop();
    ops_.push_back("transfer " + std::string(number));
    End();
  }
  void HangUp() override {
    Stop();
    ops_.push_back("hangup");
    End();
  }
  // Adds no transcript entry of its own; the "play" entries come from TraceRecorder. An absent or
  // invalid source counts as played at once.
  void PlayFile(SourceRef source) override {
    Stop();
    if (!source || !source->IsValid()) {
      RaisePlayDone();
      return;
    }
    op = Op::Play;
  }
  void RecordFile(SinkRef s, int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) override {
    Stop();
    ops_.push_back("recordfile silence=" + std::to_string(silenceTime10k) + " threshold=" +
                   std::to_string(thresholdDb) + " max=" + std::to_string(maxTime10k));
    // An unusable sink ends the call, so the transcript reads "recordfile ...", "hangup", "end".
    if (!s || !s->IsValid()) {
      HangUp();
      return;
    }
    sink = std::move(s);
    op = Op::Record;
  }
  void Listen(int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) override {
    Stop();
    const ListenLimits l = NormaliseListen(silenceTime10k, thresholdDb, maxTime10k);
    // The maximum is written as the session passed it, silence and threshold as normalised. The
    // latter two appear only when the session asked for a silence limit above 0.
    ops_.push_back("listen " + std::to_string(maxTime10k) +
                   (silenceTime10k > 0 ? " silence=" + std::to_string(l.silenceTime10k) + " threshold=" +
                                             std::to_string(l.thresholdDb)
                                       : ""));
    if (l.doneAtOnce)
      RaiseListenDone();
    else
      op = Op::Listen;
  }
  // A real line closes the file when it stops recording.
  void Stop() override {
    op = Op::None;
    sink.reset();
  }
  bool IsRecording() const override { return op == Op::Record; }

  // ---- Driving the call. ----
  bool Answer(int rings = 10) {
    // Rings count from 0, so the default of 10 offers rings 0 to 9. inCall is set before BeginCall
    // because operations started from there depend on it: GenerateDigits would never complete and
    // End would do nothing.
    for (int count = 0; count < rings; ++count)
      if (DeliverRing(count)) {
        inCall = true;
        BeginCall();
        return true;
      }
    return false;
  }
  // An outgoing call connects.
  void Connected() {
    inCall = true;
    BeginCall();
  }
  // What runs ends by itself.
  void Finish() {
    // The order matters: Stop clears op, so it is copied first, and the event is raised last
    // because its handler may start the next operation. If a finished play leads to a listen, op
    // is Listen on return; a Stop after the event would wipe it.
    const Op was = op;
    Stop();
    switch (was) {
      case Op::Play: RaisePlayDone(); break;
      case Op::Listen: RaiseListenDone(); break;
      case Op::Digits: RaiseDigitsGenerated(); break;
      case Op::Record: RaiseRecordDone(); break;
      case Op::None: break;
    }
  }
  // Finishes what runs until pred holds, the call ends or nothing runs (at most n).
  bool FinishUntil(const std::function<bool()>& pred, int n = 200) {
    // pred is tested before each step, so nothing is finished if it already holds. The limit n
    // ends a session that keeps starting new operations, such as a repeating menu.
    for (int i = 0; i < n && !pred(); ++i) {
      if (!inCall || op == Op::None) return pred();
      Finish();
    }
    return pred();
  }
  // Leaves the running operation alone; it ends only if the session reacts by stopping it or
  // starting another.
  void Key(char ch) { RaiseDigit(ch); }
  // The caller speaks into the running recording.
  void Speak(double seconds) {
    // A failed ASSERT returns from Speak only, which keeps the sink from being used when nothing
    // records; the test itself goes on.
    ASSERT_EQ(op, Op::Record);
    const int frames = static_cast<int>(8000 * seconds);
    std::vector<std::int32_t> s(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) s[i] = static_cast<std::int32_t>(0x7FFF0 * 0.2 * std::sin(2 * M_PI * 300.0 * i / 8000));
    sink->Write(s.data(), frames);
  }
  // The far end hangs up; a running recording is closed first, as the line does.
  void CallerHangsUp() {
    if (!inCall) return;
    Stop();
    // The session may hang up in answer to this event. End has then already run, and the call
    // below finds inCall false and adds no second "end".
    RaiseRemoteHangUp();
    End();
  }

  // The called party of a confirmed transfer hangs up; the caller stays on hold.
  void CalledPartyHangsUp() {
    // Unlike CallerHangsUp this does not reach End, so inCall stays true and the session can carry
    // on with the caller.
    Stop();
    RaiseRemoteHangUp();
  }

  bool inCall = false;
  Op op = Op::None;
  SinkRef sink;

 private:
  void End() {
    if (!inCall) return;
    // Cleared before EndCall so that a HangUp from a handler cannot end the call twice. "end" is
    // written first, so whatever the handlers add comes after it.
    inCall = false;
    ops_.push_back("end");
    EndCall();
  }
  Ops& ops_;
};

// Writes into the same list as ScriptLine, which is what puts states, plays and log lines in order
// with the line's operations.
class TraceRecorder : public SessionTrace {
 public:
  TraceRecorder(Ops& ops, std::string root) : ops_(ops), root_(std::move(root)) {}
  void StateChanged(CallState s) override { ops_.push_back(std::string("state ") + ToString(s)); }
  void Playing(const std::string& what) override { ops_.push_back("play " + Rel(what)); }
  void Logged(const std::string& text) override { ops_.push_back("log " + text); }
  void Recording(const std::string& path) override { ops_.push_back("record " + Rel(path)); }
  void MessageStored(const std::string& path) override { ops_.push_back("message " + Rel(path)); }
  void MessageDiscarded(const std::string& path) override { ops_.push_back("discarded " + Rel(path)); }

 private:
  std::string Rel(const std::string& p) const {
    // Cuts the root only at the start of a path: with root "/tmp/x/", "/tmp/x/OGMs/a.wav" becomes
    // "OGMs/a.wav". Other text passes unchanged.
    return p.compare(0, root_.size(), root_) == 0 ? p.substr(root_.size()) : p;
  }
  Ops& ops_;
  std::string root_;
};

// Keeps notifications in a list of their own, so their order relative to the transcript is not
// recorded.
class NotifyRecorder : public EngineNotify {
 public:
  void AnnounceCall(const std::string& p) override { seen.push_back("announce " + p); }
  void MessageRecordingStarted(bool screen, const std::string& ini) override {
    // The flag is written as 1 or 0, giving entries like "+4 1 " followed by the ini path.
    seen.push_back("+4 " + std::to_string(screen) + " " + ini);
  }
  void MessagePlayed(const std::string& ini) override { seen.push_back("+5 " + ini); }
  void MessageDeleted(const std::string& ini) override { seen.push_back("+6 " + ini); }
  void MessagesAwaitDispatch() override { seen.push_back("+7"); }
  void MessagesAwaitForwarding() override { seen.push_back("+8"); }
  void ForwardCallConnected(std::string& mailboxFile) override {
    seen.push_back("+9");
    // Answers the session through the reference; a test sets forwardMailbox beforehand, otherwise
    // the session gets an empty name.
    mailboxFile = forwardMailbox;
  }
  void CallerIdPopup(const std::string&) override {}
  void NewMessageStored() override { seen.push_back("+11"); }
  bool Has(const std::string& what) const { return std::find(seen.begin(), seen.end(), what) != seen.end(); }

  std::vector<std::string> seen;
  std::string forwardMailbox;
};

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loop and data folder come first, since the folders, settings and prompts below are found
    // through them.
    Loop::SetCurrent(&loop_);
    UseDataFolder(dir_.path());
    const Folders& f = TheFolders();
    for (const std::string* d : {&f.prompts, &f.mailboxes, &f.ogms, &f.logs}) fs::CreateDirectory(*d);
    for (const char* p : {"GoodBye", "InvalidOption", "InvalidNumber", "TransferQuery", "RecordTone",
                          "LeaveMessage", "EnterAccessCode", "InvalidAccessCode", "MailBoxMessageMenu",
                          "NoMoreMessagesMenu", "MailBoxSetup", "ForwardMessage"})
      WriteToneWav(f.prompts + p + ".wav", 0.5);
    Write(SettingsFile(), keys::kNrings, 0);
    ogm_ = f.ogms + "Default Answering Message.ini";
    Ivr("wait", "6");
    WriteToneWav(f.ogms + "Default Answering Message.wav", 1.0);
    levelQueue_.emplace(dir_ / "bgalc.dat", [this](const std::string& path, const LThread&) {
      // The queue may run this callback on another thread, hence the lock shared with Levelled.
      std::lock_guard<std::mutex> lk(queuedMutex_);
      levelled_.push_back(path);
    });
    previousQueue_ = SetAlcQueue(&*levelQueue_);
    SetEngineNotify(&notify_);

    line_ = std::make_unique<ScriptLine>(ops_);
    session_ = new LCallSession(0);
    // The trace is attached before the line gets the session, so nothing the line triggers goes
    // unrecorded.
    session_->trace = &trace_;
    line_->SetAnswerHandler(session_);
  }
  void TearDown() override {
    // Destroys the session too, while the notifier, queue and loop it may use are still in place.
    line_.reset();
    SetEngineNotify(nullptr);
    // The callback uses queuedMutex_ and levelled_, which are declared after the queue and so
    // destroyed before it; the queue has to stop while they exist.
    levelQueue_->Stop(5000);
    SetAlcQueue(previousQueue_);
    Loop::SetCurrent(nullptr);
  }

  // Changes the [ivr] section of the default answering message, the only OGM made here.
  void Ivr(const std::string& key, const std::string& value) { SetString(ogm_, "ivr", key, value); }
  std::string Mailbox(const std::string& name) { return TheFolders().mailboxes + name + ".mbx"; }
  CallState State() const { return session_->state; }
  // Finishes what runs until the session is in state s.
  bool RunTo(CallState s, int n = 200) {
    return line_->FinishUntil([&] { return session_->state == s; }, n);
  }
  bool Has(const std::string& op) const { return std::find(ops_.begin(), ops_.end(), op) != ops_.end(); }
  int Count(const std::string& op) const {
    return static_cast<int>(std::count(ops_.begin(), ops_.end(), op));
  }
  // The operations from the first one equal to `from` on, without states.
  Ops From(const std::string& from) const {
    // Starts with the matching entry itself and is empty when there is none. From("dial 5") on
    // "dial 5", "state X", "end" gives "dial 5", "end".
    Ops out;
    auto it = std::find(ops_.begin(), ops_.end(), from);
    for (; it != ops_.end(); ++it)
      if (it->rfind("state ", 0) != 0) out.push_back(*it);
    return out;
  }
  std::vector<std::string> Levelled() {
    // Stops the queue before copying, so call this once the session has queued what the test
    // expects.
    levelQueue_->Stop(5000);
    std::lock_guard<std::mutex> lk(queuedMutex_);
    return levelled_;
  }

  // Declared before trace_ and line_, which use the folder path, the loop or the transcript and
  // must be destroyed first.
  TempFolder dir_;
  VirtualLoop loop_;
  Ops ops_;
  TraceRecorder trace_{ops_, dir_.path()};
  NotifyRecorder notify_;
  std::unique_ptr<ScriptLine> line_;
  LCallSession* session_ = nullptr;  // owned by the line
  std::string ogm_;
  std::optional<AlcQueue> levelQueue_;
  AlcQueue* previousQueue_ = nullptr;
  std::mutex queuedMutex_;
  std::vector<std::string> levelled_;
};

}  // namespace tav::test
