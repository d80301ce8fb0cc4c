#include "engine/AlcQueue.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "audio/process/LAutoLevelControl.h"
#include "audio/stream/Factories.h"
#include "audio/wav/WavFiles.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/profile/Profile.h"
#include "store/Folders.h"
#include "store/Settings.h"

namespace tav {
namespace {

constexpr std::string_view kSection = "bgalc";
constexpr std::string_view kItemPrefix = "file";
constexpr int kWriteRetryMs = 500;
// On this platform a file that cannot be opened for writing is refused for good
// (permissions, a read-only mount), not just busy: give up after a while instead of
// holding every later recording back for ever.
constexpr int kWriteRetries = 20;

int QueueCount(const std::string& file) {
  const int n = GetListCount(file, kSection, "");
  return n < 0 ? 0 : n;
}

bool WaitUntilWritable(const std::string& path, const LThread& thread) {
  for (int attempt = 0;; ++attempt) {
    const int fd = fs::OpenFd(path, O_WRONLY);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (attempt + 1 >= kWriteRetries) return false;
    if (thread.WaitForStop(kWriteRetryMs)) return false;
  }
}

// What tells a rewritten file apart: the compression of the notification worker or a
// new recording may replace it while it is being processed.
struct FileStamp {
  std::int64_t size = -1;
  std::int64_t lastWriteNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  stamp.size = fs::FileSize(path);
  if (auto times = fs::GetFileTimes(path)) stamp.lastWriteNs = times->lastWriteNs;
  return stamp;
}

}  // namespace

AlcQueue::Commit RenderRecordingLevels(const std::string& path, const LThread& thread) {
  const FileStamp before = StampOf(path);
  SourceRef source = OpenAudioReader(path);
  if (!source || !source->IsValid()) return {};
  ChannelFactory(1).ApplyInPlace(source);
  // The output is the system's recording format; a recording made at another rate
  // (the editors' recorder) would otherwise play at the wrong speed.
  ResampleFactory(8000).ApplyInPlace(source);

  const std::string temp = fs::TempFileName("tmp");
  if (temp.empty()) return {};
  bool done = false;
  {
    // The result is renamed into place only when complete: no header syncs on the way.
    SinkRef sink = OpenWavWriter(temp, 8000, 0, 16, 1, WavWriteMode::kWhole);
    LAutoLevelControl alc;
    if (sink && sink->IsValid() && alc.CreateForMessage(source, sink)) {
      while (alc.Step()) {
        if (thread.StopRequested()) break;
      }
      sink->Flush();
      done = alc.GetState() == LAutoLevelControl::State::Finished && !thread.StopRequested() &&
             sink->IsValid();
    }
    source.reset();
  }
  return [temp, path, before, done, &thread] {
    // Only a complete result replaces the recording, and only when nobody rewrote it
    // meanwhile; anything else leaves it as it is.
    if (done && WaitUntilWritable(path, thread) && StampOf(path) == before) {
      // The result keeps the recording's mode: a message is the owner's alone.
      struct stat st {};
      const bool haveMode = ::stat(fs::Resolve(path).c_str(), &st) == 0;
      if (fs::MoveFile(temp, path)) {
        if (haveMode) (void)::chmod(fs::Resolve(path).c_str(), st.st_mode & 07777);
        log::Printf(log::Level::kTrace, "alc", "levelled %s", path.c_str());
        return;
      }
    }
    log::Printf(log::Level::kTrace, "alc", "left as it was: %s", path.c_str());
    fs::DeleteFile(temp);
  };
}

void ProcessRecordingLevels(const std::string& path, const LThread& thread) {
  if (AlcQueue::Commit commit = RenderRecordingLevels(path, thread)) commit();
}

namespace {

int DefaultWorkers() {
  // TAV_LEVEL_WORKERS sets the number for a benchmark that compares.
  if (const char* env = std::getenv("TAV_LEVEL_WORKERS"); env && std::atoi(env) > 0) return std::atoi(env);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 2 ? static_cast<int>(cores) - 1 : 1;
}

}  // namespace

AlcQueue::AlcQueue(std::string queueFile, Processor processor, int workers)
    : queueFile_(std::move(queueFile)), workers_(workers < 1 ? DefaultWorkers() : workers) {
  if (processor)
    processor_ = [processor = std::move(processor)](const std::string& path, const LThread& thread) -> Commit {
      processor(path, thread);
      return {};
    };
  else
    processor_ = RenderRecordingLevels;
}

AlcQueue::AlcQueue(std::string queueFile, StagedProcessor processor, int workers)
    : queueFile_(std::move(queueFile)),
      processor_(processor ? std::move(processor) : StagedProcessor(RenderRecordingLevels)),
      workers_(workers < 1 ? DefaultWorkers() : workers) {}

AlcQueue::~AlcQueue() { StopThread(-1); }

std::string AlcQueue::QueueFile() const { return queueFile_.empty() ? BgalcFile() : queueFile_; }

void AlcQueue::Queue(const std::string& path) {
  std::lock_guard<std::mutex> callers(queueCallers_);
  bool finishing;
  {
    // The queue's thread writes it to the file (or hands it straight to a free
    // worker): the caller, a line's loop, does not wait for the disk.
    std::lock_guard<std::mutex> guard(lock_);
    // A path the queue file cannot hold (a line break) is said, not dropped unseen.
    if (path.find_first_of("\r\n") != std::string::npos) {
      log::Printf(log::Level::kWarning, "alc", "cannot queue '%s' for level processing", path.c_str());
      return;
    }
    pending_.push_back(path);
    finishing = finishing_;
    changed_.notify_all();
  }
  // A thread that has already found the queue empty will not look again, and
  // StartThread does nothing until it has ended: wait for it (it has only its exit
  // left) so that the new item is not left lying until the next one.
  if (finishing) StopThread(-1);
  {
    std::lock_guard<std::mutex> guard(lock_);
    finishing_ = false;
  }
  StartThread(Priority::Lowest);
}

std::vector<std::string> AlcQueue::Advance(int most) {
  const std::string file = QueueFile();
  const int count = QueueCount(file);
  // The file's items, oldest first (a missing one stays missing), then the new ones.
  std::vector<std::optional<std::string>> items;
  for (int i = 0; i < count; ++i) items.push_back(profile::Find(file, kSection, ListItemKey(kItemPrefix, i, "")));
  for (std::string& p : pending_) items.emplace_back(std::move(p));
  pending_.clear();
  const int n = std::clamp(most, 0, static_cast<int>(items.size()));
  std::vector<std::string> taken;
  for (int i = 0; i < n; ++i) taken.push_back(items[static_cast<std::size_t>(i)].value_or(""));
  const int rest = static_cast<int>(items.size()) - n;
  // The count as written: missing or negative ones are set right on the way.
  const std::optional<std::string> written = profile::Find(file, kSection, "count");
  const bool countRight = written && GetInt(file, kSection, "count", -1) == rest;
  if (rest == count && n == 0 && countRight) return taken;  // nothing new, nothing taken
  // What is left, in a single replace of the file (none when new items went straight
  // to workers and the file had nothing).
  SettingsBatch batch(file);
  for (int i = 0; i < rest; ++i) {
    const std::string key = ListItemKey(kItemPrefix, i, "");
    if (const auto& value = items[static_cast<std::size_t>(n + i)])
      batch.SetString(kSection, key, *value);
    else
      batch.DeleteKey(kSection, key);
  }
  for (int i = rest; i < count; ++i) batch.DeleteKey(kSection, ListItemKey(kItemPrefix, i, ""));
  if (!countRight) batch.SetInt(kSection, "count", rest);
  if (!batch.Commit())
    log::Printf(log::Level::kWarning, "alc", "cannot write the level-processing queue %s", file.c_str());
  return taken;
}

void AlcQueue::Work(std::string path, std::uint64_t turn) {
  Commit commit;
  try {
    commit = processor_(path, *this);
  } catch (const std::exception& e) {
    log::Printf(log::Level::kError, "alc", "processing %s failed: %s", path.c_str(), e.what());
  }
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] { return committed_ == turn; });
  guard.unlock();
  if (commit) {
    try {
      commit();
    } catch (const std::exception& e) {
      log::Printf(log::Level::kError, "alc", "replacing %s failed: %s", path.c_str(), e.what());
    }
  }
  guard.lock();
  ++committed_;
  --busy_;
  finished_.push_back(std::this_thread::get_id());
  changed_.notify_all();
}

