// The sunken edge of the custom controls: black along the top and left, white along
// the bottom and right, one logical pixel wide.
#pragma once

#include <QPainter>
#include <QWidget>

namespace tav {

inline void DrawSunkenEdge(QPainter& p, const QWidget& w) {
  p.setPen(Qt::black);
  p.drawLine(0, 0, w.width() - 1, 0);
  p.drawLine(0, 0, 0, w.height() - 1);
  p.setPen(Qt::white);
  p.drawLine(0, w.height() - 1, w.width() - 1, w.height() - 1);
  p.drawLine(w.width() - 1, 0, w.width() - 1, w.height() - 1);
}

}  // namespace tav
