/*
 * Tells from the last four bytes of the running file whether to install, uninstall or let the
 * program go on, and carries out the first two. RunByRole is the way in: it reads the role, parses
 * the options and calls Install or Uninstall. Install checks the whole payload, extracts it in
 * table order and hands over to FirstRun, which converts the prompts, writes the desktop entries
 * and gives the program and its uninst their trailers. Uninstall runs as two processes in turn:
 * uninst replaces itself with a temporary copy, which asks and then deletes. Install registers the
 * folders that Uninstall later looks up.
 */
#include "setup/Setup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "app/DataFolder.h"
#include "app/data/DefaultData.h"
#include "audio/mp3/LMp3Reader.h"
#include "audio/process/ConvertAudio.h"
#include "audio/process/ProcessFactories.h"
#include "audio/stream/Factories.h"
#include "audio/wav/WavFiles.h"
#include "platform/fs/Fs.h"
#include "platform/instance/Instance.h"
#include "platform/log/Log.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/service/Service.h"
#include "platform/thread/WholeFile.h"
#include "platform/ui/Ui.h"
#include "setup/Payload.h"
#include "setup/SetupFiles.h"
#include "store/Paths.h"


namespace tav::setup {
namespace {

constexpr const char* kLog = "setup";
using registry::Scope;

// Earlier products whose leftover desktop shortcuts every start removes.
constexpr std::string_view kOldProducts[] = {"tavphone", "tavmsg", "tavsecretary", "belmoravoice", "tavattendant"};

// The registered folders, in the order the uninstaller empties them.
constexpr std::string_view kDataSubfolders[] = {"System Prompts", "Default System Prompts", "MailBoxes", "OGMs", "Logs"};

// The signal handler does nothing but set this flag, which is all a handler may portably do. The
// copy and conversion loops poll it, so a cancelled step can still close and delete its temporary
// file.
volatile sig_atomic_t gCancelled = 0;
void OnInterrupt(int) { gCancelled = 1; }

// The parsed command line of either role. Fields of the other role keep their defaults, because
// ParseOptions rejects options that do not belong to the running role.
struct Options {
  bool unattended = false;
  bool noStart = false;
  bool keepData = false;
  bool uninstallCopy = false;  // "/uninstall": the private copy that does the work
  bool help = false;
  std::string from;            // the program folder of the uninst that started the copy
  // The accepted options as they were typed, without "/uninstall" and its folder. Uninstall hands
  // them to its private copy, so --unattended and --keep-data still hold there.
  std::vector<std::string> passOn;
  std::string error;
};

// Stops at the first argument it does not know and leaves error set. The caller must test error
// before using the rest, since later arguments have not been read.
Options ParseOptions(const std::vector<std::string>& args, bool uninstaller) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") { o.help = true; continue; }
    if (a == "--unattended") o.unattended = true;
    else if (a == "--no-start" && !uninstaller) o.noStart = true;
    else if (a == "--keep-data" && uninstaller) o.keepData = true;
    else if (a == "/uninstall" && uninstaller && i + 1 < args.size()) {
      // The private copy is told which installation's uninst started it.
      o.uninstallCopy = true;
      // Consumes the following argument as the folder. Both are kept out of passOn, because
      // Uninstall builds that pair itself when it starts the copy.
      o.from = WithTrailingSlash(args[++i]);
      continue;
    }
    else { o.error = "unknown argument '" + a + "'"; break; }
    o.passOn.push_back(a);
  }
  return o;
}

// Gives the variable with a closing '/', or empty when it is unset or not an absolute path. A
// relative value is thus ignored, and the callers fall back to a folder under HOME.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? WithTrailingSlash(v) : std::string();
}

std::string Home() { return Env("HOME"); }

// $XDG_DATA_HOME or ~/.local/share/, ending with '/'.
std::string DataHome() {
  std::string d = Env("XDG_DATA_HOME");
  if (d.empty() && !Home().empty()) d = Home() + ".local/share/";
  return d;
}

// Empty when neither variable gives an absolute path. DataHome follows the same pattern, and the
// helpers built on it pass the empty string on so that callers can skip the step.
std::string ConfigHome() {
  std::string d = Env("XDG_CONFIG_HOME");
  if (d.empty() && !Home().empty()) d = Home() + ".config/";
  return d;
}

