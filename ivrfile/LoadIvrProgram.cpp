/*
 * Applies an .ivr file to the installation record by record, in file order, with no rollback: what
 * was applied before an error or a cancel stays. Loader reads through one IvrReader and collects
 * its outcome in a LoadResult. File data go into a temporary file beside the target and replace it
 * after the checksum has matched. OGM property files pass through the program rules before that
 * replacement: a silent load restricts them by the settings, while an attended load turns them off
 * and LoadIvrProgram asks the owner once at the end.
 */
#include "ivrfile/LoadIvrProgram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/mp3/LMp3Reader.h"
#include "audio/process/ConvertAudio.h"
#include "audio/wav/WavFiles.h"
#include "ivrfile/IvrFormat.h"
#include "ivrfile/IvrReader.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/profile/IniDocument.h"
#include "platform/profile/Profile.h"
#include "platform/thread/WholeFile.h"
#include "store/CallLog.h"
#include "store/Folders.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace tav::ivr {
namespace {

// The OGM properties keys this file cares about (the OGM file's own format).
constexpr std::string_view kOgmSection = "ivr";
constexpr std::string_view kOgmOpen = "open";
constexpr std::string_view kOgmOpenFile = "openfile";

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         fs::CompareNames(s.substr(s.size() - suffix.size()), suffix) == 0;
}

