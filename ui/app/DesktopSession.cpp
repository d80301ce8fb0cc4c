#include "ui/app/DesktopSession.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdlib>

#include "platform/log/Log.h"
#include "platform/ui/Ui.h"
#include "ui/framework/QtUi.h"
#include "ui/loop/NestedLoops.h"
#include "ui/loop/QtLoopDriver.h"

namespace tav {

struct DesktopSession::Impl {
  std::unique_ptr<QApplication> app;
  std::unique_ptr<QtLoopDriver> driver;
  QtUi qtUi;
};

DesktopSession::DesktopSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<DesktopSession> DesktopSession::Open(int& argc, char** argv, RealLoop& loop) {
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  auto impl = std::make_unique<Impl>();
  impl->app = std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tavlorn"));
  // The tray icon keeps the program alive once the window exists; nothing ends it
  // but a quit request.
  QApplication::setQuitOnLastWindowClosed(false);
  impl->driver = std::make_unique<QtLoopDriver>(loop);
  ui::SetCurrent(&impl->qtUi);
  return std::unique_ptr<DesktopSession>(new DesktopSession(std::move(impl)));
}

DesktopSession::~DesktopSession() {
  ui::SetCurrent(nullptr);
  nested::Reset();
  impl_->driver.reset();
}

void DesktopSession::Run() { QApplication::exec(); }

void DesktopSession::RequestQuit(std::function<void()> shutdown) {
  nested::SetShutdown([shutdown = std::move(shutdown)] {
    if (shutdown) shutdown();
    // Not quit(): that asks the windows to close first, and the main window says no.
    QCoreApplication::exit(0);
  });
  nested::RequestQuit();
}

}  // namespace tav