std::string ApplicationsFolder() { return DataHome().empty() ? std::string() : DataHome() + "applications/"; }
std::string MimeFolder() { return DataHome().empty() ? std::string() : DataHome() + "mime/"; }
std::string IconFile() {
  return DataHome().empty() ? std::string() : DataHome() + "icons/hicolor/scalable/apps/tavlorn.svg";
}

// With --unattended the answer is Yes whatever defaultYes says, and the question is logged with
// it. Otherwise only a first letter y or Y counts as Yes, so "maybe" means No.
bool Ask(std::string_view question, bool defaultYes, const Options& o) {
  if (o.unattended) {
    log::Info(kLog, std::string(question) + " Yes");
    return true;
  }
  std::fprintf(stderr, "%.*s [%s] ", static_cast<int>(question.size()), question.data(), defaultYes ? "Y/n" : "y/N");
  std::fflush(stderr);
  std::string line;
  // End of input counts as an empty answer. Both removal questions default to No, so uninst
  // started with a closed stdin removes nothing.
  if (!std::getline(std::cin, line)) return defaultYes;
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (line.empty()) return defaultYes;
  return line[0] == 'y' || line[0] == 'Y';
}

// Runs a helper tool to its end, its output discarded; its exit status or -1.
int RunAndWait(const std::vector<std::string>& args) {
  process::StartOptions options;
  // The tool gets no terminal input, so it can neither wait for a key nor swallow an answer meant
  // for Ask.
  options.nullStdin = true;
  options.discardOutput = true;
  options.callerWaits = true;
  const process::Started started = process::StartProgram(args, options);
  if (!started.ok) return -1;
  return process::WaitProgram(started.pid, -1).value_or(-1);
}

// Looks for an executable in the PATH folders, so that optional desktop tools can be skipped when
// they are not there. Empty PATH elements are passed over.
bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string p = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= p.size()) {
    // The last element has no ':' after it, so the end is capped at the length. For
    // "/usr/bin:/bin" (13 characters) the elements are 0 to 8 and 9 to 13; start then becomes 14
    // and the loop ends.
    const std::size_t end = std::min(p.find(':', start), p.size());
    const std::string dir = p.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Canonical form without following a missing tail; for the "inside" test.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  // Links in the existing part of the path are resolved, so two spellings of one folder compare
  // equal. If that fails, the path is compared as given.
  auto c = std::filesystem::weakly_canonical(path, ec);
  std::string s = ec ? path : c.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// True for root itself and for what lies below it. The added '/' keeps a sibling out:
// "/d/tavlorn-old" is not inside "/d/tavlorn". An empty root or "/" contains nothing, so a bad
// root cannot make the whole disk count as inside.
bool Inside(const std::string& folder, const std::string& root) {
  const std::string f = Canonical(folder), r = Canonical(root);
  return !r.empty() && r != "/" && (f == r || f.starts_with(r + "/"));
}

// Appends v with its lowest byte first, the byte order of the container's numbers:
// kUninstallerTrailer 0xF0F00F0F is written as 0F 0F F0 F0. The file must already exist, as there
// is no O_CREAT.
bool AppendBytes(const std::string& path, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, b, 4) == 4;
  return (::close(fd) == 0) && ok;
}

