// tavlorn-audio: the Play Control and Record Control dialogs on their own, for owners
// and tests until the main window opens them.
//
//   tavlorn-audio [--data DIR] [--virtual-audio] [--verbose] play FILE [--title TEXT]
//   tavlorn-audio [--data DIR] [--virtual-audio] [--verbose] record FILE [--title TEXT]
//                 [--rate HZ] [--channels N]
//
// The dialogs read and write [player] and [recorder] of the data folder's
// settings.ini. --virtual-audio plays and records on virtual devices that run in real
// time (a 440 Hz tone with pauses is what the virtual input hears), for machines
// without a sound card. On exit it prints "result N", the dialog's result.
#include <QApplication>
#include <QStringList>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/loop/RealLoop.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"
#include "store/Folders.h"
#include "ui/audio/AudioDialogs.h"
#include "ui/framework/QtUi.h"
#include "ui/loop/NestedLoops.h"
#include "ui/loop/QtLoopDriver.h"
#if TAV_HAVE_ALSA
#include "platform/wave/alsa/AlsaWaveBackend.h"
#endif

namespace tav {
namespace {

constexpr const char* kUsage =
    "usage: tavlorn-audio [--data DIR] [--virtual-audio] [--verbose] play FILE [--title TEXT]\n"
    "       tavlorn-audio [--data DIR] [--virtual-audio] [--verbose] record FILE [--title TEXT]\n"
    "                     [--rate HZ] [--channels N]\n";

std::string DataFolder(const std::string& given) {
  if (!given.empty()) return given;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/tavlorn/";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/share/tavlorn/";
}

std::shared_ptr<VirtualWaveBackend> VirtualAudio() {
  auto backend = std::make_shared<VirtualWaveBackend>();
  backend->AddOutput("Virtual Output");
  auto input = backend->AddInput("Virtual Input");
  for (int i = 0; i < 200; ++i) input->script.Tone(440, 9000, 1200).Silence(600);
  WaveRegistry::Register(backend);
  return backend;
}

int Main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fputs("tavlorn-audio: no display\n", stderr);
    return 2;
  }
  log::SetProgramName("tavlorn-audio");
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  // Stop signals come from a signalfd on the loop; blocked before any thread starts.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Read before Qt takes its own options (it would take --title).
  const std::vector<std::string> args(argv + 1, argv + argc);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("tavlorn-audio"));

  std::string data, command, file, title;
  bool virtualAudio = false;
  long rate = 0, channels = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--data" && hasValue) data = args[++i];
    else if (a == "--virtual-audio") virtualAudio = true;
    else if (a == "--verbose") log::SetLevel(log::Level::kTrace);
    else if (a == "--title" && hasValue) title = args[++i];
    else if (a == "--rate" && hasValue) rate = std::strtol(args[++i].c_str(), nullptr, 10);
    else if (a == "--channels" && hasValue) channels = std::strtol(args[++i].c_str(), nullptr, 10);
    else if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (command.empty() && (a == "play" || a == "record")) command = a;
    else if (!command.empty() && file.empty() && (a.empty() || a[0] != '-')) file = a;
    else {
      std::fprintf(stderr, "tavlorn-audio: unexpected '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (command.empty() || file.empty() || (command == "record" && ((rate != 0 && (rate < 1000 || rate > 192000)) ||
                                                                  (channels != 0 && (channels < 1 || channels > 2))))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  file = std::filesystem::absolute(file).string();
  const std::string fileName = std::filesystem::path(file).filename().string();

  const std::string folder = DataFolder(data);
  fs::CreateDirectories(folder);
  UseDataFolder(folder);

  RealLoop loop;
  Loop::SetCurrent(&loop);
  QtLoopDriver driver(loop);
  QtUi qtUi;
  ui::SetCurrent(&qtUi);
  std::shared_ptr<VirtualWaveBackend> virtualBackend;
  if (virtualAudio) virtualBackend = VirtualAudio();
#if TAV_HAVE_ALSA
  else RegisterAlsaWaveBackend();
#endif
  // SIGTERM and the like end the dialog as a close would; the program then ends.
  nested::SetShutdown([] {});
  const int sigFd = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
  const Loop::WatchId sigWatch = sigFd < 0 ? 0 : loop.WatchFd(sigFd, Loop::kReadable, [sigFd](std::uint32_t) {
    signalfd_siginfo info{};
    while (::read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) nested::RequestQuit();
  });

  int result = 1;
  if (command == "play") {
    PlaySettings settings;
    FillPlaySettings(settings);
    settings.file = file;
    settings.title = title.empty() ? fileName : title;
    result = RunPlayDialog(nullptr, settings);
  } else {
    RecordSettings settings;
    FillRecordSettings(settings);
    settings.file = file;
    settings.title = title.empty() ? fileName : title;
    if (rate) settings.rate = static_cast<std::uint32_t>(rate);
    if (channels) settings.channels = static_cast<std::uint8_t>(channels);
    result = RunRecordDialog(nullptr, settings);
  }
  std::printf("result %d\n", result);
  std::fflush(stdout);
  ui::SetCurrent(nullptr);
  if (sigWatch != 0) loop.UnwatchFd(sigWatch);
  if (sigFd >= 0) ::close(sigFd);
  if (virtualBackend) WaveRegistry::Unregister(virtualBackend.get());
  loop.Shutdown();
  return 0;
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv) { return tav::Main(argc, argv); }
