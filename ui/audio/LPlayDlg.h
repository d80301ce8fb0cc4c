// The "Play Control" dialog (template "LPlayDlg"): plays, scrubs, winds and seeks an
// audio source on the sound card with the player engine, shows the position as time
// text and on a scroll bar (0..200), the levels on a meter and two seconds of the
// waveform around the position.
//
// Controls: 107 play device, 108 playback volume, 120 title, 103 time, 104 levels,
// 105 waveform, 106 scroll bar, 111 Play (F9), 112 Scrub (Space), 113 Stop (Esc),
// 114 Go to Start (Home), 115 Rewind (<-, held), 116 Forward (->, held), 117 Go to
// End (End). Enter closes.
//
// Derived dialogs say where the audio comes from (GetSource, a fresh handle each
// time) and how it stops (StopAudio). GUI thread only; the settings outlive it.
#pragma once

#include <QFont>

#include <cstdint>

#include "audio/engine/LPlayerNotify.h"
#include "audio/engine/LSoundPlayer.h"
#include "ui/audio/AudioSettings.h"
#include "ui/controls/WaveOutlineBuilder.h"
#include "ui/controls/WaveView.h"
#include "ui/framework/LModelessDialog.h"

namespace tav {

class LPlayDlg : public LModelessDialog, public LPlayerNotify {
 public:
  // resumeMode after winding.
  enum Resume { kStayStopped = 0, kResumeScrub = 1, kResumePlay = 2 };

  explicit LPlayDlg(PlaySettings& settings);
  ~LPlayDlg() override;

  virtual void StopAudio() = 0;
  virtual SourceRef GetSource() = 0;

  void OnInitDialog() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  void OnScroll(int id, int request, int position) override;
  void OnDestroy() override;
  bool PreTranslateMessage(QObject* target, QEvent* event) override;

  // LPlayerNotify.
  void Playing(std::uint32_t cookie) override;
  void Finished(std::uint32_t cookie) override;
  void Looping(std::uint32_t cookie) override;
  void Paused(std::uint32_t cookie) override;
  void Position(std::uint32_t cookie, std::int32_t time) override;
  void Levels(const LevelRecord& levels, std::uint32_t cookie) override;

  // The actions (buttons, keys, view notifications).
  void Play();
  void Scrub();
  void Stop() { StopAudio(); }
  void GoToStart();
  void GoToEnd();
  void StartWinding(bool forward);
  void EndWinding();
  void SetPosition(std::int32_t time);
  void ReloadView();

  // State, for derived dialogs and tests.
  std::int32_t PositionTime() const { return position_; }
  std::int32_t LengthTime() const { return length_; }
  std::int32_t Rate() const { return rate_; }
  bool IsIdle() const;
  bool IsLooping() const;
  bool IsWinding() const { return rewinding_ || forwarding_; }
  LSoundPlayer& Player() { return player_; }
  WaveView& View() { return view_; }
  WaveOutlineBuilder& Builder() { return builder_; }
  PlaySettings& Settings() { return settings_; }
  // The time text ("-" or blank, then h:mm:ss.t).
  static QString TimeText(std::int32_t time);

 protected:
  void Seek(std::int32_t time);
  PlaySettings& settings_;
  LSoundPlayer player_;
  WaveView view_;
  WaveOutlineBuilder builder_;
  std::int32_t position_ = 0;
  std::int32_t length_ = 0;
  std::int32_t rate_ = 44100;
  bool rewinding_ = false;
  bool forwarding_ = false;
  int resumeMode_ = kStayStopped;
  SourceRef playing_;  // what the player was last given
};

}  // namespace tav
