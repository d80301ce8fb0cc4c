/*
 * Plays the part of a phone line, so that a call can be tried with the computer's sound devices.
 * The connect button rings the session made in Run and begins a call once a ring is answered; the
 * keypad then raises digits. Playing, recording and listening each stop what ran before, and their
 * ends come back through the two report objects. connected_, playing_ and recordState_ decide
 * which of these reports are passed on, so they are changed before the step that may cause a
 * report.
 */
#include "ui/sim/LCallSimDlg.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>

#include <algorithm>

#include "audio/stream/Factories.h"
#include "audio/stream/NullAudioSink.h"
#include "platform/loop/Loop.h"
#include "platform/process/Process.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "telephony/SessionFactory.h"
#include "ui/main/Help.h"

namespace tav {
namespace {

void SetUpCallSim(QDialog* w) {
  w->setWindowTitle(QStringLiteral("Call Test Simulator"));
  auto* outer = new QVBoxLayout(w);
  auto* pad = new QGridLayout;
  const char* labels[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
  // Runs in parallel to the labels, where star comes before zero: index 9 is "*" with id 111,
  // index 10 is "0" with id 110.
  const int ids[] = {101, 102, 103, 104, 105, 106, 107, 108, 109, 111, 110, 112};
  for (int i = 0; i < 12; ++i) {
    auto* b = new QPushButton(QString::fromLatin1(labels[i]), w);
    b->setObjectName(QStringLiteral("id%1").arg(ids[i]));
    // Without this, Enter would press the focused key instead of the dialog's default button.
    b->setAutoDefault(false);
    b->setMinimumSize(48, 36);
    b->setAccessibleName(QStringLiteral("Key %1").arg(QString::fromLatin1(labels[i])));
    pad->addWidget(b, i / 3, i % 3);
  }
  outer->addLayout(pad);
  auto* connect = new QPushButton(QStringLiteral("Connect Call"), w);
  connect->setObjectName(QStringLiteral("id113"));
  connect->setAutoDefault(false);
  outer->addWidget(connect);
  auto* group = new QGroupBox(QStringLiteral("Audio Record and Play Devices"), w);
  auto* g = new QGridLayout(group);
  auto* rec = new QComboBox(group);
  rec->setObjectName(QStringLiteral("id114"));
  rec->setAccessibleName(QStringLiteral("Record device"));
  auto* play = new QComboBox(group);
  play->setObjectName(QStringLiteral("id115"));
  play->setAccessibleName(QStringLiteral("Play device"));
  auto* recVol = new QPushButton(QStringLiteral("Record Volume"), group);
  recVol->setObjectName(QStringLiteral("id116"));
  recVol->setAutoDefault(false);
  auto* playVol = new QPushButton(QStringLiteral("Play Volume"), group);
  playVol->setObjectName(QStringLiteral("id117"));
  playVol->setAutoDefault(false);
  g->addWidget(rec, 0, 0);
  g->addWidget(recVol, 0, 1);
  g->addWidget(play, 1, 0);
  g->addWidget(playVol, 1, 1);
  g->setColumnStretch(0, 1);
  outer->addWidget(group);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Help, w);
  box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Close"));
  outer->addWidget(box);
}

// The peak of a level record: no channels is "no level".
std::int8_t Peak(const LevelRecord& levels) { return static_cast<std::int8_t>(levels.Single()); }

}  // namespace

LCallSimDlg::LCallSimDlg() {
  playerReports_.d = this;
  recorderReports_.d = this;
}

// The reports are cut off before the devices stop, so that no end report reaches an object being
// destroyed. The handlers are released last, when nothing is running.
LCallSimDlg::~LCallSimDlg() {
  player_.notify = nullptr;
  recorder_.notify = nullptr;
  player_.Stop();
  recorder_.Stop();
  ReleaseHandlers();
}

int LCallSimDlg::Run(QWidget* owner, SessionFactory& sessions) {
  // Set before the window opens, because the connect button rings this handler. release() ends the
  // smart pointer's ownership.
  SetAnswerHandler(sessions.CreateSession(0).release());
  static const DialogTemplate form{"LCallSimDlg", &SetUpCallSim};
  return DoModal(owner, form);
}

// Cut to 32 bits, so the value wraps after about 49.7 days. Use it only in unsigned differences.
std::uint32_t LCallSimDlg::NowMs() const {
  Loop* loop = Loop::Current();
  return loop ? static_cast<std::uint32_t>(loop->TickMs()) : 0;
}

void LCallSimDlg::OnInitDialog() {
  const std::string ini = SettingsFile();
  FillRecordDeviceList(kRecordList, -1, GetInt(ini, "settings", "callsimrec", 0), 0);
  FillPlayDeviceList(kPlayList, GetInt(ini, "settings", "callsimplay", 0));
  player_.notify = &playerReports_;
  recorder_.notify = &recorderReports_;
  SetCallerNumber("5555555555");
  SetCallerName("Simulator");
}

bool LCallSimDlg::OnOK() {
  const std::string ini = SettingsFile();
  // What is stored is the position in the list, the same number that playing and recording use as
  // the device id.
  SetInt(ini, "settings", "callsimrec", Selection(kRecordList));
  SetInt(ini, "settings", "callsimplay", Selection(kPlayList));
  return true;
}

void LCallSimDlg::OnHelp() { help::OpenTopic(help::kSimulator); }

int LCallSimDlg::Selection(int listId) const {
  auto* c = Control<QComboBox>(listId);
  return c ? c->currentIndex() : -1;
}

void LCallSimDlg::UpdateControls() {
  if (auto* b = Control<QPushButton>(kConnect))
    b->setText(connected_ ? QStringLiteral("Hang Up") : QStringLiteral("Connect Call"));
}

void LCallSimDlg::OnCommand(int id, int /*code*/) {
  if (id >= kKeyFirst && id <= kKeyHash) {
    if (!connected_) return;
    // The three special keys are tested first. The rest count up from the first key, so the fifth
    // gives '1' + 4, which is '5'.
    const char ch = id == kKeyZero ? '0' : id == kKeyStar ? '*' : id == kKeyHash ? '#' : static_cast<char>('1' + id - kKeyFirst);
    RaiseDigit(ch);
  } else if (id == kConnect) {
    if (connected_) HangUp();
    else PlaceCall();
  } else if (id == kRecordVolume || id == kPlayVolume) {
    // The desktop's own mixer program, where there is one.
    (void)process::StartProgram({"pavucontrol", id == kRecordVolume ? "--tab=4" : "--tab=3"}, process::StartOptions{});
  }
}

// The rings follow each other without a pause until one is answered. If none is, the dialog stays
// unconnected.
void LCallSimDlg::PlaceCall() {
  for (int ring = 0; ring < kRings; ++ring) {
    if (DeliverRing(ring)) {
      // Set before BeginCall, so that a hang-up from within it, such as after a failed recorder
      // start, still reaches EndCall.
      connected_ = true;
      UpdateControls();
      BeginCall();
      return;
    }
  }
}

void LCallSimDlg::OnDestroy() {
  // Hangs up while the reports are still connected, and only then cuts them off.
  HangUp();
  player_.notify = nullptr;
  recorder_.notify = nullptr;
}

void LCallSimDlg::HangUp() {
  Stop();
  const bool was = connected_;
  // Cleared before EndCall, so a second hang-up from inside it does not end the call twice.
  connected_ = false;
  if (was) EndCall();
  UpdateControls();
}

// The flags go first: a finish report caused by stopping the devices then finds nothing active and
// is dropped, so a deliberate stop is not taken for a normal end.
void LCallSimDlg::Stop() {
  playing_ = false;
  recordState_ = kNone;
  player_.Stop();
  recorder_.Stop();
}

bool LCallSimDlg::IsRecording() const { return recordState_ == kRecording && recorder_.status != LSoundRecorder::kIdle; }

void LCallSimDlg::PlayFile(SourceRef source) {
  Stop();
  // The sound is brought to one channel and 8000 samples per second before it is played.
  ChannelFactory(1).ApplyInPlace(source);
  ResampleFactory(8000).ApplyInPlace(source);
  player_.deviceId = static_cast<std::int8_t>(Selection(kPlayList));
  // Set before Play, so that an end reported during the call already counts. If the start fails,
  // the end is raised here, as the session would otherwise wait for a report that does not come.
  playing_ = true;
  if (!source || !player_.Play(source, 0)) {
    playing_ = false;
    RaisePlayDone();
  }
}

void LCallSimDlg::RecordFile(SinkRef sink, int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) {
  Stop();
  StartRecorder(std::move(sink), silenceTime10k, thresholdDb, maxTime10k, kRecording);
}

void LCallSimDlg::Listen(int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) {
  Stop();
  const ListenLimits limits = NormaliseListen(silenceTime10k, thresholdDb, maxTime10k);
  if (limits.doneAtOnce) {
    // Can be raised before Listen returns, so the caller must be ready for it at once.
    RaiseListenDone();
    return;
  }
  // Listening needs only the recorder's sound and silence detection, so the samples go to a sink
  // that keeps none.
  StartRecorder(MakeRef<NullAudioSink>(8000, 1), limits.silenceTime10k, limits.thresholdDb, limits.maxTime10k,
                kListening);
}

void LCallSimDlg::StartRecorder(SinkRef sink, int silenceTime10k, std::int8_t thresholdDb, int maxTime10k,
                                RecordState state) {
  // The recorder's own silence limit is capped; the watchdog ends the rest.
  if (silenceTime10k >= 64000) {
    recorderLimit_ = kRecorderSilenceCap10k;
    allowanceMs_ = static_cast<std::uint32_t>((silenceTime10k - kRecorderSilenceCap10k) / 10);
  } else {
    // The limit and the allowance add up to the requested silence, with 10 units to the
    // millisecond. 50000 units give 46000 plus 400 ms, together 5 seconds. Anything below 8000
    // counts as 8000, which keeps the limit at 4000 or more.
    recorderLimit_ = std::max(silenceTime10k, 8000) - 4000;
    allowanceMs_ = 400;
  }
  // Lies in the future, so silence right after the start is not counted yet.
  lastSoundTick_ = NowMs() + kSilenceGraceMs;
  recorder_.deviceId = static_cast<std::int8_t>(Selection(kRecordList));
  // The device is started separately below, once recordState_ is set, because reports that arrive
  // in state kNone are ignored. A failed start ends the call.
  if (!recorder_.Start(sink, LSoundRecorder::kStartDeviceStopped, recorderLimit_, thresholdDb, maxTime10k)) {
    HangUp();
    return;
  }
  recordState_ = state;
  if (recorder_.status != LSoundRecorder::kIdle && recorder_.Device()) recorder_.Device()->Start();
}

void LCallSimDlg::OnPlayerFinished() {
  if (!playing_) return;
  // Cleared before the report, since the session may start the next sound from within it and set
  // the flag again.
  playing_ = false;
  RaisePlayDone();
}

void LCallSimDlg::OnPlayerLevels(const LevelRecord& levels) { RaisePlayLevel(Peak(levels)); }

void LCallSimDlg::OnRecorderStopped() {
  // The state is copied and reset first, so that a new recording begun from the done report keeps
  // its own state.
  const RecordState was = recordState_;
  recordState_ = kNone;
  if (was == kRecording) RaiseRecordDone();
  else if (was == kListening) RaiseListenDone();
}

void LCallSimDlg::OnRecorderPosition(std::int32_t time) {
  if (recordState_ == kRecording) RaiseRecordProgress(static_cast<std::uint32_t>(time));
}

void LCallSimDlg::OnRecorderLevels(const LevelRecord& levels) {
  if (recordState_ == kNone) return;
  const std::uint32_t now = NowMs();
  if (recorder_.status == LSoundRecorder::kSound) {
    lastSoundTick_ = now;
  } else {
    // Unsigned: during the grace period the difference is huge and counts as none.
    const std::uint32_t silent = now - lastSoundTick_;
    // With an allowance of 400 ms, 400 goes on and 401 stops. A last-sound time 10 ms ahead gives
    // 4294967286, which the upper bound rejects.
    if (silent > allowanceMs_ && silent < 0x80000000u) {
      // recordState_ is left set here, unlike in Stop(), so the recorder's stop report is passed
      // on as a normal end.
      recorder_.Stop();
      return;
    }
  }
  if (recordState_ == kRecording) RaiseRecordLevel(Peak(levels));
}

}  // namespace tav
