#include "ui/main/DesktopMainWindow.h"

#include "app/TavlornApp.h"
#include "app/TavlornProgram.h"
#include "ui/main/MainWindow.h"

namespace tav {

DesktopMainWindow::DesktopMainWindow() : window_(std::make_unique<MainWindow>()) {}
DesktopMainWindow::~DesktopMainWindow() = default;

TavlornView& DesktopMainWindow::View() { return *window_; }

void DesktopMainWindow::Open(TavlornApp& app, std::function<void()> quit, bool hidden) {
  MainWindowHost host;
  host.quit = std::move(quit);
  host.load = [&app](const std::string& path, bool silent) { app.Program().Load(path, silent); };
  host.programHost = &app.Program();
  host.rebuildLines = [&app] { app.RequestLineRebuild(); };
  host.armNotice = [&app](std::int64_t ms) { app.ArmNoticeTimer(ms); };
  window_->SetHost(std::move(host));
  window_->Open(hidden);
}

}  // namespace tav
