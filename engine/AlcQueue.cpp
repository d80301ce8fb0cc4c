#include "engine/AlcQueue.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "audio/process/LAutoLevelControl.h"
#include "audio/stream/Factories.h"
#include "audio/wav/WavFiles.h"
#include "platform/log/Log.h"
#include "platform/fs/Fs.h"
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

void ProcessRecordingLevels(const std::string& path, const LThread& thread) {
  const FileStamp before = StampOf(path);
  SourceRef source = OpenAudioReader(path);
  if (!source || !source->IsValid()) return;
  ChannelFactory(1).ApplyInPlace(source);
  // The output is the system's recording format; a recording made at another rate
  // (the editors' recorder) would otherwise play at the wrong speed.
  ResampleFactory(8000).ApplyInPlace(source);

  const std::string temp = fs::TempFileName("tmp");
  if (temp.empty()) return;
  bool done = false;
  {
    SinkRef sink = OpenWavWriter(temp, 8000, 0, 16, 1);
    LAutoLevelControl alc;
    if (sink && sink->IsValid() && alc.CreateForMessage(source, sink)) {
      while (alc.Step()) {
        if (thread.StopRequested()) break;
      }
      done = alc.GetState() == LAutoLevelControl::State::Finished && !thread.StopRequested() &&
             sink->IsValid();
    }
    source.reset();
  }
  // Only a complete result replaces the recording, and only when nobody rewrote it
  // meanwhile; anything else leaves it as it is.
  if (done && WaitUntilWritable(path, thread) && StampOf(path) == before) {
    // The result keeps the recording's mode: a message is the owner's alone.
    struct stat st {};
    const bool haveMode = ::stat(fs::Resolve(path).c_str(), &st) == 0;
    if (fs::MoveFile(temp, path)) {
      if (haveMode) (void)::chmod(fs::Resolve(path).c_str(), st.st_mode & 07777);
      return;
    }
  }
  fs::DeleteFile(temp);
}

AlcQueue::AlcQueue(std::string queueFile, Processor processor)
    : queueFile_(std::move(queueFile)), processor_(std::move(processor)) {
  if (!processor_) processor_ = ProcessRecordingLevels;
}

AlcQueue::~AlcQueue() { StopThread(-1); }

std::string AlcQueue::QueueFile() const { return queueFile_.empty() ? BgalcFile() : queueFile_; }

void AlcQueue::Queue(const std::string& path) {
  std::lock_guard<std::mutex> callers(queueCallers_);
  bool finishing;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string file = QueueFile();
    const int count = QueueCount(file);
    // A path the queue file cannot hold (a line break) is said, not dropped unseen.
    if (!SetString(file, kSection, ListItemKey(kItemPrefix, count, ""), path)) {
      log::Printf(log::Level::kWarning, "alc", "cannot queue '%s' for level processing", path.c_str());
      return;
    }
    SetListCount(file, kSection, "", count + 1);
    finishing = finishing_;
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

bool AlcQueue::TakeFirst(std::string& path) {
  const std::string file = QueueFile();
  const int count = QueueCount(file);
  if (count < 1) return false;
  path = GetString(file, kSection, ListItemKey(kItemPrefix, 0, ""), "");
  for (int i = 1; i < count; ++i) MoveListItem(file, kSection, kItemPrefix, i, i - 1, "");
  // With one item nothing was moved over it.
  if (count == 1) DeleteKey(file, kSection, ListItemKey(kItemPrefix, 0, ""));
  SetListCount(file, kSection, "", count - 1);
  return true;
}

void AlcQueue::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  std::string path;
  while (TakeFirst(path)) {
    guard.unlock();
    processor_(path, *this);
    guard.lock();
    if (StopRequested()) break;
  }
  finishing_ = true;
  guard.unlock();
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
