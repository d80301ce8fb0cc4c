/*
 * Drives one sound player from buttons, keys, the scroll bar and the waveform, and shows where it
 * is. Actions such as Play and StartWinding stop the audio, take a fresh source from the derived
 * dialog and hand it to player_. The player reports back through the notify methods, where
 * Position leads to SetPosition, the one place that updates the time text, scroll bar and waveform
 * together. Times are in 1/10000 s and are converted to frames where the player, a source or the
 * view needs them. position_ is kept while the player is idle, so the next start resumes there.
 */
#include "ui/audio/LPlayDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>

#include "audio/engine/EngineTime.h"
#include "audio/stream/Factories.h"
#include "platform/mixer/Mixer.h"
#include "store/Paths.h"
#include "ui/controls/LDBDisplay.h"
#include "ui/controls/LDBEdit.h"
#include "ui/controls/LWaveWindow.h"

namespace tav {

namespace {
// Half a second of 1/10000 s: how far a rewind starts before the position.
constexpr std::int32_t kRewindBack = 5000;
// One scroll step, by line or by page.
constexpr std::int32_t kScrollStep = 20000;  // 2 s
constexpr std::int32_t kRampTime = 80000;    // 8 s from the first speed to the second
}  // namespace

LPlayDlg::LPlayDlg(PlaySettings& settings) : settings_(settings), player_(Loop::Current()) {}

// Stops the builder first, since it works on view_, a member about to be destroyed. notify is
// cleared before Stop so that stopping cannot call back into an object whose derived part is
// already gone.
LPlayDlg::~LPlayDlg() {
  builder_.StopBuilding();
  // The window may outlive this object by a moment (it is deleted later).
  if (auto* wave = Control<LWaveWindow>(105)) wave->Attach(nullptr);
  player_.notify = nullptr;
  player_.Stop();
}

// For example, 12345678 (1234.5678 s) gives 12346 tenths, shown as " 0:20:34.6". The sign comes
// from the time itself, not the rounded value, so -400 shows as "-0:00:00.0".
QString LPlayDlg::TimeText(std::int32_t time) {
  // Rounded to the nearest tenth.
  const long t = time < 0 ? -static_cast<long>(time) : time;
  const long tenths = (t + 500) / 1000;
  char text[40];
  std::snprintf(text, sizeof text, "%c%ld:%.2ld:%.2ld.%.1ld", time < 0 ? '-' : ' ', tenths / 36000,
                (tenths / 600) % 60, (tenths / 10) % 60, tenths % 10);
  return QString::fromLatin1(text);
}

bool LPlayDlg::IsIdle() const { return (player_.State() & LSoundPlayer::kPlaying) == 0; }
bool LPlayDlg::IsLooping() const { return (player_.State() & LSoundPlayer::kLoopMode) != 0; }

void LPlayDlg::OnInitDialog() {
  if (auto* wave = Control<LWaveWindow>(105)) {
    wave->Attach(&view_);
    wave->setEnabled(false);  // gray until an outline builder runs
  }
  if (auto* title = Control<QLineEdit>(120)) {
    title->setText(QString::fromStdString(settings_.title));
    // OnDestroy copies the title back only if it is marked as modified, so the text set here must
    // not count as an edit.
    title->setModified(false);
    title->setReadOnly((settings_.flags & PlaySettings::kTitleReadOnly) != 0);
    title->setEnabled((settings_.flags & PlaySettings::kTitleReadOnly) == 0);
  }
  // Clears what an earlier run may have left, so that after closing the flag tells of this run
  // only.
  settings_.flags &= static_cast<std::uint16_t>(~PlaySettings::kTitleEdited);
  if (auto* volume = Control<LDBEdit>(108)) volume->SetValue(settings_.playVolume);
  if (auto* meter = Control<LDBDisplay>(104)) meter->SetLevel(-127);
  if (auto* time = Control<QLabel>(103)) {
    QFont bold = time->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    time->setFont(bold);
  }
  // Winding lasts as long as the button is held, so OnCommand needs separate pressed and released
  // codes from 115 and 116.
  MakePressAndHold(115);
  MakePressAndHold(116);
  static const struct { int id; const char* picture; const char* tip; } kButtons[] = {
      {111, "PlayBitmap", "Play (F9)"},          {112, "ScrubBitmap", "Scrub (Space)"},
      {113, "StopBitmap", "Stop (Esc)"},         {114, "StartBitmap", "Go to Start (Home)"},
      {115, "RewindBitmap", "Rewind (<-)"},      {116, "ForwardBitmap", "Forward (->)"},
      {117, "EndBitmap", "Go to End (End)"}};
  for (const auto& b : kButtons) {
    SetButtonPicture(b.id, b.picture);
    SetTooltip(b.id, QString::fromLatin1(b.tip));
  }
  if (auto* bar = Control<QScrollBar>(106)) {
    // 200 steps make each one half a percent of the length, which is the 0.005 used in OnScroll.
    bar->setRange(0, 200);
    bar->setPageStep(20);
  }
  FillPlayDeviceList(107, settings_.playDevice);
  player_.deviceId = settings_.playDevice;
  player_.notify = this;
  player_.cookie = 0;
  player_.levelsEnabled = true;
  mixer::SetPlayLevels(settings_.playDevice, 0, settings_.playVolume);
  SetPosition(0);
}

void LPlayDlg::UpdateControls() {
  const std::uint16_t state = player_.State();
  const bool playing = (state & LSoundPlayer::kPlaying) != 0;
  const bool looping = (state & LSoundPlayer::kLoopMode) != 0;
  SetCheck(111, playing && !looping);
  SetCheck(112, playing && looping);
  SetCheck(113, !playing);
}

// Negative times become 0. This moves the display and position_ only; a running player has to be
// moved separately with Seek.
void LPlayDlg::SetPosition(std::int32_t time) {
  if (time < 0) time = 0;
  position_ = time;
  if (auto* label = Control<QLabel>(103)) {
    const QString text = TimeText(time);
    label->setText(text);
    label->setAccessibleName(QStringLiteral("Position ") + text.trimmed());
  }
  if (auto* bar = Control<QScrollBar>(106)) {
    // With a length of 100000, time 50000 gives 100 and time 100000 gives 201, cut to 200. The
    // product is formed in 64 bits because it would pass 32 bits after about 18 minutes. A length
    // of 0 puts the bar at 0.
    const int value = length_ >= 1 ? static_cast<int>(std::min<std::int64_t>(
                                         static_cast<std::int64_t>(time) * 201 / length_, 200))
                                   : 0;
    // Keeps the bar from signalling this change, which could otherwise be taken for the user
    // scrolling.
    const QSignalBlocker quiet(bar);
    bar->setValue(value);
  }
  if (builder_.IsBuilding()) {
    const std::int64_t f = EngineTimeToFrames(time, rate_);
    // While scrubbing, the cursor covers 25 ms: at 44100 Hz that is 1102 frames.
    const std::int32_t span = IsLooping() ? static_cast<std::int32_t>(250LL * rate_ / 10000) : 0;
    view_.SetCursor(static_cast<std::int32_t>(std::min<std::int64_t>(f, INT32_MAX)), span);
    // Asks for two seconds of outline, from one second before the position. Near the start the
    // range begins at 0 and is still two seconds long.
    builder_.RequestRange(std::max<std::int64_t>(f - rate_, 0), 2LL * rate_);
  }
}

// Does nothing if an outline is already being built. The frame count is capped at INT32_MAX
// because the view holds 32-bit lengths.
void LPlayDlg::ReloadView() {
  if (builder_.IsBuilding()) return;
  SourceRef source = GetSource();
  const std::int64_t frames = source && source->IsValid() ? source->GetLength() : 0;
  view_.SetLength(static_cast<std::int32_t>(std::min<std::int64_t>(frames, INT32_MAX)));
  view_.SetSelStart(0);
  view_.SetSelEnd(-1);
  const std::int32_t lengthTime = source && source->IsValid() ? EngineFramesToTime(frames, source->sampleRate) : 0;
  // Must come before SetPosition, which requests an outline range only while the builder is
  // running.
  builder_.StartBuilding(&view_, source);
  SetPosition(lengthTime);
}

void LPlayDlg::Seek(std::int32_t time) { player_.Seek(EngineTimeToFrames(time, rate_)); }

void LPlayDlg::Play() {
  // During a scrub the player already has its source, so it just goes on from where it is, without
  // reopening anything.
  if (IsLooping()) {
    player_.Continue();
    return;
  }
  // Stops before opening the source: in LFileRecordDlg this also ends the recording, so GetSource
  // comes after the recorder has stopped.
  StopAudio();
  SourceRef source = GetSource();
  if (!source || !source->IsValid()) return;
  // Uses the source's own rate, because rate_ still belongs to the previous source at this point.
  if (position_ != 0) source->Seek(EngineTimeToFrames(position_, source->sampleRate));
  length_ = EngineFramesToTime(source->GetLength(), source->sampleRate);
  rate_ = source->sampleRate;
  player_.deviceId = settings_.playDevice;
  playing_ = source;
  player_.Play(source, 0);
}

// Looping needs something playing, so an idle player is started at position_ first.
void LPlayDlg::Scrub() {
  if (IsIdle()) Play();
  player_.LoopSnippet();
}

void LPlayDlg::GoToStart() {
  SetPosition(0);
  if (!IsIdle()) player_.Seek(0);
}

// Scrubbing rather than playing keeps the player sounding the last snippet instead of running off
// the end. With no source opened yet, playing_ is empty and no seek is made.
void LPlayDlg::GoToEnd() {
  Scrub();
  if (playing_) player_.Seek(playing_->GetLength());
}

void LPlayDlg::StartWinding(bool forward) {
  if (forward ? forwarding_ : rewinding_) return;
  // Changing direction first ends the other winding, which restores the earlier mode. The state
  // read below is therefore that mode and not the winding itself.
  if (forwarding_ || rewinding_) EndWinding();
  const bool looping = IsLooping();
  // Has to be read before StopAudio, which would make every case look idle.
  resumeMode_ = IsIdle() ? kStayStopped : looping ? kResumeScrub : kResumePlay;
  // Speeds at the start and end of the 8 s ramp: 0.1 to 3 times from a scrub, 0.5 to 7 times
  // otherwise. Negative values run backward.
  double first = looping ? 0.1 : 0.5, second = looping ? 3.0 : 7.0;
  if (!forward) {
    first = -first;
    second = -second;
  }
  StopAudio();
  SourceRef source = GetSource();
  if (!source || !source->IsValid()) return;
  // A rewind from 30000 starts at 25000, and one from 3000 starts at 0.
  const std::int32_t from = forward ? position_ : std::max(position_ - kRewindBack, 0);
  source->Seek(EngineTimeToFrames(from, source->sampleRate));
  length_ = EngineFramesToTime(source->GetLength(), source->sampleRate);
  rate_ = source->sampleRate;
  SourceRef wound;
  TimeScaleFactory(first, second, kRampTime).Apply(wound, source);
  // The winding flags are set only after this point, so without a wound source the later release
  // finds nothing to end.
  if (!wound) return;
  (forward ? forwarding_ : rewinding_) = true;
  player_.deviceId = settings_.playDevice;
  playing_ = wound;
  player_.Play(wound, 0);
}

// Safe to call when nothing is winding. Play and Scrub start from position_, so sound goes on from
// the last position shown.
void LPlayDlg::EndWinding() {
  if (!forwarding_ && !rewinding_) return;
  // Stops while the flags are still set, so that a Finished call made during it still counts as
  // part of the rewind and does not arm LFilePlayDlg's close timer.
  player_.Stop();
  const int resume = resumeMode_;
  forwarding_ = rewinding_ = false;
  if (resume == kResumeScrub) Scrub();
  else if (resume == kResumePlay) Play();
}

void LPlayDlg::OnCommand(int id, int code) {
  switch (id) {
    case 111: Play(); break;
    case 112: Scrub(); break;
    case 113: Stop(); break;
    case 114: GoToStart(); break;
    case 115:
    case 116:
      if (code == kHoldPressed) StartWinding(id == 116);
      else if (code == kHoldReleased) EndWinding();
      break;
    case 117: GoToEnd(); break;
    case 105:
      if (code == LWaveWindow::kClicked) {
        std::int32_t cursor;
        {
          // The inner block gives up the lock before SetPosition runs, since that calls back into
          // view_. The cursor is in frames, which Seek takes directly but SetPosition needs as a
          // time.
          std::lock_guard guard(view_.lock);
          cursor = view_.cursor;
        }
        if (!IsIdle()) player_.Seek(cursor);
        else SetPosition(EngineFramesToTime(cursor, rate_));
      } else if (code == LWaveWindow::kPastRight) {
        // Dragging beyond the edge of the waveform winds that way until the pointer comes back.
        StartWinding(true);
      } else if (code == LWaveWindow::kPastLeft) {
        StartWinding(false);
      } else if (code == LWaveWindow::kBackFromRight || code == LWaveWindow::kBackFromLeft) {
        EndWinding();
      }
      break;
    case 107:
      // Only stored here; Play and StartWinding pass it to the player at their next start.
      if (auto* combo = Control<QComboBox>(107)) settings_.playDevice = static_cast<std::int8_t>(combo->currentIndex());
      break;
    case 108:
      if (code == kEditChange)
        if (auto* volume = Control<LDBEdit>(108)) {
          settings_.playVolume = static_cast<std::int8_t>(volume->Value());
          // Applied at once, so the change is heard without restarting.
          mixer::SetPlayLevels(settings_.playDevice, 0, settings_.playVolume);
        }
      break;
    default: break;
  }
}

void LPlayDlg::OnScroll(int id, int request, int thumb) {
  if (id != 106) return;
  std::int32_t t = position_;
  switch (request) {
    case kLineLeft:
    case kPageLeft: t = std::max(position_ - kScrollStep, 0); break;
    case kLineRight:
    case kPageRight: t = position_ + kScrollStep; break;
    case kThumbTrack:
    // Thumb 100 with a length of 600000 gives 300000, which is 30 s of 60 s.
    case kThumbPosition: t = static_cast<std::int32_t>(length_ * (thumb * 0.005)); break;
    case kLeft: GoToStart(); return;
    case kRight: GoToEnd(); return;
    default: return;
  }
  SetPosition(t);
  if (!IsIdle()) Seek(t);
}

// Returning true consumes the event. Left and Right need both press and release, so they are
// handled before releases are let through.
bool LPlayDlg::PreTranslateMessage(QObject*, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const bool down = event->type() == QEvent::KeyPress;
  switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
      // Held keys repeat; the button is pressed once and released once.
      if (!key->isAutoRepeat()) HandleCommand(key->key() == Qt::Key_Left ? 115 : 116, down ? kHoldPressed : kHoldReleased);
      return true;
    default: break;
  }
  if (!down) return false;
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: PostClose(); return true;
    case Qt::Key_Escape: Stop(); UpdateControls(); return true;
    case Qt::Key_Space: {
      QWidget* title = Item(120);
      // Lets a space be typed in the title instead of starting a scrub.
      if (title && title->hasFocus()) return false;
      // Space switches between the two modes: a scrub becomes normal playing, anything else
      // becomes a scrub.
      if (IsLooping()) Play();
      else Scrub();
      UpdateControls();
      return true;
    }
    case Qt::Key_End: GoToEnd(); UpdateControls(); return true;
    case Qt::Key_Home: GoToStart(); UpdateControls(); return true;
    case Qt::Key_F9: Play(); UpdateControls(); return true;
    default: return false;
  }
}

// Reads the title while its control still exists and marks it as edited for the caller. The player
// is detached before it is stopped, so no notification arrives during closing.
void LPlayDlg::OnDestroy() {
  builder_.StopBuilding();
  if (auto* wave = Control<LWaveWindow>(105)) wave->Attach(nullptr);
  if (auto* title = Control<QLineEdit>(120); title && title->isModified()) {
    settings_.title = CutText(title->text().toStdString(), 259);
    settings_.flags |= PlaySettings::kTitleEdited;
  }
  player_.notify = nullptr;
  player_.levelsEnabled = false;
  player_.Stop();
}

void LPlayDlg::Playing(std::uint32_t) { UpdateControls(); }
void LPlayDlg::Finished(std::uint32_t) { UpdateControls(); }
void LPlayDlg::Looping(std::uint32_t) { UpdateControls(); }
void LPlayDlg::Paused(std::uint32_t) { UpdateControls(); }
void LPlayDlg::Position(std::uint32_t, std::int32_t time) { SetPosition(time); }
void LPlayDlg::Levels(const LevelRecord& levels, std::uint32_t) {
  if (auto* meter = Control<LDBDisplay>(104)) meter->SetLevels(levels);
}

}  // namespace tav