// Copies len bytes at offset of fd into a new file that then replaces path.
bool Extract(int fd, off_t offset, std::uint32_t len, const std::string& path, mode_t mode,
             const std::function<void(std::uint32_t)>& step) {
  // The temporary file sits beside its target, so the rename stays within one file system and
  // swaps the file in one step. Until then an older file at path is untouched, whether the copy
  // fails or is cancelled.
  const std::string tmp = path + ".tavlorn-new";
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (out < 0) return false;
  char buf[4096];
  bool ok = true;
  std::uint32_t done = 0;
  while (ok && done < len && !gCancelled) {
    const std::size_t want = std::min<std::size_t>(sizeof buf, len - done);
    const ssize_t n = ::pread(fd, buf, want, offset + static_cast<off_t>(done));
    // An interrupted read is tried again through the loop condition, which also sees gCancelled
    // when the signal was a cancel.
    if (n < 0 && errno == EINTR) continue;
    // End of file before len bytes is a failure, and so is a short write.
    if (n <= 0 || ::write(out, buf, static_cast<std::size_t>(n)) != n) ok = false;
    else {
      done += static_cast<std::uint32_t>(n);
      step(static_cast<std::uint32_t>(n));
    }
  }
  // The close comes first so that it happens even after an error. Its result counts, because a
  // delayed write error may be reported only there.
  ok = (::close(out) == 0) && ok && !gCancelled;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

void Register(std::string_view name, const std::string& path) {
  registry::SetValue(Scope::User, registry::kFoldersKey, name, WithTrailingSlash(path));
}

// The folder the user's registry names, or the one Install would have made: the program folder for
// "ProgramFiles" and "DataFiles", otherwise a subfolder such as program + "Logs/".
std::string RegisteredFolder(std::string_view name, const std::string& program) {
  const auto v = registry::GetValue(registry::kFoldersKey, name);
  if (v && !v->empty()) return WithTrailingSlash(*v);
  if (name == "ProgramFiles" || name == "DataFiles") return program;
  return program + std::string(name) + "/";
}

std::string ProgramFolderOfInstall() {
  const auto v = registry::GetValue(registry::kFoldersKey, "ProgramFiles");
  return v && !v->empty() ? WithTrailingSlash(*v) : DefaultDataFolder();
}

// Asks a running copy to close and waits until it has let go of its lock.
void CloseRunningCopy() {
  instance::SingleInstance probe;
  if (probe.Acquire() != instance::SingleInstance::Role::Second) return;
  log::Info(kLog, "closing the running copy of Tavlorn");
  probe.Forward(instance::kCloseRequest);
  // At most 300 tries 100 ms apart, about 30 seconds, each with a fresh SingleInstance. After that
  // the caller goes on without being told whether the copy has closed.
  for (int waited = 0; waited < 30000; waited += 100) {
    instance::SingleInstance again;
    if (again.Acquire() != instance::SingleInstance::Role::Second) return;
    ::usleep(100 * 1000);
  }
}

// The %f lets a file manager pass the file being opened, which goes with the MIME type on the last
// line. HelpEntry has neither, as it opens one fixed page.
std::string DesktopEntry(const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tavlorn\n"
         "Comment=Telephone answering and interactive voice response\n"
         "Exec=" + service::DesktopExecWord(program) + " %f\n"
         "Icon=tavlorn\n"
         "Terminal=false\n"
         "Categories=Office;Telephony;\n"
         "MimeType=application/x-tavlorn-ivr;\n";
}

std::string HelpEntry(const std::string& index) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tavlorn Help\n"
         "Comment=The Tavlorn manual\n"
         "Exec=xdg-open " + service::DesktopExecWord(index) + "\n"
         "Icon=tavlorn\n"
         "Terminal=false\n"
         "Categories=Office;Telephony;\n";
}

bool WriteIn(const std::string& file, std::string_view text) {
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  return fs::CreateDirectories(folder) && WriteWholeFile(file, text);
}

// The prompts: "d.mp3" raised by 6 dB into 8000 Hz 16-bit mono; system prompts also
// get their copy in "Default System Prompts". A failed or cancelled conversion stops
// here and leaves the remaining MP3 files.
void ConvertPrompts(const std::string& program) {
  for (std::size_t d = 0; d < kPromptCount && !gCancelled; ++d) {
    const std::string mp3 = program + std::to_string(d) + ".mp3";
    if (!fs::IsFile(mp3)) continue;
    SourceRef source = OpenMp3Reader(mp3);
    if (!source || !source->IsValid()) {
      // An unreadable MP3 file is dropped and the loop goes on to the next prompt, unlike a failed
      // conversion, which ends the loop.
      fs::DeleteFile(mp3);
      continue;
    }
    GainFactory(6).ApplyInPlace(source);
    const FileEntry& row = kPromptTable[d];
    const std::string target = program + std::string(row.folder) + "/" + std::string(row.name) + ".wav";
    SinkRef sink = OpenWavWriter(target, 8000, 0, 16, 1);
    // The flag is tested again after the conversion, so a prompt finished during a cancel keeps
    // its MP3 file and is not taken as done.
    if (!sink || !sink->IsValid() || !ConvertAudio("Uncompress Audio Files", source, sink) || gCancelled) {
      log::Error(kLog, "cannot convert " + mp3 + " into " + target);
      return;
    }
    // The writer is let go before the copy below, so the copy is not taken from a file that is
    // still open for writing.
    sink.reset();
    if (row.folder == "System Prompts") {
      fs::CopyFile(target, program + "Default System Prompts/" + std::string(row.name) + ".wav", false);
    }
    fs::DeleteFile(mp3);
  }
}

