/*
 * Writes the chosen OGMs, mailboxes, prompts, settings, name lists and notes as one stream of
 * tagged records. Run opens a temporary file beside the target, sends groups of files through
 * Group and Entry, adds the small records and the end tag, then flushes, closes and renames. Write
 * errors are collected in a flag and looked at once before the rename, while read errors and
 * Cancel end the run at once. Until the rename, the destructor removes whatever was written.
 */
#include "ivrfile/SaveIvrProgram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "ivrfile/IvrFormat.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/thread/WholeFile.h"
#include "store/Folders.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace tav::ivr {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Good for one run: out_ and tempPath_ own the unfinished output, and the write error flag and the
// bar's position are not reset.
class Saver {
 public:
  Saver(ui::Progress& progress, const std::string& choices) : progress_(progress), choices_(choices) {}
  // Run sets out_ to null once closed and empties tempPath_ once renamed, so this cleans up after
  // the early returns without touching a finished file.
  ~Saver() {
    if (out_) std::fclose(out_);
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  }
  bool Run();

 private:
  // Returns false so that Run can show the error and leave in one statement.
  bool Fail(const std::string& text) {
    log::Warning("ivr", "save failed: " + text);
    ui::MessageBox(text, text::kErrorTitle, ui::Buttons::Ok, ui::Icon::Exclamation);
    return false;
  }
  // A short write is remembered rather than returned, which keeps the record code free of checks.
  // Run tests the flag before it replaces the target.
  void Put(const void* p, std::size_t n) {
    if (n > 0 && std::fwrite(p, 1, n, out_) != n) writeFailed_ = true;
  }
  void PutU8(std::uint8_t v) { Put(&v, 1); }
  // Low byte first whatever the machine's own order: 0x1234 is written as 34 12.
  void PutU16(std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    Put(b, 2);
  }
  void PutU32(std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    Put(b, 4);
  }
  // The length is a single byte, so callers must test against kMaxShortString first. A longer text
  // would get a wrong length and put the reader out of step.
  void PutShortString(std::string_view s) {
    PutU8(static_cast<std::uint8_t>(s.size()));
    Put(s.data(), s.size());
  }
  // Each group takes a tenth of what is left of the bar: 0.1, 0.19, 0.271 and so on. It moves
  // forward for any number of groups without knowing their total.
  void NextGroup() {
    p_ *= 0.9;
    progress_.SetProgress(1 - p_);
  }
  // 0 written, 1 cancelled, 2 failed (shown).
  int Group(std::uint8_t tag, const std::string& folder, const std::vector<std::string>& names);
  int Entry(std::uint8_t tag, const std::string& folder, const std::string& name);
  void NameList(std::uint8_t tag, const std::string& pattern);

  ui::Progress& progress_;
  // A reference, so the caller's string must outlive the Saver.
  const std::string& choices_;
  std::string target_, tempPath_;
  std::FILE* out_ = nullptr;
  bool writeFailed_ = false;
  double p_ = 1.0;
};

