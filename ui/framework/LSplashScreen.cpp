/*
 * Paints a frameless window with a picture and two lines of text, and lets that window manage its
 * own end. Timer, click and Close all go through the widget's close, which also deletes it. The
 * QPointer in LSplashScreen therefore turns null by itself when the window goes first.
 */
#include "ui/framework/LSplashScreen.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace tav {

namespace {

class SplashWindow final : public QWidget {
 public:
  SplashWindow(QWidget* owner, QPixmap picture)
      : QWidget(owner, Qt::Dialog | Qt::FramelessWindowHint), picture_(std::move(picture)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("LSplashScreen"));
    setAccessibleName(QStringLiteral("Tavlorn"));
    setCursor(Qt::ArrowCursor);
    // Logical size, so a picture of 640 x 240 pixels at ratio 2 still counts as 320 x 120.
    const QSize logical = picture_.deviceIndependentSize().toSize();
    // The extra height holds the text: for a 320 x 120 picture the window is 324 x 208, and the
    // text area covers rows 121 to 202.
    setFixedSize(logical.width() + 4, logical.height() + 88);
    QTimer::singleShot(LSplashScreen::kShowMs, this, &QWidget::close);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.drawPixmap(0, 0, picture_);
    const int w = static_cast<int>(picture_.deviceIndependentSize().width());
    const int top = static_cast<int>(picture_.deviceIndependentSize().height()) + 1;
    QRect area(2, top, std::max(w - 4, 1), 82);
    QFont bold = font();
    bold.setPixelSize(16);
    bold.setBold(true);
    p.setPen(Qt::black);
    p.setFont(bold);
    QRect used;
    p.drawText(area, Qt::AlignLeft | Qt::TextWordWrap, QStringLiteral("Tavlorn"), &used);
    QFont normal = bold;
    normal.setBold(false);
    p.setFont(normal);
    // The version starts just below the space the name really took, which depends on the font and
    // on wrapping.
    area.setTop(used.bottom() + 1);
    p.drawText(area, Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Tavlorn v %1").arg(QStringLiteral(TAV_VERSION_TEXT)));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) close();
  }

 private:
  QPixmap picture_;
};

}  // namespace

LSplashScreen::~LSplashScreen() { Close(); }

void LSplashScreen::Close() {
  if (window_) window_->close();
  // Cleared by hand because deletion on close is deferred; Window() must not return the closing
  // widget meanwhile.
  window_ = nullptr;
}

void LSplashScreen::Show(QWidget* owner, int pictureId) {
  // The old splash goes first, even if the new picture then fails to load.
  Close();
  const QIcon icon(QStringLiteral(":/ui/pictures/Splash%1.svg").arg(pictureId));
  const qreal ratio = qGuiApp->devicePixelRatio();
  QPixmap picture = icon.pixmap(QSize(320, 120), ratio);
  if (picture.isNull()) return;
  auto* w = new SplashWindow(owner, picture);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    w->move(screen->availableGeometry().center() - QPoint(w->width() / 2, w->height() / 2));
  window_ = w;
  w->show();
}

}  // namespace tav