void RefreshDesktopDatabases() {
  if (OnPath("update-mime-database") && !MimeFolder().empty()) RunAndWait({"update-mime-database", MimeFolder()});
  if (OnPath("update-desktop-database") && !ApplicationsFolder().empty()) {
    RunAndWait({"update-desktop-database", ApplicationsFolder()});
  }
}

// Turns the extracted files into a working installation. Failures here are logged and do not stop
// the later steps. A cancel ends only the prompt conversion: the desktop entries and the
// uninstaller are still written, so even a half-finished installation can be removed.
void FirstRun(const std::string& program) {
  log::Info(kLog, "Finalizing");
  // The speech installers are empty here (espeak-ng is a dependency); run when present.
  for (const char* installer : {"speech-setup", "tts-setup"}) {
    const std::string p = program + installer;
    if (fs::IsFile(p)) RunAndWait({p, "/Q"});
  }
  const std::string archive = program + "help.tar";
  if (fs::IsFile(archive)) {
    fs::CreateDirectories(program + "help");
    if (RunAndWait({"tar", "-xf", archive, "-C", program + "help", "--no-same-owner"}) != 0) {
      log::Error(kLog, "cannot unpack the help into " + program + "help/");
    }
    fs::DeleteFile(archive);
  }
  ConvertPrompts(program);

  const std::string exe = program + "tavlorn";
  const std::string apps = ApplicationsFolder();
  if (!apps.empty()) {
    WriteIn(IconFile(), kTavlornIconSvg);
    WriteIn(apps + "tavlorn.desktop", DesktopEntry(exe));
    const std::string index = program + "help/index.html";
    // The help entry is written only when the page really exists, so a missing or failed help
    // archive leaves no dead menu item.
    if (fs::IsFile(index)) WriteIn(apps + "tavlorn-help.desktop", HelpEntry(index));
    WriteIn(MimeFolder() + "packages/tavlorn.xml", kMimePackage);
  }
  if (const std::string desktop = DesktopFolder(); !desktop.empty()) {
    const std::string shortcut = desktop + "tavlorn.desktop";
    if (WriteIn(shortcut, DesktopEntry(exe))) ::chmod(shortcut.c_str(), 0755);
  }

  // Each copy knows its role by its last four bytes.
  const std::string uninst = program + "uninst";
  fs::DeleteFile(uninst);
  if (!fs::CopyFile(exe, uninst, false) || !AppendBytes(uninst, kUninstallerTrailer)) {
    log::Error(kLog, "cannot write the uninstaller " + uninst);
  }
  ::chmod(uninst.c_str(), 0755);
  // Four zero bytes settle the role as Program, whatever the last bytes of the extracted image
  // were. The uninstaller was copied above, before this, so it carries only its own trailer.
  AppendBytes(exe, 0);

  // The uninstall entry is written once. A later installation leaves an existing one alone.
  if (!registry::GetValue(kUninstallKey, "DisplayName")) {
    registry::SetValue(Scope::User, kUninstallKey, "DisplayName", "Tavlorn Uninstall");
    registry::SetValue(Scope::User, kUninstallKey, "UninstallString", "\"" + uninst + "\"");
  }
  RefreshDesktopDatabases();
}

// Logs the detailed reason, shows the fixed "Install Error" box and gives exit status 1, so
// callers can return its result directly.
int InstallError(const std::string& why) {
  if (!why.empty()) log::Error(kLog, why);
  ui::MessageBox(kInstallErrorText, kInstallErrorTitle, ui::Buttons::Ok, ui::Icon::Exclamation);
  return 1;
}