bool Saver::Run() {
  progress_.SetText("Save IVR File...", 0);
  progress_.SetText("Creating File.", 1);
  progress_.SetProgress(0);
  target_ = Read(choices_, keys::kSaveFileName);
  if (!target_.empty()) target_ = fs::Resolve(target_);
  const PathParts where = SplitPath(target_);
  // A path that names just a folder is refused, since there would be nothing to rename to.
  if (!target_.empty() && (!where.name.empty() || !where.ext.empty())) {
    // The same folder keeps the final rename within one file system. mkostemp replaces the X's in
    // tmpl with the name it created, and gives the file mode 0600.
    std::string tmpl = where.folder + "." + where.name + where.ext + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0) {
      out_ = ::fdopen(fd, "wb");
      // Set even when fdopen failed, so that the destructor removes the empty file.
      tempPath_ = tmpl;
      if (!out_) ::close(fd);
    }
  }
  if (!out_) return Fail(std::string(text::kUnableToCreate));

  const unsigned char header[4] = {kFileType0, kFileType1, 0, 0};
  Put(header, 4);

  const Folders& f = TheFolders();
  // Any value but 0 stops the remaining loops, and the test after them ends the run.
  int r = 0;
  const int ogms = Read(choices_, keys::kSaveOgmCount);
  for (int i = 0; i < ogms && r == 0; ++i) {
    NextGroup();
    const std::string name = GetString(choices_, keys::kSave, "ogm" + std::to_string(i), "");
    if (!name.empty()) r = Group(kTagOgmFile, f.ogms, GroupFiles(f.ogms, name));
  }
  const int mbxs = Read(choices_, keys::kSaveMbxCount);
  const bool greetings = Read(choices_, keys::kSaveMbxGreetings);
  for (int i = 0; i < mbxs && r == 0; ++i) {
    NextGroup();
    const std::string name = GetString(choices_, keys::kSave, "mbx" + std::to_string(i), "");
    if (name.empty()) continue;
    std::vector<std::string> mbx;
    // Takes the mailbox file alone: for "Sales" that is "Sales.mbx", while the files of "Sales
    // OGM" follow below if greetings are wanted.
    for (const fs::FindEntry& e : fs::FindFiles(f.mailboxes + "*"))
      if (!e.isDirectory && fs::CompareNames(e.name, name + ".mbx") == 0) mbx.push_back(e.name);
    r = Group(kTagMailboxFile, f.mailboxes, mbx);
    if (r == 0 && greetings) {
      NextGroup();
      r = Group(kTagMailboxFile, f.mailboxes, GroupFiles(f.mailboxes, name + " OGM"));
    }
  }
  const int prompts = Read(choices_, keys::kSavePromptCount);
  for (int i = 0; i < prompts && r == 0; ++i) {
    NextGroup();
    const std::string name = GetString(choices_, keys::kSave, "prompt" + std::to_string(i), "");
    if (!name.empty()) r = Group(kTagPromptFile, f.prompts, GroupFiles(f.prompts, name));
  }
  // A failure has been shown by Entry and a cancel needs no message; the destructor drops the
  // partial file.
  if (r != 0) return false;

  const int settings = Read(choices_, keys::kSaveSettingCount);
  for (int i = 0; i < settings; ++i) {
    const std::string n = "setting" + std::to_string(i);
    const std::string section = GetString(choices_, keys::kSave, n + "section", "");
    const std::string item = GetString(choices_, keys::kSave, n + "item", "");
    const std::string value = GetString(choices_, keys::kSave, n + "value", "");
    // Tested before the tag goes out, so a setting that does not fit is left out whole and the
    // stream stays in step.
    if (section.size() > kMaxShortString || item.size() > kMaxShortString || value.size() > kMaxShortString)
      continue;
    PutU8(kTagSetting);
    PutShortString(section);
    PutShortString(item);
    PutShortString(value);
  }
  if (Read(choices_, keys::kSaveOgmDelete)) NameList(kTagKeepOgms, f.ogms + "*.ini");
  if (Read(choices_, keys::kSaveMbxDelete)) NameList(kTagKeepMailboxes, f.mailboxes + "*.mbx");
  if (Read(choices_, keys::kSaveNotes)) {
    const std::optional<std::string> notes = ReadWholeFile(f.data + "notes.txt");
    // Missing or empty notes leave no record, and then no popup tag either.
    if (notes && !notes->empty()) {
      PutU8(kTagNotes);
      PutU16(static_cast<std::uint16_t>(notes->size()));
      Put(notes->data(), notes->size());
      if (Read(choices_, keys::kSaveNotesPopup)) PutU8(kTagNotesPopup);
    }
  }
  PutU8(kTagEnd);

  // The data must be on the disk before the rename, or a crash could leave the target's name on an
  // incomplete file. fflush empties the stdio buffer first, as fsync sees just what the kernel
  // has.
  const bool flushed = std::fflush(out_) == 0 && ::fsync(::fileno(out_)) == 0;
  const bool closed = std::fclose(out_) == 0;
  // fclose ends the stream even when it reports an error, so the destructor must not close it
  // again.
  out_ = nullptr;
  if (writeFailed_ || !flushed || !closed) return Fail("Unable to write file " + target_ + ".");
  if (!fs::MoveFile(tempPath_, target_)) return Fail(std::string(text::kUnableToCreate));
  ::chmod(target_.c_str(), 0600);
  tempPath_.clear();
  progress_.SetProgress(1);
  return true;
}

