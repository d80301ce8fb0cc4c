/*
 * Chooses the sound backend, creates the main window and connects it to the application through a
 * set of callbacks. Start-up makes the object first, hands View to the application object, and
 * calls Open once that exists. Status text that arrives before Open is kept here, because the
 * label that shows it is not there yet.
 */
#include "ui/main/DesktopMainWindow.h"

#include "app/TavlornApp.h"
#include "app/TavlornProgram.h"
#include "ui/main/MainWindow.h"

#include <cstdlib>

#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"
#if TAV_HAVE_ALSA
#include "platform/wave/alsa/AlsaWaveBackend.h"
#endif

namespace tav {

namespace {
// TAVLORN_VIRTUAL_AUDIO=1: virtual sound devices that run in real time, for machines
// without a sound card (the whole-window tests).
std::shared_ptr<void> RegisterSoundCard() {
  const char* v = std::getenv("TAVLORN_VIRTUAL_AUDIO");
  if (v && std::string(v) == "1") {
    auto backend = std::make_shared<VirtualWaveBackend>();
    backend->AddOutput("Virtual Output");
    backend->AddInput("Virtual Input");
    WaveRegistry::Register(backend);
    return backend;
  }
#if TAV_HAVE_ALSA
  return RegisterAlsaWaveBackend();
#else
  return nullptr;
#endif
}
}  // namespace

// soundCard_ is declared before window_, so the backend is registered before the window is built
// and released only after the window is destroyed.
DesktopMainWindow::DesktopMainWindow() : soundCard_(RegisterSoundCard()), window_(std::make_unique<MainWindow>()) {}
DesktopMainWindow::~DesktopMainWindow() = default;

TavlornView& DesktopMainWindow::View() { return *window_; }

void DesktopMainWindow::ShowStatus(const std::string& text) { pendingStatus_ = text; }

void DesktopMainWindow::Open(TavlornApp& app, std::function<void()> quit, bool hidden) {
  MainWindowHost host;
  host.quit = std::move(quit);
  // This and the lambdas below hold app by reference, so app must outlive every call the window
  // makes through its host.
  host.load = [&app](const std::string& path, bool silent) { app.Program().Load(path, silent); };
  host.programHost = &app.Program();
  host.sessions = app.Sessions();
  host.rebuildLines = [&app] { app.RequestLineRebuild(); };
  host.armNotice = [&app](std::int64_t ms) { app.ArmNoticeTimer(ms); };
  host.armWorker = [&app](std::int64_t ms) { app.ArmWorkerTimer(ms); };
  window_->SetHost(std::move(host));
  window_->Open(hidden);
  if (!pendingStatus_.empty()) window_->ShowStatusText(pendingStatus_);
}

}  // namespace tav