// The program outlives the installer: a session of its own, reaped by whoever adopts it.
void StartDetached(const std::vector<std::string>& args) {
  process::StartOptions options;
  options.ownSession = true;
  const process::Started started = process::StartProgram(args, options);
  if (!started.ok) log::Error(kLog, "cannot start " + args[0] + ": " + started.error);
}

// The order matters: the running copy is closed first, the payload is checked, the folders are
// made and registered, the files extracted, and only then is FirstRun called. The exit status is 0
// for a finished installation and 1 for a failed or cancelled one.
int Install(const std::string& self, const Options& o) {
  CloseRunningCopy();
  const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return InstallError("cannot read " + self + ": " + std::strerror(errno));
  // The whole file is tested before anything is written: a damaged file must not
  // replace a working installation.
  Container c;
  std::string why;
  int lastShown = -1;
  const bool intact = VerifyContainer(fd, c, why, [&lastShown](double f) {
    const int pct = static_cast<int>(f * 100);
    // One line for each quarter reached. Integer division makes -1 / 25 equal 0, so the first line
    // comes at 25% or above, not at 0%.
    if (pct / 25 != lastShown / 25) log::Info(kLog, "Checking the installation file: " + std::to_string(pct) + "%");
    lastShown = pct;
  });
  if (!intact) {
    ::close(fd);
    return InstallError(why);
  }
  const std::string program = DefaultDataFolder();
  if (program.empty()) {
    ::close(fd);
    log::Error(kLog, "no folder to install into: neither $XDG_DATA_HOME nor $HOME is set");
    return 1;
  }
  log::Info(kLog, "Installing Tavlorn into " + program);
  // An existing program folder is used as it is, so installing again works on top of the old
  // installation. Its mode is set to 0700 below in either case.
  if (!(fs::IsDirectory(program) || defaultdata::CreatePrivateFolder(program))) {
    ::close(fd);
    log::Error(kLog, "cannot make " + program + ": " + std::strerror(errno));
    return 1;
  }
  ::chmod(program.c_str(), 0700);
  Register("ProgramFiles", program);
  Register("DataFiles", program);
  for (std::string_view sub : kDataSubfolders) {
    const std::string f = program + std::string(sub) + "/";
    // Subfolders that exist keep their contents, so recorded messages survive a new installation.
    // They are registered again all the same.
    if (!fs::IsDirectory(f)) defaultdata::CreatePrivateFolder(f);
    Register(sub, f);
  }

  // The handlers are set only now: during the check above, Ctrl+C ends the process in the default
  // way, and no payload file has been written yet. The old actions are kept so that they can be
  // put back.
  struct sigaction sa {}, oldInt {}, oldTerm {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &oldInt);
  ::sigaction(SIGTERM, &sa, &oldTerm);
  gCancelled = 0;
  std::uint64_t copied = 0;
  off_t offset = 0;
  bool ok = true;
  int lastPct = -1;
  for (std::size_t i = 0; i < kFileCount && ok && !gCancelled; ++i) {
    const std::uint32_t size = c.sizes[i];
    if (size > 0) {
      const std::string rel = EntryPath(i);
      const std::string dest = program + rel;
      // Entered only for a size above 0, so payloadBytes cannot be 0 here. The product is computed
      // in 64 bits and does not overflow for large payloads.
      const int pct = static_cast<int>(copied * 100 / c.payloadBytes);
      // The entries before the prompts are always named. Prompts are named only when a new tenth
      // is reached: 42% to 47% is silent, 47% to 51% is logged. An unattended run names every
      // file.
      if (o.unattended || pct / 10 != lastPct / 10 || i < kFirstPrompt) {
        log::Info(kLog, "Installing Tavlorn: " + std::to_string(pct) + "% " + rel);
        lastPct = pct;
      }
      // Entry 0 is the program image at the front of this very file, so the installer extracts its
      // own code without the appended payload. It alone is made executable; the rest is readable
      // by the user only.
      ok = Extract(fd, offset, size, dest, i == 0 ? 0755 : 0600, [&copied](std::uint32_t n) { copied += n; });
      if (!ok && !gCancelled) log::Error(kLog, "cannot write " + dest + ": " + std::strerror(errno));
    }
    // Offsets are running sums of the sizes: sizes 100, 0 and 50 give offsets 0, 100 and 100.
    // Absent entries must still take part in the loop to keep the table index right.
    offset += size;
  }
  ::close(fd);
  if (gCancelled) {
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    log::Error(kLog, "installation cancelled; the files written so far stay");
    return 1;
  }
  if (!ok) return 1;
  log::Info(kLog, "Installing Tavlorn: 100%");
  FirstRun(program);
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  // A cancel during the conversion is noticed only here, after FirstRun has completed its other
  // steps. The program is then not started.
  if (gCancelled) {
    log::Error(kLog, "cancelled while converting the prompts; run the installer again to finish");
    return 1;
  }
  log::Info(kLog, "Tavlorn is installed in " + program + " (remove it with " + program + "uninst)");
  if (!o.noStart) StartDetached({program + "tavlorn", "/install"});
  return 0;
}

