// The background level-processing queue: recordings made by calls and by the editors
// are passed through automatic level control after they are finished, by low-priority
// threads, so a call never waits for it. Up to `workers` files (default: one less than
// the cores, at least one) are processed at once, taken oldest first; each result
// replaces its recording in queue order, so recordings come out processed in the
// order they were queued even when a later, shorter one is done first.
//
// The queue lives in "bgalc.dat" (section [bgalc]: count, file0 ... file<count-1>,
// full paths, oldest first), so what was queued and not yet processed survives a
// restart and is worked off once the next item is queued.
//
// Thread rules: Queue may be called from any thread (in practice the loop thread).
// One lock guards every change of the queue file, shared by Queue and the threads; no
// thread holds it while it processes audio. Ownership: the object owns its threads:
// the object's own thread hands the files to one worker thread each and runs while
// any is busy; Stop (or the destructor) ends it after the files being processed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread/LThread.h"

namespace tav {

class AlcQueue : public LThread {
 public:
  // Processes one queued file in place; stopRequested tells it to give up early.
  using Processor = std::function<void(const std::string& path, const LThread& thread)>;
  // Processes one queued file and returns what puts the result in place (may be
  // empty); the queue runs those steps one at a time in queue order.
  using Commit = std::function<void()>;
  using StagedProcessor = std::function<Commit(const std::string& path, const LThread& thread)>;

  // queueFile empty: BgalcFile() at the moment of each use. processor empty: the
  // automatic level control (ProcessRecordingLevels). workers < 1: one less than the
  // cores, at least one.
  explicit AlcQueue(std::string queueFile = {}, Processor processor = {}, int workers = 0);
  AlcQueue(std::string queueFile, StagedProcessor processor, int workers);
  ~AlcQueue() override;

  // Appends path to the queue and starts the thread unless it is already running.
  // The thread puts it into the queue file within moments (or hands it at once to a
  // free worker, which leaves the file as it is), so the caller never waits for the
  // disk; what is still pending when the thread stops is written then.
  void Queue(const std::string& path);
  // Ends the thread after the file it is on; false when it did not end within
  // timeoutMs (it then finishes on its own).
  bool Stop(int timeoutMs = 5000) { return StopThread(timeoutMs); }

  std::string QueueFile() const;

 protected:
  void Run() override;

 private:
  // Adds the pending items to the queue file and takes up to `most` of the oldest
  // entries off it, oldest first, in one rewrite (none when nothing changes). Called
  // under the lock.
  std::vector<std::string> Advance(int most);
  // One worker thread: processes path, then commits in turn number `turn`.
  void Work(std::string path, std::uint64_t turn);

  std::string queueFile_;
  StagedProcessor processor_;
  int workers_;
  std::mutex lock_;             // every change of the queue file, and what follows
  std::condition_variable changed_;
  std::mutex queueCallers_;     // one Queue at a time
  bool finishing_ = false;      // the thread has left its loop
  int busy_ = 0;                // worker threads not yet finished
  std::uint64_t taken_ = 0;     // files handed out so far
  std::vector<std::string> pending_;  // queued, not yet in the file
  std::uint64_t committed_ = 0; // turns done: the next one to commit
  std::vector<std::thread::id> finished_;  // workers that are done, to be joined
  std::vector<std::thread> threads_;       // only touched by the object's own thread
};

// Runs the automatic level control over the recording at path and replaces it with
// the result (8000 Hz 16-bit mono). A file that cannot be opened or processed is left
// as it is. Waits, polling thread's stop event, while the file cannot be written.
void ProcessRecordingLevels(const std::string& path, const LThread& thread);
// The same in two steps: the processing, and the returned step that replaces the
// recording (empty when there is nothing to replace).
AlcQueue::Commit RenderRecordingLevels(const std::string& path, const LThread& thread);

// The process-wide queue (bgalc.dat in the data folder), or the one set with
// SetAlcQueue.
AlcQueue& TheAlcQueue();
// Replaces the process-wide queue (tests); null goes back to the built-in one. The
// queue is not owned and must outlive its use. Returns the previous one (null for the
// built-in). Loop thread, while nothing queues.
AlcQueue* SetAlcQueue(AlcQueue* queue);
// TheAlcQueue().Queue(path).
void QueueLevelProcessing(const std::string& path);

}  // namespace tav
