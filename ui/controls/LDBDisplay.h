// The level meter: one horizontal bar per channel (up to 8), 48 dB wide with 0 dB at
// three quarters: green up to 0 dB, red above, black after the bar's end; gray when
// disabled or without channels. A new level repaints only the span between the old
// and the new bar end. Levels are clamped to -36..+12. GUI thread only.
#pragma once

#include <QBrush>
#include <QWidget>

#include <array>

#include "audio/stream/Samples.h"

namespace tav {

class LDBDisplay final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool sunken READ Sunken WRITE SetSunken)
 public:
  static constexpr int kMaxChannels = 8;
  static constexpr int kLowest = -36, kHighest = 12;

  explicit LDBDisplay(QWidget* parent = nullptr);

  void SetLevel(int db);
  void SetLevels(const LevelRecord& levels);
  int ChannelCount() const { return channels_; }
  int Level(int channel) const { return levels_[static_cast<std::size_t>(channel)]; }
  bool Sunken() const { return sunken_; }
  void SetSunken(bool on) {
    sunken_ = on;
    update();
  }
  // Where a level's bar ends (tests).
  int BarEnd(int db) const;

  QSize sizeHint() const override { return QSize(200, 16); }
  QSize minimumSizeHint() const override { return QSize(60, 10); }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  int W() const { return width() - (sunken_ ? 1 : 0); }
  int H() const { return height() - (sunken_ ? 1 : 0); }
  void RepaintSpan(int channel, int oldDb, int newDb);

  int channels_ = 0;
  std::array<int, kMaxChannels> levels_{};
  QBrush green_;
  QBrush red_;
  bool sunken_ = true;
};

}  // namespace tav