// Deletes the files directly in folder and then the folder (which stays while it
// holds subfolders).
void EmptyAndRemove(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    // A link to a folder is removed as a link, and what it points to is not touched. A folder that
    // cannot be opened gives an empty loop.
    if (!e.is_directory(ec) || e.is_symlink(ec)) ::unlink(e.path().c_str());
  }
  ::rmdir(folder.c_str());
}

void RemoveDesktopEntries() {
  const std::string apps = ApplicationsFolder();
  if (!apps.empty()) {
    fs::DeleteFile(apps + "tavlorn.desktop");
    fs::DeleteFile(apps + "tavlorn-help.desktop");
    fs::DeleteFile(MimeFolder() + "packages/tavlorn.xml");
    fs::DeleteFile(IconFile());
  }
  if (const std::string desktop = DesktopFolder(); !desktop.empty()) fs::DeleteFile(desktop + "tavlorn.desktop");
  RefreshDesktopDatabases();
}

// Called first in the installed uninst and then again in its copy, with uninstallCopy telling them
// apart. The first pass checks the folder and starts the copy; the second repeats the check, asks
// the questions and deletes.
int Uninstall(const std::string& self, const Options& o) {
  CloseRunningCopy();
  // The private copy removes itself and its folder when done.
  const auto removeSelf = [&self] {
    const std::string folder = self.substr(0, self.rfind('/'));
    // The name test keeps this from deleting an uninst that was started with "/uninstall" from
    // some other folder.
    if (folder.substr(folder.rfind('/') + 1).starts_with("tavlorn-uninst-")) {
      ::unlink(self.c_str());
      ::rmdir(folder.c_str());
    }
  };
  // Only the installation's own uninst removes it: the folder it lives in must be
  // the registered program folder (both could be edited or copied elsewhere).
  const std::string program = o.uninstallCopy ? o.from : WithTrailingSlash(self.substr(0, self.rfind('/')));
  const std::string registered = ProgramFolderOfInstall();
  // The folders are compared in canonical form, so a path through a link still matches. The
  // trailer is read from the uninst in that folder, not from the running file, which in the second
  // pass is the copy.
  if (Canonical(program) != Canonical(registered) || RoleOf(ReadTrailer(program + "uninst")) != Role::Uninstaller) {
    log::Error(kLog, "Tavlorn is installed in " + registered + ": run " + registered +
                         "uninst to remove it (nothing was removed)");
    if (o.uninstallCopy) removeSelf();
    return 1;
  }
  if (!o.uninstallCopy) {
    // The work is done by a copy outside the folders it deletes, in a folder of its
    // own that no other user can replace it in.
    std::string tmpl = fs::TempFolder() + "tavlorn-uninst-XXXXXX";
    // mkdtemp replaces the six X in tmpl itself and makes the folder with mode 0700, so tmpl holds
    // the real name afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      log::Error(kLog, std::string("cannot make a private temporary folder: ") + std::strerror(errno));
      return 1;
    }
    const std::string copy = tmpl + "/uninst";
    if (!fs::CopyFile(self, copy, false) || ::chmod(copy.c_str(), 0700) != 0) {
      log::Error(kLog, "cannot copy the uninstaller to " + copy);
      ::rmdir(tmpl.c_str());
      return 1;
    }
    // The copy carries the uninstaller trailer too, so RunByRole leads it back here. args must
    // stay unchanged while argv points into its strings. execv returns only on failure; on success
    // the copy takes over this process and its terminal.
    std::vector<std::string> args = {copy, "/uninstall", program};
    args.insert(args.end(), o.passOn.begin(), o.passOn.end());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(copy.c_str(), argv.data());
    log::Error(kLog, std::string("cannot start ") + copy + ": " + std::strerror(errno));
    ::unlink(copy.c_str());
    ::rmdir(tmpl.c_str());
    return 1;
  }
  if (!Ask(kRemoveQuestion, false, o)) {
    log::Info(kLog, "nothing removed");
    removeSelf();
    return 0;
  }
  // --keep-data skips the second question. With --unattended alone both answers are Yes and the
  // data is deleted; with both options only the program goes.
  const bool deleteData = !o.keepData && Ask(kRemoveDataQuestion, false, o);
  {
    // The service and the autostart are switched off while the program file they refer to still
    // exists. systemd is declared before r because r is built on it and must be destroyed first.
    const std::unique_ptr<service::Systemd> systemd = service::MakeRealSystemd();
    service::Registrations r(*systemd, service::DefaultPlaces(), program + "tavlorn");
    r.SetServiceInstalled(false);
    r.SetAutostart(false);
  }
  RemoveDesktopEntries();
  registry::DeleteKey(Scope::User, kUninstallKey);

  // The program's own files.
  for (const char* f : {"tavlorn", "uninst", "help.tar", "speech-setup", "tts-setup"}) fs::DeleteFile(program + f);
  std::error_code ec;
  // The help has subfolders, which EmptyAndRemove would leave, and those would keep the program
  // folder from being removed.
  std::filesystem::remove_all(program + "help", ec);
  if (deleteData) {
    std::vector<std::string> order(std::begin(kDataSubfolders), std::end(kDataSubfolders));
    // The parents come last, since a folder can be removed only once its subfolders are gone. Both
    // names normally mean the same folder, and the second pass then finds nothing left to do.
    order.push_back("DataFiles");
    order.push_back("ProgramFiles");
    for (const std::string& name : order) {
      const std::string folder = RegisteredFolder(name, program);
      // The registered folders come from an editable file.
      if (!Inside(folder, program)) {
        log::Warning(kLog, "left alone: " + folder + " (" + name + ") is not inside " + program);
        continue;
      }
      EmptyAndRemove(folder);
    }
    log::Info(kLog, "Tavlorn has been removed");
  } else {
    log::Info(kLog, "Tavlorn has been removed; your messages, greetings and settings stay in " + program);
  }
  removeSelf();
  return 0;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The program an entry's Exec line runs: its first word, unquoted, without folder.