// Stops at the first entry that does not return 0. An empty list counts as written.
int Saver::Group(std::uint8_t tag, const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const int r = Entry(tag, folder, name);
    if (r != 0) return r;
  }
  return 0;
}

// One record: tag, name, 32-bit size, the bytes, then their checksum. The size goes out before the
// data, so exactly that many bytes must follow.
int Saver::Entry(std::uint8_t tag, const std::string& folder, const std::string& name) {
  if (name.size() > kMaxShortString) return 0;
  progress_.SetText(name, 1);
  const std::string path = folder + name;
  std::unique_ptr<std::FILE, FileCloser> in(fs::OpenFile(path, "rb"));
  struct stat st {};
  // Asks the open file rather than the path, so the size belongs to the file that is read. It must
  // be a regular file whose size fits the 32-bit field.
  if (!in || ::fstat(::fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0xFFFFFFFFll) {
    Fail("Unable to read file " + path + ".");
    return 2;
  }
  const std::uint32_t size = static_cast<std::uint32_t>(st.st_size);
  PutU8(tag);
  PutShortString(name);
  PutU32(size);
  std::uint32_t sum = kChecksumStart;
  unsigned char buffer[kCopyBytes];
  std::uint32_t left = size;
  // Cancel is noticed between blocks. An empty file skips the loop and gets kChecksumStart as its
  // checksum.
  while (left > 0) {
    if (progress_.IsCancelled()) return 1;
    const std::size_t want = left < kCopyBytes ? left : kCopyBytes;
    if (std::fread(buffer, 1, want, in.get()) != want) {
      // The file shrank while it was read: its entry would lie about its size.
      Fail("Unable to read file " + path + ".");
      return 2;
    }
    sum = AddToChecksum(sum, buffer, want);
    Put(buffer, want);
    left -= static_cast<std::uint32_t>(want);
  }
  PutU32(sum);
  return 0;
}

// The count comes before the names, so it is fixed first and then kept to.
void Saver::NameList(std::uint8_t tag, const std::string& pattern) {
  const std::vector<fs::FindEntry> files = fs::FindFiles(pattern);
  std::size_t count = 0;
  for (const fs::FindEntry& e : files)
    if (!e.isDirectory && count < kMaxListNames) ++count;
  PutU8(tag);
  PutU16(static_cast<std::uint16_t>(count));
  std::size_t written = 0;
  for (const fs::FindEntry& e : files) {
    if (written == count) break;
    if (e.isDirectory) continue;
    const std::string base = SplitPath(e.name).name;
    // Already counted above, so an empty name at the end makes up for it. With three files, one of
    // them too long, the count is 3, followed by two names and one zero byte.
    if (base.size() > kMaxShortString) continue;
    PutShortString(base);
    ++written;
  }
  for (; written < count; ++written) PutU8(0);
}

}  // namespace

std::vector<std::string> GroupFiles(const std::string& folder, std::string_view base) {
  std::vector<std::string> names;
  for (const fs::FindEntry& e : fs::FindFiles(folder + "*")) {
    if (e.isDirectory) continue;
    const std::string_view n = e.name;
    // For "Main" this takes "main.ini" and "Main.1.wav" but not "Main2.ini". The size test must
    // come first, as it guards the look at the character after the base.
    if (fs::CompareNames(n, base) == 0 ||
        (n.size() > base.size() && n[base.size()] == '.' && fs::CompareNames(n.substr(0, base.size()), base) == 0))
      names.push_back(e.name);
  }
  return names;
}

bool SaveIvrProgram(ui::Progress& progress, const std::string& choicesPath) {
  Saver saver(progress, choicesPath);
  return saver.Run();
}

}  // namespace tav::ivr