void AlcQueue::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  // A run takes its first file even when asked to stop at once: a queued file is
  // never left waiting because the queue was stopped as it started.
  bool first = true;
  for (;;) {
    int free = 0;
    if (first || !StopRequested()) free = first && StopRequested() ? 1 : workers_ - busy_;
    // New items join the file and free workers take theirs, in one rewrite of it.
    for (std::string& path : Advance(free)) {
      ++busy_;
      threads_.emplace_back(&AlcQueue::Work, this, std::move(path), taken_++);
    }
    first = false;
    // Finished workers have released the lock for good: join them now.
    for (const std::thread::id id : finished_) {
      for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (it->get_id() != id) continue;
        it->join();
        threads_.erase(it);
        break;
      }
    }
    finished_.clear();
    if (busy_ == 0 && pending_.empty() && (StopRequested() || QueueCount(QueueFile()) < 1)) break;
    changed_.wait_for(guard, std::chrono::milliseconds(100));
  }
  finishing_ = true;
  guard.unlock();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  FlushFile(QueueFile());
}

namespace {
AlcQueue* g_queue = nullptr;
}

AlcQueue& TheAlcQueue() {
  if (g_queue) return *g_queue;
  static AlcQueue queue;
  return queue;
}

AlcQueue* SetAlcQueue(AlcQueue* queue) { return std::exchange(g_queue, queue); }

void QueueLevelProcessing(const std::string& path) { TheAlcQueue().Queue(path); }

}  // namespace tav