std::string ExecProgram(const std::string& text) {
  std::size_t pos = 0;
  bool inMain = false;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      // Other groups, such as those for desktop actions, may have Exec lines of their own; only
      // the main group says what the entry starts.
      inMain = line == "[Desktop Entry]";
      continue;
    }
    if (!inMain || !line.starts_with("Exec=")) continue;
    std::string v = line.substr(5), word;
    std::size_t i = 0;
    while (i < v.size() && v[i] == ' ') ++i;
    if (i < v.size() && v[i] == '"') {
      for (++i; i < v.size() && v[i] != '"'; ++i) {
        // Inside quotes a backslash makes the next character literal, so an escaped quote does not
        // end the word.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        word.push_back(v[i]);
      }
    } else {
      while (i < v.size() && v[i] != ' ') word.push_back(v[i++]);
    }
    return word.substr(word.rfind('/') == std::string::npos ? 0 : word.rfind('/') + 1);
  }
  return {};
}

}  // namespace

std::string DesktopFolder() {
  const std::string home = Home();
  if (home.empty()) return {};
  std::string desktop = home + "Desktop/";
  // xdg-user-dirs names the desktop in the user's language.
  if (const auto dirs = ReadWholeFile(ConfigHome() + "user-dirs.dirs")) {
    const std::size_t at = dirs->find("XDG_DESKTOP_DIR=\"");
    if (at != std::string::npos) {
      // 17 is the length of the searched text, including the '=' and the opening quote. Without a
      // closing quote the rest of the file is taken.
      const std::size_t start = at + 17, end = dirs->find('"', start);
      std::string v = dirs->substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Home already ends with '/', so "$HOME/" is cut as 6 characters: "$HOME/Schreibtisch"
      // becomes home + "Schreibtisch". A bare "$HOME" has only 5, hence the minimum, and gives the
      // home folder itself, which is refused below.
      if (v.starts_with("$HOME")) v = home + v.substr(std::min<std::size_t>(v.size(), 6));
      if (v.starts_with("/")) desktop = WithTrailingSlash(v);
    }
  }
  if (Canonical(desktop) == Canonical(home) || !fs::IsDirectory(desktop)) return {};
  return desktop;
}