bool HasLineBreakOrNul(std::string_view s) {
  // The explicit length 3 is needed because a view built from the bare literal would end before
  // the NUL.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The first word of a command line, without its quotes.
std::string ProgramOf(std::string_view commandLine) {
  // For example, "/opt/my app/run" -x in quotes as shown gives /opt/my app/run, and play a.wav
  // gives play. Blank text gives an empty string.
  std::size_t i = 0;
  while (i < commandLine.size() && commandLine[i] == ' ') ++i;
  if (i < commandLine.size() && commandLine[i] == '"') {
    const std::size_t end = commandLine.find('"', i + 1);
    // An unclosed quote takes the rest of the line, since substr accepts npos as its count.
    return std::string(commandLine.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
  }
  const std::size_t end = commandLine.find(' ', i);
  return std::string(commandLine.substr(i, end == std::string_view::npos ? end : end - i));
}

// Removes every file this load made but did not hand over.
class TempFile {
 public:
  ~TempFile() { Remove(); }
  // A new empty file "folder/.tavload-XXXXXX", mode 0600; false when it cannot be made.
  bool Create(const std::string& folder) {
    std::string tmpl = folder + ".tavload-XXXXXX";
    // mkostemp replaces the X characters in tmpl itself. The name is stored after success, so
    // Remove never unlinks a file this object did not make. The leading dot also keeps the file
    // out of KeepList's deletions.
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    path_ = tmpl;
    return true;
  }
  bool Write(const unsigned char* p, std::size_t n) {
    // write may accept fewer bytes than asked, so the loop continues with the rest; a signal
    // interruption is retried, and a result of zero counts as failure.
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  // Flushes and closes; the file stays for the caller.
  bool Finish() {
    // Synced before the caller moves the file into place, so that a disk error shows up here,
    // while the old target is still untouched.
    const bool ok = fd_ >= 0 && ::fsync(fd_) == 0;
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as closed; otherwise Remove would close the same number again, which
    // might by then belong to another file.
    fd_ = -1;
    return ok;
  }
  // The file is someone else's now (renamed into place).
  void Release() { path_.clear(); }
  // Can be called repeatedly and in any state: after Finish it just unlinks, and after Finish and
  // Release it does nothing.
  void Remove() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A progress box seen through a part of its bar (the MP3 conversion of one entry).
class SpanProgress final : public ui::Progress {
 public:
  SpanProgress(ui::Progress& outer, double from, double to) : outer_(outer), from_(from), to_(to) {}
  void SetText(std::string_view text, int line) override { outer_.SetText(text, line); }
  // Maps 0..1 linearly onto from_..to_: with 0.2 and 0.5, a fraction of 0.5 shows as 0.35.
  void SetProgress(double fraction) override { outer_.SetProgress(from_ + (to_ - from_) * fraction); }
  bool IsCancelled() override { return outer_.IsCancelled(); }

 private:
  ui::Progress& outer_;
  double from_, to_;
};

// Serves one Run. It keeps references to the progress box and the options, so both must outlive
// it. A step returns Stop to end the load and Go to continue, even when its own record was
// skipped.
class Loader {
 public:
  Loader(ui::Progress& progress, const LoadOptions& options) : progress_(progress), options_(options) {}

  LoadResult Run(const std::string& path);

 private:
  enum class Step { Go, Stop };
  Step Fail(std::string_view text);
  Step FileEntry(std::uint8_t tag, const std::string& folder);
  Step KeepList(const std::string& folder, std::string_view pattern);
  Step Setting();
  Step Notes();
  void ApplyProgramRules(const std::string& temp, const std::string& target, const std::string& name);
  void WaitUntilFree(const std::string& target, const std::string& name);
  bool Cancelled() { return progress_.IsCancelled(); }

  ui::Progress& progress_;
  const LoadOptions& options_;
  IvrReader reader_;
  LoadResult result_;
  bool allowPrograms_ = false;
};

Loader::Step Loader::Fail(std::string_view text) {
  // The error text is kept for the caller in both modes; a silent load shows no box, so the result
  // and the log are its only traces.
  result_.error = std::string(text);
  log::Printf(log::Level::kWarning, "ivr", "load stopped at byte %lld: %s",
              static_cast<long long>(reader_.Position()), result_.error.c_str());
  if (!options_.silent) ui::MessageBox(text, text::kErrorTitle, ui::Buttons::Ok, ui::Icon::Exclamation);
  return Step::Stop;
}

LoadResult Loader::Run(const std::string& path) {
  // Read once, before any record is applied, so a settings record in this file cannot change the
  // rules for the rest of the same load.
  allowPrograms_ = Read(SettingsFile(), keys::kAllowPrograms);
  progress_.SetText("Load IVR Program File", 0);
  progress_.SetText("Opening file.", 1);
  progress_.SetProgress(0);
  if (!reader_.Open(path)) {
    Fail(text::kUnableToOpen);
    return result_;
  }
  if (reader_.Size() == 0) {
    Fail(text::kZeroLength);
    return result_;
  }
  std::string header;
  // The read comes first in the condition: with fewer than four bytes the header characters are
  // never looked at, and the file counts as the wrong type.
  if (!reader_.ReadBytes(header, 4) || static_cast<unsigned char>(header[0]) != kFileType0 ||
      static_cast<unsigned char>(header[1]) != kFileType1) {
    Fail(text::kFileType);
    return result_;
  }
  if (header[2] != 0 || header[3] != 0) {
    Fail(text::kFileVersion);
    return result_;
  }
  const Folders& f = TheFolders();
  for (;;) {
    // A cancel between records leaves complete false and error empty, without a message.
    if (Cancelled()) return result_;
    std::uint8_t tag = kTagMissing;
    // A file that stops without an end record therefore finishes in the default case as an invalid
    // tag, not as a complete load.
    if (!reader_.ReadU8(tag)) tag = kTagMissing;
    Step step = Step::Go;
    switch (tag) {
      case kTagOgmFile: step = FileEntry(tag, f.ogms); break;
      case kTagPromptFile: step = FileEntry(tag, f.prompts); break;
      case kTagMailboxFile: step = FileEntry(tag, f.mailboxes); break;
      case kTagDataFile: step = FileEntry(tag, f.data); break;
      case kTagKeepOgms: step = KeepList(f.ogms, "*.*"); break;
      case kTagKeepMailboxes: step = KeepList(f.mailboxes, "*.mbx"); break;
      case kTagSetting: step = Setting(); break;
      case kTagNotes: step = Notes(); break;
      case kTagNotesPopup: Write(SettingsFile(), tav::keys::kNotesPopup, true); break;
      case kTagEnd: result_.complete = true; return result_;
      default: Fail(text::kInvalidTag); return result_;
    }
    if (step == Step::Stop) return result_;
  }
}

Loader::Step Loader::FileEntry(std::uint8_t tag, const std::string& folderGiven) {
  // The tag byte has already been read, so the entry began one byte back: the first record after
  // the 4-byte header starts at 4, with the position at 5.
  const std::int64_t entryStart = reader_.Position() - 1;
  if (reader_.Size() > 0) progress_.SetProgress(double(entryStart) / double(reader_.Size()));
  std::string name;
  if (!reader_.ReadShortString(name)) return Fail(text::kTruncated);
  if (!IsSafeEntryName(tag, name)) return Fail(text::kFileName);
  progress_.SetText(name, 1);
  // The size is widened to 64 bits for the check below. In 32 bits, 0xFFFFFFFF + 4 would wrap to 3
  // and pass.
  std::uint32_t size = 0;
  if (!reader_.ReadU32(size)) return Fail(text::kTruncated);
  // The data and the checksum must be there before anything is made.
  if (std::int64_t(size) + 4 > reader_.Remaining()) return Fail(text::kTruncated);

  const std::string folder = WithTrailingSlash(fs::Resolve(folderGiven));
  fs::CreateDirectories(folder);
  TempFile temp;
  // Made in the target's own folder, so the final move does not have to cross file systems. Each
  // early return from here on leaves the deletion to the destructor.
  if (!temp.Create(folder)) return Fail(text::kUnableToCreate);
  std::uint32_t sum = kChecksumStart;
  const IvrReader::Copy copy = reader_.CopyData(
      size, sum, [this] { return Cancelled(); },
      [&](const unsigned char* p, std::size_t n) { return temp.Write(p, n); });
  // The cancel was the owner's choice, so it stops without an error text.
  if (copy == IvrReader::Copy::Cancelled) return Step::Stop;
  if (copy == IvrReader::Copy::Short) return Fail(text::kTruncated);
  // Finish runs only when the copy was not refused; after a refusal the destructor closes the
  // descriptor.
  if (copy == IvrReader::Copy::Refused || !temp.Finish()) {
    log::Warning("ivr", "cannot write " + temp.path());
    return Fail(text::kUnableToCreate);
  }
  std::uint32_t stored = 0;
  if (!reader_.ReadU32(stored)) return Fail(text::kTruncated);
  if (stored != sum) return Fail(text::kChecksum);

  const PathParts parts = SplitPath(name);
  const bool isMp3 = fs::CompareNames(parts.ext, ".mp3") == 0;
  // An MP3 entry is stored as a WAV file: hello.mp3 replaces hello.wav. From here on the wait and
  // the move concern the converted name.
  const std::string targetName = isMp3 ? parts.name + ".wav" : name;
  const std::string target = folder + targetName;
  WaitUntilFree(target, name);
  // WaitUntilFree also returns early on a cancel and does not say so, hence this check before the
  // target is touched.
  if (Cancelled()) return Step::Stop;

  std::string ready = temp.path();
  TempFile converted;
  if (isMp3) {
    SourceRef source = OpenMp3Reader(temp.path());
    if (!source || !source->IsValid()) {
      // An undecodable MP3 costs just this entry. Its bytes matched the checksum, so the reader
      // stands at the next tag and the load can go on.
      if (!options_.silent) ui::MessageBox(text::kMp3Format, text::kErrorTitle, ui::Buttons::Ok, ui::Icon::Exclamation);
      log::Warning("ivr", "cannot decode " + name);
      return Step::Go;
    }
    // Create and Finish reserve an empty file with a unique name, which the WAV writer then opens
    // by path.
    if (!converted.Create(folder) || !converted.Finish()) return Fail(text::kUnableToCreate);
    const double size01 = reader_.Size() > 0 ? double(reader_.Size()) : 1.0;
    const double p0 = double(entryStart) / size01, p1 = double(reader_.Position()) / size01;
    // The conversion gets the last three quarters of this entry's share of the bar. For an entry
    // from byte 1000 to 5000 in a file of 10000, p0 is 0.1 and p1 is 0.5, so the span runs from
    // 0.2 to 0.5.
    SpanProgress span(progress_, p0 + (p1 - p0) / 4, p1);
    bool ok = false;
    {
      // The inner block ends the sink's life before the file is moved, so the writer is finished
      // with it by then.
      SinkRef sink = OpenWavWriter(converted.path(), 8000, 0, 16, 1);
      ok = ConvertAudio(span, std::move(source), std::move(sink));
    }
    if (!ok) {
      log::Warning("ivr", "conversion of " + name + " failed or was cancelled");
      return Step::Stop;
    }
    ready = converted.path();
  } else if (tag == kTagOgmFile && fs::CompareNames(parts.ext, ".ini") == 0) {
    // Applied to the temporary file, so the target never appears with settings that the rules
    // would have changed.
    ApplyProgramRules(temp.path(), target, parts.name);
  }

  // A replaced file keeps its mode; a new one is the owner's alone.
  struct stat st {};
  if (::stat(fs::Resolve(target).c_str(), &st) == 0) ::chmod(ready.c_str(), st.st_mode & 07777);
  // A failed move skips this entry and the load continues; the old target stays and the
  // destructors remove the new data.
  if (!fs::MoveFile(ready, target)) {
    log::Warning("ivr", "cannot replace " + target);
    if (!options_.silent) ui::MessageBox(text::kUnableToReplace, text::kErrorTitle, ui::Buttons::Ok, ui::Icon::Exclamation);
    return Step::Go;
  }
  // Only the file that was moved is released. After a conversion, temp still holds the MP3 data
  // and is deleted on return.
  if (ready == temp.path()) temp.Release();
  else converted.Release();
  profile::FlushFile(target);
  return Step::Go;
}

void Loader::WaitUntilFree(const std::string& target, const std::string& name) {
  // Without a probe, or when the target is new or idle, there is no wait at all.
  if (options_.fileUse == nullptr || !fs::Exists(target) || !options_.fileUse->IsInUse(target)) return;
  progress_.SetText("Waiting for file.", 1);
  for (int tries = 0; tries < kInUseTries; ++tries) {
    // Short slices keep the loop turning while we wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.waitTryMs);
    while (std::chrono::steady_clock::now() < until) {
      if (Cancelled()) return;
      // With waitTryMs at 250, one try is about 25 sleeps of 10 ms with a cancel check before
      // each; a value below 10 is slept in one piece.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, options_.waitTryMs)));
    }
    // After kInUseTries tries the wait gives up and the caller attempts the replacement anyway.
    if (!options_.fileUse->IsInUse(target)) break;
  }
  progress_.SetText(name, 1);
}

void Loader::ApplyProgramRules(const std::string& temp, const std::string& target, const std::string& ogm) {
  if (options_.silent) {
    // With programs allowed in the settings, a silent load leaves the OGM exactly as delivered.
    if (allowPrograms_) return;
    if (RestrictOgmPrograms(temp)) {
      WriteCallLog("[IVR Update] OGM " + ogm + ": programs and outside paths turned off");
    }
    return;
  }
  // The owner decides at the end of the load; until then the OGM starts nothing.
  if (GetBool(temp, kOgmSection, kOgmOpen, false)) {
    SetBool(temp, kOgmSection, kOgmOpen, false);
    profile::FlushFile(temp);
    // The final path is recorded, not the temporary one, because LoadIvrProgram turns the key on
    // again after the move.
    result_.programOgms.push_back(target);
  }
}

Loader::Step Loader::KeepList(const std::string& folderGiven, std::string_view pattern) {
  std::uint16_t count = 0;
  if (!reader_.ReadU16(count)) return Fail(text::kTruncated);
  // An empty list deletes nothing. To clear a folder, the list has to hold names that match no
  // file, such as empty ones.
  if (count == 0) return Step::Go;
  std::vector<std::string> keep;
  keep.reserve(count);
  // The whole list is read before the first deletion, so a truncated record removes no file.
  for (unsigned i = 0; i < count; ++i) {
    std::string n;
    if (!reader_.ReadShortString(n)) return Fail(text::kTruncated);
    keep.push_back(std::move(n));
  }
  const std::string folder = WithTrailingSlash(fs::Resolve(folderGiven));
  for (const fs::FindEntry& e : fs::FindFiles(folder + std::string(pattern))) {
    // Folders and names with a leading dot are never deleted, whether listed or not.
    if (e.isDirectory || e.name.empty() || e.name[0] == '.') continue;
    // Compared without the extension: the entry welcome keeps both welcome.wav and welcome.ini.
    const std::string base = SplitPath(e.name).name;
    bool kept = false;
    for (const std::string& k : keep) {
      if (fs::CompareNames(base, k) == 0) {
        kept = true;
        break;
      }
    }
    if (!kept) {
      fs::DeleteFile(folder + e.name);
      profile::FlushFile(folder + e.name);
    }
  }
  return Step::Go;
}

Loader::Step Loader::Setting() {
  progress_.SetText("Update Settings", 1);
  std::string section, key, value;
  if (!reader_.ReadShortString(section) || !reader_.ReadShortString(key) ||
      !reader_.ReadShortString(value))
    return Fail(text::kTruncated);
  // A record with an unusable name is skipped, not fatal: its three strings have been read, so the
  // next tag follows.
  if (!IsLoadableSetting(section, key)) {
    log::Warning("ivr", "settings record skipped: unusable section or key name");
    return Step::Go;
  }
  // Line breaks and NULs are dropped so that one value stays on one line of the settings file; a
  // value of on, CR, LF, x=1 is stored as onx=1.
  std::string clean;
  for (char c : value)
    if (c != '\r' && c != '\n' && c != '\0') clean += c;
  if (options_.silent && !allowPrograms_) {
    // Settings that let a downloaded program start programs stay the owner's.
    const bool guarded = (fs::CompareNames(section, "remote") == 0 && fs::CompareNames(key, "allowprograms") == 0) ||
                         (fs::CompareNames(section, "email") == 0 && fs::CompareNames(key, "sendmail") == 0);
    if (guarded) {
      log::Warning("ivr", "remote update may not change [" + section + "] " + key);
      return Step::Go;
    }
  }
  SetString(SettingsFile(), section, key, clean);
  return Step::Go;
}

Loader::Step Loader::Notes() {
  progress_.SetText("Update Notes", 1);
  std::uint16_t n = 0;
  std::string textRead;
  if (!reader_.ReadU16(n) || !reader_.ReadBytes(textRead, n)) return Fail(text::kTruncated);
  // The record replaces the notes as a whole. A failed write does not stop the load, since the
  // reader is already past the text.
  if (!WriteWholeFile(TheFolders().data + "notes.txt", textRead)) {
    log::Warning("ivr", "cannot write notes.txt: notes discarded");
  }
  return Step::Go;
}

}  // namespace

// Brackets, an equals sign or a line break in a name would change how the settings file is parsed,
// so such names are refused before IniDocument's own checks.
bool IsLoadableSetting(std::string_view section, std::string_view key) {
  return section.find_first_of("[]") == std::string_view::npos && !HasLineBreakOrNul(section) &&
         key.find('=') == std::string_view::npos && !HasLineBreakOrNul(key) &&
         profile::IniDocument::IsValidSectionName(section) && profile::IniDocument::IsValidKeyName(key);
}

bool IsInsideDataFolder(std::string_view path) {
  std::string p(path);
  while (!p.empty() && p.front() == ' ') p.erase(0, 1);
  // A blank path names no file and counts as inside, so RestrictOgmPrograms does not report it as
  // a change.
  if (p.empty()) return true;
  // Paths made on another system: "C:..." and "\\server\..." lie outside.
  if (p.size() >= 2 && p[1] == ':') return false;
  if (p.front() == '\\') return false;
  // Looks at whole path components, split at either slash: a/../b is refused, while a..b passes.
  // The bound includes p.size() so that i steps past the end after the last component.
  for (std::size_t i = 0; i <= p.size();) {
    std::size_t j = p.find_first_of("/\\", i);
    if (j == std::string::npos) j = p.size();
    if (p.compare(i, j - i, "..") == 0) return false;
    i = j + 1;
  }
  // An absolute path must begin with the data folder; a relative one that got this far counts as
  // inside.
  if (p.front() == '/') return p.starts_with(TheFolders().data);
  return true;
}

bool RestrictOgmPrograms(const std::string& iniPath) {
  // Becomes true if the OGM was set to start programs or a value had to be cleared, which decides
  // whether the caller writes a call log entry.
  bool changed = false;
  if (GetBool(iniPath, kOgmSection, kOgmOpen, false)) changed = true;
  // Written whatever it was, so a later edit of the file by hand is not needed.
  SetBool(iniPath, kOgmSection, kOgmOpen, false);
  for (const auto& [key, value] : profile::ReadSection(iniPath, kOgmSection)) {
    bool clear = false;
    if (fs::CompareNames(key, kOgmOpenFile) == 0) {
      // A program is run by name from PATH unless it is a path of ours.
      const std::string program = ProgramOf(value);
      // Kept is an absolute path in the data folder; a bare name such as player is cleared, and so
      // is /usr/bin/player when the data folder is elsewhere.
      clear = !program.empty() && !(program.starts_with("/") && IsInsideDataFolder(program));
    } else if (EndsWithNoCase(key, "playfile") || EndsWithNoCase(key, "recfile")) {
      clear = !IsInsideDataFolder(value);
    }
    if (clear) {
      SetString(iniPath, kOgmSection, key, "");
      changed = true;
    }
  }
  profile::FlushFile(iniPath);
  return changed;
}

LoadResult LoadIvrProgram(ui::Progress& progress, const std::string& path, const LoadOptions& options) {
  Loader loader(progress, options);
  LoadResult result = loader.Run(path);
  // Not tied to result.complete: after a load that stopped midway, the OGMs already in place are
  // asked about as well.
  if (!options.silent && !result.programOgms.empty()) {
    std::string list;
    for (const std::string& ini : result.programOgms) list += "\n" + SplitPath(ini).name;
    const ui::MessageBoxRequest ask{
        "This IVR program starts programs on this computer when callers reach these OGMs:\n" + list +
            "\n\nOnly allow this if you trust where the file came from. Allow these OGMs to start "
            "programs?",
        "Load IVR", ui::Buttons::YesNo, ui::Icon::Exclamation, 1};
    if (ui::Current().MessageBox(ask) == ui::Answer::Yes) {
      // One Yes covers the whole list. With any other answer the key stays off, as
      // ApplyProgramRules left it.
      for (const std::string& ini : result.programOgms) SetBool(ini, kOgmSection, kOgmOpen, true);
    } else {
      log::Info("ivr", "programs of the loaded OGMs stay turned off");
    }
  }
  return result;
}

bool LoadIvrProgram(ui::Progress& progress, const std::string& path, bool silent) {
  LoadOptions options;
  options.silent = silent;
  return LoadIvrProgram(progress, path, options).complete;
}

}  // namespace tav::ivr
