#include "platform/profile/Profile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "platform/fs/Fs.h"
#include "platform/profile/IniDocument.h"
#include "platform/profile/ProfileCache.h"

namespace tav::profile {

namespace {

std::atomic<std::int64_t> gSettleNs{2'000'000'000};
std::atomic<std::uint64_t> gFileReads{0};
std::atomic<std::uint64_t> gCacheHits{0};
std::atomic<std::uint64_t> gFileWrites{0};

ProfileCache& Cache() {
  static ProfileCache cache(kCacheCapacity);
  return cache;
}

std::int64_t NowNs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Whether a file read no earlier than readStartNs may be served from the cache
// later: only when its last change lies clearly before the read, so any later change
// carries a later time stamp even on a coarse clock.
bool Trustworthy(const FileStamp& stamp, std::int64_t readStartNs) {
  const std::int64_t settle = gSettleNs.load(std::memory_order_relaxed);
  if (settle <= 0) return true;
  return stamp.changedNs + settle < readStartNs && stamp.modifiedNs + settle < readStartNs;
}

// One mutex per resolved path, kept only while someone uses it.
class FileMutexTable {
 public:
  class Guard {
   public:
    Guard(FileMutexTable& table, const std::string& path) : table_(table), path_(path) {
      mutex_ = table_.Acquire(path_);
      mutex_->lock();
    }
    ~Guard() {
      mutex_->unlock();
      table_.Release(path_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    FileMutexTable& table_;
    std::string path_;
    std::mutex* mutex_;
  };

 private:
  struct Slot {
    std::unique_ptr<std::mutex> mutex = std::make_unique<std::mutex>();
    int users = 0;
  };

  std::mutex* Acquire(const std::string& path) {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[path];
    ++slot.users;
    return slot.mutex.get();
  }
  void Release(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = slots_.find(path);
    if (it != slots_.end() && --it->second.users == 0) slots_.erase(it);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Slot> slots_;
};

FileMutexTable& FileMutexes() {
  static FileMutexTable table;
  return table;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The path as it exists on disk; a symbolic link is followed so that replacing the
// file keeps the link and writes its target.
std::string ResolveFile(const std::string& path) {
  std::string resolved = fs::Resolve(path);
  struct stat st;
  if (::lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(resolved.c_str(), nullptr)) {
      resolved = real;
      std::free(real);
    }
  }
  return resolved;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buffer[16384];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

bool Flock(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

struct Snapshot {
  std::shared_ptr<const IniDocument> doc;
  FileStamp stamp;
  bool trusted = false;
};

// Reads an open file. A file that changed while it was read (edited in place by
// another program) is read again, and at worst parsed but not trusted. When the
// text is still that of `previous`, that document is reused without parsing.
std::optional<Snapshot> ReadOpenFile(int fd, std::int64_t readStartNs,
                                     const std::shared_ptr<const IniDocument>& previous) {
  std::string bytes;
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat before, after;
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
    if (!ReadAll(fd, bytes)) return std::nullopt;
    if (::fstat(fd, &after) != 0) return std::nullopt;
    const FileStamp stamp = FileStamp::Of(after);
    const bool steady = FileStamp::Of(before) == stamp;
    if (steady || attempt == 2) {
      gFileReads.fetch_add(1, std::memory_order_relaxed);
      Snapshot snap;
      snap.doc = previous && previous->HasText(bytes)
                     ? previous
                     : std::make_shared<const IniDocument>(IniDocument::Parse(bytes));
      snap.stamp = stamp;
      snap.trusted = steady && Trustworthy(stamp, readStartNs);
      return snap;
    }
  }
  return std::nullopt;
}

std::atomic<std::int64_t> gDeferredCount{0};
void WaitForDeferredOf(const std::string& path);
std::shared_ptr<const IniDocument> WithDeferredEdits(const std::string& path,
                                                     std::shared_ptr<const IniDocument> disk);

// The current document of path, or null when the file does not exist or cannot
// be read.
std::shared_ptr<const IniDocument> LoadFile(const std::string& path) {
  std::optional<ProfileCache::Entry> entry = Cache().Get(path);
  if (entry && entry->trusted) {
    struct stat st;
    if (::stat(entry->resolved.c_str(), &st) == 0 && FileStamp::Of(st) == entry->stamp) {
      gCacheHits.fetch_add(1, std::memory_order_relaxed);
      return entry->doc;
    }
  }
  // The resolved name is reused while it still exists; otherwise the file may have
  // come back under another case.
  std::string resolved = entry ? entry->resolved : ResolveFile(path);
  const std::int64_t readStartNs = NowNs();
  Fd fd(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() && entry) {
    resolved = ResolveFile(path);
    fd.Reset(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (!fd.valid()) {
    if (entry) Cache().Erase(path, entry->resolved);
    return nullptr;
  }
  std::optional<Snapshot> snap =
      ReadOpenFile(fd.get(), readStartNs, entry ? entry->doc : nullptr);
  if (!snap) return nullptr;
  Cache().Put(path, ProfileCache::Entry{resolved, snap->stamp, snap->trusted, snap->doc});
  return snap->doc;
}

// Reads see the batches still waiting for the background thread without waiting
// for the disk: the file (with none, some or all of them written) with every pending
// batch applied again in order, which gives the same values, as each edit sets or
// removes its key whatever was there.
std::shared_ptr<const IniDocument> Load(const std::string& path) {
  if (gDeferredCount.load(std::memory_order_acquire) == 0) return LoadFile(path);
  return WithDeferredEdits(path, LoadFile(path));
}

// Holds the inter-process lock for one writer of a file: flock on the file itself,
// or on its folder while the file does not exist. Because writers replace the file
// by rename, a lock taken on a file that was replaced meanwhile is dropped and taken
// again on the new one.
class WriterLock {
 public:
  bool Acquire(const std::string& path, const std::string& folder) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      file_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (file_.valid()) {
        if (!Flock(file_.get())) return false;
        struct stat locked, current;
        if (::fstat(file_.get(), &locked) != 0) return false;
        if (!S_ISREG(locked.st_mode)) return false;
        if (::stat(path.c_str(), &current) == 0 && locked.st_dev == current.st_dev &&
            locked.st_ino == current.st_ino) {
          exists_ = true;
          return true;
        }
        continue;
      }
      if (errno != ENOENT) return false;
      folder_.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!folder_.valid() || !Flock(folder_.get())) return false;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        exists_ = false;
        return true;
      }
      folder_.Reset();
    }
    return false;
  }
  bool exists() const { return exists_; }
  int fileFd() const { return file_.get(); }

 private:
  Fd file_;
  Fd folder_;
  bool exists_ = false;
};

// Writes bytes to a temporary file beside target and renames it over target.
// `original` is the stat of the file being replaced, null when there is none.
bool ReplaceFile(const std::string& target, const std::string& folder, std::string_view bytes,
                 const struct stat* original, FileStamp& written) {
  // One name per file is enough: only the holder of the writer lock uses it, and a
  // leftover from a writer that died is removed here.
  const std::string temp = folder + "/." + NameOf(target) + ".tavtmp";
  ::unlink(temp.c_str());
  // A new file is the owner's alone: settings and mailbox files hold the mail and
  // FTP passwords. A replaced file keeps the mode it had.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  bool ok = true;
  if (original) {
    if (original->st_uid != ::geteuid() || original->st_gid != ::getegid())
      (void)::fchown(fd.get(), original->st_uid, original->st_gid);  // best effort
    ok = ::fchmod(fd.get(), original->st_mode & 07777) == 0;
  }
  ok = ok && fs::WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // A new file's name must reach the disk, or a power loss could lose the file. A
  // replaced file needs no folder sync to stay whole: the new text is on disk before
  // the rename, which the file system journals as one step, so a power loss leaves
  // the old file or the new one (the old one only while the journal has not yet
  // committed the rename, a few seconds at most).
  if (!original) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) (void)::fsync(dir.get());
  }
  struct stat st;
  if (::fstat(fd.get(), &st) == 0) written = FileStamp::Of(st);
  gFileWrites.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Reads, edits and replaces a file under its writer locks. edit returns whether it
// changed the document; an unchanged document is not written.
bool Modify(const std::string& path, const std::function<bool(IniDocument&)>& edit, bool create = true) {
  const std::string resolved = ResolveFile(path);
  const std::string folder = FolderOf(resolved);
  if (!fs::IsDirectory(folder)) return false;

  FileMutexTable::Guard guard(FileMutexes(), resolved);
  WriterLock lock;
  if (!lock.Acquire(resolved, folder)) return false;

  if (!lock.exists() && !create) return true;
  IniDocument doc;
  struct stat original;
  if (lock.exists()) {
    // A file made read-only stays as it is, although its folder would allow the
    // rename.
    if (::access(resolved.c_str(), W_OK) != 0) return false;
    if (::fstat(lock.fileFd(), &original) != 0) return false;
    std::optional<ProfileCache::Entry> entry = Cache().Get(path);
    if (entry && entry->resolved != resolved) entry.reset();
    if (entry && entry->trusted && entry->stamp == FileStamp::Of(original)) {
      doc = *entry->doc;
    } else {
      std::optional<Snapshot> snap =
          ReadOpenFile(lock.fileFd(), NowNs(), entry ? entry->doc : nullptr);
      if (!snap) return false;
      doc = *snap->doc;
    }
  }
  if (!edit(doc)) return true;

  const std::int64_t writeStartNs = NowNs();
  FileStamp written;
  if (!ReplaceFile(resolved, folder, doc.Serialize(), lock.exists() ? &original : nullptr,
                   written))
    return false;
  Cache().Put(path, ProfileCache::Entry{resolved, written, Trustworthy(written, writeStartNs),
                                        std::make_shared<const IniDocument>(std::move(doc))});
  return true;
}

std::string CleanValue(std::string_view value) {
  std::string clean;
  clean.reserve(value.size());
  for (char c : value)
    if (c != '\r' && c != '\n') clean += c;
  return clean;
}

}  // namespace

std::optional<std::string> Find(const std::string& path, std::string_view section,
                                std::string_view key) {
  const std::shared_ptr<const IniDocument> doc = Load(path);
  if (!doc) return std::nullopt;
  const std::optional<std::string_view> value = doc->Find(section, key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view def) {
  std::optional<std::string> value = Find(path, section, key);
  if (value) return std::move(*value);
  return std::string(IniDocument::CutValue(def));
}

bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value) {
  if (!IniDocument::IsValidSectionName(section) || !IniDocument::IsValidKeyName(key))
    return false;
  const std::string clean = CleanValue(value);
  // A value that reads back as itself and is already there needs no lock and no
  // write; a concurrent writer simply comes after this one.
  if (const auto doc = Load(path)) {
    const auto current = doc->Find(section, key);
    if (current && *current == clean && IniDocument::CutValue(IniDocument::Trim(clean)) == clean &&
        !(clean.size() >= 2 && clean.front() == '"' && clean.back() == '"'))
      return true;
  }
  WaitForDeferredOf(path);  // after the batches before it
  return Modify(path, [&](IniDocument& doc) { return doc.SetValue(section, key, clean); });
}

bool DeleteKey(const std::string& path, std::string_view section, std::string_view key) {
  // Nothing to delete needs no lock and no write.
  if (!Find(path, section, key)) return true;
  WaitForDeferredOf(path);
  return Modify(path, [&](IniDocument& doc) { return doc.DeleteKey(section, key); });
}

bool DeleteSection(const std::string& path, std::string_view section) {
  const std::shared_ptr<const IniDocument> current = Load(path);
  if (!current || !current->HasSection(section)) return true;
  WaitForDeferredOf(path);
  return Modify(path, [&](IniDocument& doc) { return doc.DeleteSection(section); });
}

Batch& Batch::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (!IniDocument::IsValidSectionName(section) || !IniDocument::IsValidKeyName(key)) invalid_ = true;
  edits_.push_back({Op::Set, std::string(section), std::string(key), CleanValue(value)});
  return *this;
}

Batch& Batch::Delete(std::string_view section, std::string_view key) {
  edits_.push_back({Op::DeleteKey, std::string(section), std::string(key), {}});
  return *this;
}

Batch& Batch::DeleteSection(std::string_view section) {
  edits_.push_back({Op::DeleteSection, std::string(section), {}, {}});
  return *this;
}

struct BatchAccess {
  static bool Edit(IniDocument& doc, const Batch& batch) {
    bool changed = false;
    for (const Batch::Edit& e : batch.edits_) {
      switch (e.op) {
        case Batch::Op::Set:
          changed = doc.SetValue(e.section, e.key, e.value) || changed;
          break;
        case Batch::Op::DeleteKey:
          changed = doc.DeleteKey(e.section, e.key) || changed;
          break;
        case Batch::Op::DeleteSection:
          changed = doc.DeleteSection(e.section) || changed;
          break;
      }
    }
    return changed;
  }
  static bool Apply(const std::string& path, const Batch& batch, bool create) {
    if (batch.invalid_) return false;
    if (batch.edits_.empty()) return true;
    return Modify(path, [&](IniDocument& doc) { return Edit(doc, batch); }, create);
  }
  static bool Invalid(const Batch& batch) { return batch.invalid_; }
};

namespace {

// One background thread applies the deferred batches in order. A path stays in
// pending_ until its last batch is on disk, and this process's reads and writes of it
// wait until then.
class DeferredWriter {
 public:
  static DeferredWriter& Get() {
    static DeferredWriter writer;
    return writer;
  }
  // False when the writer has stopped (the process is ending): the caller applies.
  bool Add(const std::string& path, Batch batch) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return false;
      if (!thread_) thread_ = new std::thread([this] { Run(); });
      ++pending_[path];
      queue_.emplace_back(path, std::move(batch));
      gDeferredCount.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_one();
    return true;
  }
  void WaitFor(const std::string& path) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_.find(path) == pending_.end(); });
  }
  // The batches of path not yet known to be on disk, in order.
  std::vector<Batch> PendingOf(const std::string& path) {
    std::vector<Batch> batches;
    std::lock_guard lock(mutex_);
    if (pending_.find(path) == pending_.end()) return batches;
    for (const auto& item : queue_)
      if (item.first == path) batches.push_back(item.second);
    return batches;
  }
  void WaitAll() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_.empty(); });
  }
  ~DeferredWriter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_) {
      thread_->join();
      delete thread_;
    }
  }

 private:
  DeferredWriter() {
    // Made first, so they outlive the writer at exit.
    (void)Cache();
    (void)FileMutexes();
    ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
  }
  // A fork waits until every batch is written and holds the writer still meanwhile:
  // the child has neither the thread nor anything left for it to write.
  static void BeforeFork() {
    DeferredWriter& w = Get();
    std::unique_lock lock(w.mutex_);
    w.done_.wait(lock, [&] { return w.pending_.empty(); });
    lock.release();
  }
  static void AfterForkInParent() { Get().mutex_.unlock(); }
  static void AfterForkInChild() {
    DeferredWriter& w = Get();
    w.thread_ = nullptr;  // the parent's; not this process's to join
    // Its waits on the conditions are the parent's too.
    new (&w.wake_) std::condition_variable;
    new (&w.done_) std::condition_variable;
    w.mutex_.unlock();
  }
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything is written
      // Stays queued while it is written, for PendingOf (Add leaves references to
      // the deque's elements valid).
      const std::pair<std::string, Batch>& front = queue_.front();
      lock.unlock();
      BatchAccess::Apply(front.first, front.second, false);
      lock.lock();
      std::pair<std::string, Batch> item = std::move(queue_.front());
      queue_.pop_front();
      if (const auto it = pending_.find(item.first); it != pending_.end() && --it->second == 0) pending_.erase(it);
      gDeferredCount.fetch_sub(1, std::memory_order_release);
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::pair<std::string, Batch>> queue_;
  std::unordered_map<std::string, int> pending_;
  std::thread* thread_ = nullptr;
  bool stop_ = false;
};