int CleanOldDesktopShortcuts() {
  const std::string desktop = DesktopFolder();
  if (desktop.empty()) return 0;
  int removed = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(desktop, ec)) {
    if (e.path().extension() != ".desktop" || !e.is_regular_file(ec)) continue;
    const auto text = ReadWholeFile(e.path().string());
    if (!text) continue;
    // The name is compared in lower case and as a whole: "TavPhone" matches "tavphone", but
    // "tavphone2" does not. Files that cannot be read are left where they are.
    const std::string exe = Lower(ExecProgram(*text));
    for (std::string_view old : kOldProducts) {
      if (exe == old) {
        if (::unlink(e.path().c_str()) == 0) ++removed;
        break;
      }
    }
  }
  return removed;
}

// Looks for the help unpacked by FirstRun first, then for the system-wide copy, and says so when
// neither is there.
std::string HelpNotice(const std::string& programFolder) {
  const std::string index = programFolder + "help/index.html";
  if (fs::IsFile(index)) return "Tavlorn is installed; the help is in " + index;
  const std::string shared = "/usr/share/doc/tavlorn/help/index.html";
  if (fs::IsFile(shared)) return "Tavlorn is installed; the help is in " + shared;
  return "Tavlorn is installed; no help is installed with this build (see README.md)";
}

std::optional<int> RunByRole(const std::string& selfPath, const std::vector<std::string>& args) {
  const Role role = RoleOf(ReadTrailer(selfPath));
  std::string base = selfPath.substr(selfPath.rfind('/') + 1);
  // Only the part before the first dot counts: "tavlorn-setup.bin" is tested as "tavlorn-setup",
  // while "tavlorn.setup" is not taken for an installer by its name.
  base = base.substr(0, base.find('.'));
  std::string upper = base;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A download that was cut short has lost its trailer and would otherwise start as the program.
  // The name gives it away, so this test must come before the return for Role::Program.
  if (upper.find("SETUP") != std::string::npos && role != Role::Installer) {
    return InstallError(selfPath + " is not a complete installation file");
  }
  if (role == Role::Program) return std::nullopt;
  log::SetProgramName(role == Role::Installer ? "tavlorn-setup" : "uninst");
  const Options o = ParseOptions(args, role == Role::Uninstaller);
  // Status 2 marks a wrong command line, apart from the 1 of a failed run. An unknown argument
  // wins over --help, and nothing has been changed at this point.
  if (!o.error.empty()) {
    log::Error(kLog, o.error + (role == Role::Installer ? " (options: --unattended --no-start)"
                                                        : " (options: --unattended --keep-data)"));
    return 2;
  }
  if (o.help) {
    std::fputs(role == Role::Installer
                   ? "usage: tavlorn-setup [--unattended] [--no-start]\n"
                     "Installs Tavlorn for this user into $XDG_DATA_HOME/tavlorn/ (~/.local/share/tavlorn/).\n"
                     "  --unattended  ask nothing\n  --no-start    do not start Tavlorn afterwards\n"
                   : "usage: uninst [--unattended] [--keep-data]\n"
                     "Removes Tavlorn; asks first, and again before deleting messages, greetings and settings.\n"
                     "  --unattended  answer Yes to both questions\n  --keep-data   keep messages, greetings and settings\n",
               stdout);
    return 0;
  }
  return role == Role::Installer ? Install(selfPath, o) : Uninstall(selfPath, o);
}

}  // namespace tav::setup
