// tavlorn, the program: one copy per user, the data folders, then the application
// object on the main loop until SIGTERM or SIGINT (a log-off's SIGHUP too, unless it
// runs as a service) ends it in order.
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TavlornApp.h"

#include "app/DataFolder.h"
#include "app/Version.h"
#include "platform/log/Log.h"
#include "app/TavlornLines.h"
#include "app/TavlornStartup.h"
#include "platform/instance/Instance.h"
#include "platform/loop/RealLoop.h"
#include "platform/service/Service.h"
#include "setup/Setup.h"
#include "store/Folders.h"
#if TAV_HAVE_DESKTOP
#include "ui/app/DesktopSession.h"
#include "ui/main/DesktopMainWindow.h"
#endif

namespace tav {
namespace {

// Longest command line handed to a running copy, and the longest file argument.
constexpr std::size_t kForwardChars = 260;
constexpr std::size_t kFileArgumentChars = 512;

void Note(const std::string& text) { log::Info("", text); }

// --stop: the close request, then a wait until the copy has let go of its lock.
int StopRunningCopy(instance::SingleInstance& single, instance::SingleInstance::Role role) {
  if (role != instance::SingleInstance::Role::Second) {
    Note("no copy of tavlorn is running");
    return 1;
  }
  if (!single.Forward(instance::kCloseRequest)) {
    Note("the running copy did not take the request");
    return 1;
  }
  // Lines are hung up and the worker stopped first, which may take some seconds.
  for (int waitedMs = 0; waitedMs < 30000; waitedMs += 100) {
    instance::SingleInstance probe;
    if (probe.Acquire() != instance::SingleInstance::Role::Second) return 0;
    ::usleep(100 * 1000);
  }
  Note("the running copy has not ended yet");
  return 1;
}

// "/a/b/../c/" and "/a/c/", or a link to it, are one folder.
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  const auto ca = std::filesystem::weakly_canonical(a, ec1), cb = std::filesystem::weakly_canonical(b, ec2);
  return ec1 || ec2 ? a == b : ca == cb;
}

// The settings sheet's two registrations, for owners without a window. The entries
// name the data folder of this start unless it is the default one.
int ChangeRegistrations(const TavlornOptions& options) {
  const std::unique_ptr<service::Systemd> systemd = service::MakeRealSystemd();
  service::Registrations r(*systemd, service::DefaultPlaces(), service::ProgramPath());
  if (!options.dataFolder.empty() && !IsDefaultDataFolder(options.dataFolder)) {
    r.SetDataFolder(options.dataFolder);
  }
  bool ok = true;
  if (options.autostart != TavlornOptions::Change::None) {
    const bool on = options.autostart == TavlornOptions::Change::On;
    r.SetAutostart(on);
    if (r.IsAutostartEnabled() != on) {
      log::Error("", std::string("cannot turn autostart ") + (on ? "on" : "off"));
      ok = false;
    }
  }
  if (options.service != TavlornOptions::Change::None) {
    const bool on = options.service == TavlornOptions::Change::On;
    if (!r.SetServiceInstalled(on)) {
      log::Error("", std::string("cannot turn the service ") + (on ? "on" : "off") +
                         (r.LastError().empty() ? std::string() : ": " + r.LastError()));
      ok = false;
    }
  }
  std::printf("autostart %s\nservice %s\n", r.IsAutostartEnabled() ? "on" : "off",
              r.IsServiceInstalled() ? "on" : "off");
  return ok ? 0 : 1;
}

int Main(int argc, char** argv) {
  setup::CleanOldDesktopShortcuts();
  // The same file is the installer, the uninstaller or the program, by its trailer.
  if (const std::optional<int> status =
          setup::RunByRole(service::ProgramPath(), std::vector<std::string>(argv + 1, argv + argc))) {
    return *status;
  }
  const TavlornOptions options = ParseTavlornOptions(std::vector<std::string>(argv + 1, argv + argc),
                                                     CurrentDirectory(), HaveDisplay());
  log::SetProgramName("tavlorn");
  if (options.verbose) log::SetLevel(log::Level::kTrace);
  if (!options.error.empty()) {
    Note(options.error);
    return 2;
  }
  if (options.help) {
    std::fputs(TavlornUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tavlorn %s\n", VersionText().c_str());
    return 0;
  }
  if (options.autostart != TavlornOptions::Change::None ||
      options.service != TavlornOptions::Change::None) {
    return ChangeRegistrations(options);
  }

  // Signals are taken from a signalfd on the loop, so they must be blocked before any
  // thread starts (threads inherit the mask).
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Calls must not wait for other work; without the right to raise it this stays
  // at normal priority.
  (void)setpriority(PRIO_PROCESS, 0, -5);
  // Every call holds sockets and files; a low soft limit would refuse calls long before
  // the system's own limit for us.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }

  instance::SingleInstance single;
  const instance::SingleInstance::Role role = single.Acquire();
  if (options.stop) return StopRunningCopy(single, role);
  const std::string programFolder = ProgramFolder();
  if (!programFolder.empty() && ::chdir(programFolder.c_str()) != 0) {
    Note("cannot change to the program folder " + programFolder);
  }
  // A desktop start while a copy runs without a window takes its place: the other
  // copy is stopped, and this program starts again (a fresh lock and socket) to run
  // with the window; a stopped user service is started again when the window ends.
  if (role == instance::SingleInstance::Role::Second && !options.headless) {
    const std::string mode = RunningMode();
    const std::string running = RunningDataFolder();
    const std::string wanted = options.dataFolder.empty() ? running : ChosenDataFolder(options.dataFolder);
    if ((mode == "headless" || mode == "service") && (running.empty() || SameFolder(running, wanted))) {
      Note("a copy runs without a window: it is stopped, and this one takes over the lines with the window");
      if (StopRunningCopy(single, role) == 0) {
        if (mode == "service") ::setenv("TAVLORN_RESTART_SERVICE", "1", 1);
        ::execv("/proc/self/exe", argv);
        Note("cannot start again with the window");
        return 1;
      }
    }
  }
  if (role == instance::SingleInstance::Role::Second) {
    // Handing over would run this start's work on another folder than it asked for.
    // A start without --data (a file opened, the session's /logon) goes to the
    // running copy wherever its data is.
    const std::string running = RunningDataFolder();
    const std::string wanted = options.dataFolder.empty() ? std::string() : ChosenDataFolder(options.dataFolder);
    if (!running.empty() && !wanted.empty() && !SameFolder(running, wanted)) {
      log::Error("", "another copy is running on " + running + ", not on " + wanted +
                         ": stop it first (tavlorn --stop)");
      return 1;
    }
    if (single.Forward(instance::JoinArguments(options.args, kForwardChars))) {
      Note("another copy is running: it has the command line now");
      return 0;
    }
    Note("another copy is running but did not take the command line");
    return 1;
  }
  if (role == instance::SingleInstance::Role::Failed) {
    Note("no private runtime folder: cannot make sure that only one copy runs");
  }

  std::vector<std::string> notes;
  const bool foldersOk = SetUpDataFolders(options, notes);
  for (const std::string& n : notes) Note(n);
  if (!foldersOk) return 1;
  // Callers would be answered and then lose their messages.
  if (const std::string why = DataFolderWriteProblem(); !why.empty()) {
    log::Error("", why);
    return 1;
  }
  RecordRunningDataFolder(TheFolders().data);

  const bool serviceMode = !options.args.empty() && IsStartSwitch(options.args[0], "/service");
  const char* restart = std::getenv("TAVLORN_RESTART_SERVICE");
  const bool restartService = restart && std::string(restart) == "1";
  ::unsetenv("TAVLORN_RESTART_SERVICE");
  RealLoop loop;
  Loop::SetCurrent(&loop);
  // With a display, Qt's loop runs the thread and ours inside it.
#if TAV_HAVE_DESKTOP
  std::unique_ptr<DesktopSession> desktop;
  if (!options.headless) {
    desktop = DesktopSession::Open(argc, argv, loop);
  }
  // Made before the application, which takes it as its view; destroyed after it.
  std::unique_ptr<DesktopMainWindow> mainWindow;
  if (desktop) mainWindow = std::make_unique<DesktopMainWindow>();
#else
  if (!options.headless) Note("the window is not part of this build: running without it");
#endif
  TavlornTelephony telephony = MakeTavlornTelephony(loop, options.verbose);
  TavlornParts parts;
  parts.lines = telephony.lines.get();
  parts.sessions = telephony.sessions.get();
  parts.forwardOps = telephony.forwardOps;
  parts.verbose = options.verbose;
#if TAV_HAVE_DESKTOP
  if (mainWindow) parts.view = &mainWindow->View();
#endif
  int exitStatus = 0;
  {
    TavlornApp app(loop, parts);
    app.SetServiceMode(serviceMode);
    bool stopping = false;
    const auto close = [&] {
      if (stopping) return;
      stopping = true;
#if TAV_HAVE_DESKTOP
      // Held while a dialog's loop runs; the shutdown runs once it has unwound.
      if (desktop) {
        desktop->RequestQuit([&app] { app.Shutdown(); });
        return;
      }
#endif
      app.Shutdown();
      loop.Post([&loop] { loop.Quit(); });
    };
    single.Listen(loop, [&app, &close](const std::string& text) {
      if (text == instance::kCloseRequest) close();
      else app.OnForwardedCommandLine(text);
    });

    const int sigFd = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sigFd < 0) {
      Note("cannot watch for stop signals");
      exitStatus = 1;
    }
    const Loop::WatchId sigWatch = sigFd < 0 ? 0 : loop.WatchFd(sigFd, Loop::kReadable, [&](std::uint32_t) {
      signalfd_siginfo info{};
      while (::read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // A log-off does not end the service.
        if (info.ssi_signo == SIGHUP && app.ServiceMode()) continue;
        close();
      }
    });
    if (exitStatus == 0) {
#if TAV_HAVE_DESKTOP
      RecordRunningMode(mainWindow ? "window" : serviceMode ? "service" : "headless");
      if (mainWindow) {
        if (restartService) mainWindow->ShowStatus("took over from the service; it starts again when Tavlorn ends");
        const bool hidden = !options.args.empty() &&
                            (IsStartSwitch(options.args[0], "/logon") || IsStartSwitch(options.args[0], "/service"));
        mainWindow->Open(app, close, hidden);
        Note("the main window is open on the desktop loop");
      }
#endif
      app.Start(instance::JoinArguments(options.args, kFileArgumentChars));
      Note("running on " + TheFolders().data + " (stop with Ctrl+C or SIGTERM)");
      if (!options.args.empty() && IsStartSwitch(options.args[0], "/install") && options.headless) {
        Note(setup::HelpNotice(ProgramFolder()));
      }
#if TAV_HAVE_DESKTOP
      if (desktop) desktop->Run();
      else loop.Run();
#else
      loop.Run();
#endif
    }
    app.Shutdown();
    single.StopListening();
    if (sigWatch != 0) loop.UnwatchFd(sigWatch);
    if (sigFd >= 0) ::close(sigFd);
    // Lines hand their last deletions to the loop.
    loop.RunPending();
  }
  ShutDownTelephony();
  loop.RunPending();
  if (restartService) {
    // The lock is let go first, or the service's start would find this copy.
    single.~SingleInstance();
    new (&single) instance::SingleInstance();
    const std::unique_ptr<service::Systemd> systemd = service::MakeRealSystemd();
    if (systemd->Systemctl({"--user", "start", std::string(service::kUnitName)}) != 0)
      Note("cannot start the service again");
    else
      Note("the service runs again");
  }
#if TAV_HAVE_DESKTOP
  mainWindow.reset();
  desktop.reset();
#endif
  return exitStatus;
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv) { return tav::Main(argc, argv); }