std::shared_ptr<const IniDocument> WithDeferredEdits(const std::string& path,
                                                     std::shared_ptr<const IniDocument> disk) {
  if (!disk) return disk;  // deferred batches make no file
  const std::vector<Batch> pending = DeferredWriter::Get().PendingOf(path);
  if (pending.empty()) return disk;
  auto doc = std::make_shared<IniDocument>(*disk);
  for (const Batch& batch : pending) BatchAccess::Edit(*doc, batch);
  return doc;
}

void WaitForDeferredOf(const std::string& path) {
  if (gDeferredCount.load(std::memory_order_acquire) == 0) return;
  DeferredWriter::Get().WaitFor(path);
}

}  // namespace

bool Apply(const std::string& path, const Batch& batch) {
  WaitForDeferredOf(path);
  return BatchAccess::Apply(path, batch, true);
}

void ApplyDeferred(const std::string& path, Batch batch) {
  if (BatchAccess::Invalid(batch) || batch.empty()) return;
  if (!DeferredWriter::Get().Add(path, batch)) BatchAccess::Apply(path, batch, false);
}

void WaitForDeferred() {
  if (gDeferredCount.load(std::memory_order_acquire) == 0) return;
  DeferredWriter::Get().WaitAll();
}

std::vector<std::string> SectionNames(const std::string& path) {
  const std::shared_ptr<const IniDocument> doc = Load(path);
  return doc ? doc->SectionNames() : std::vector<std::string>{};
}

std::vector<std::string> KeyNames(const std::string& path, std::string_view section) {
  const std::shared_ptr<const IniDocument> doc = Load(path);
  return doc ? doc->KeyNames(section) : std::vector<std::string>{};
}

std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& path,
                                                             std::string_view section) {
  const std::shared_ptr<const IniDocument> doc = Load(path);
  return doc ? doc->ReadSection(section) : std::vector<std::pair<std::string, std::string>>{};
}

void FlushFile(const std::string& path) { Cache().Erase(path, ResolveFile(path)); }

void FlushAll() { Cache().Clear(); }

void SetCacheSettleTime(std::chrono::nanoseconds settle) {
  gSettleNs.store(settle.count(), std::memory_order_relaxed);
}

CacheStats GetCacheStats() {
  CacheStats stats;
  stats.fileReads = gFileReads.load(std::memory_order_relaxed);
  stats.cacheHits = gCacheHits.load(std::memory_order_relaxed);
  stats.fileWrites = gFileWrites.load(std::memory_order_relaxed);
  return stats;
}

}  // namespace tav::profile
