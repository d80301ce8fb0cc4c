// The background level-processing queue: recordings made by calls and by the editors
// are passed through automatic level control after they are finished, one at a time,
// by a low-priority thread, so a call never waits for it.
//
// The queue lives in "bgalc.dat" (section [bgalc]: count, file0 ... file<count-1>,
// full paths, oldest first), so what was queued and not yet processed survives a
// restart and is worked off once the next item is queued.
//
// Thread rules: Queue may be called from any thread (in practice the loop thread).
// One lock guards every change of the queue file, shared by Queue and the thread; the
// thread never holds it while it processes audio. Ownership: the object owns its
// thread; Stop (or the destructor) ends it after the current file.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/thread/LThread.h"

namespace tav {

class AlcQueue : public LThread {
 public:
  // Processes one queued file in place; stopRequested tells it to give up early.
  using Processor = std::function<void(const std::string& path, const LThread& thread)>;

  // queueFile empty: BgalcFile() at the moment of each use. processor empty: the
  // automatic level control (ProcessRecordingLevels).
  explicit AlcQueue(std::string queueFile = {}, Processor processor = {});
  ~AlcQueue() override;

  // Appends path to the queue and starts the thread unless it is already running.
  void Queue(const std::string& path);
  // Ends the thread after the file it is on; false when it did not end within
  // timeoutMs (it then finishes on its own).
  bool Stop(int timeoutMs = 5000) { return StopThread(timeoutMs); }

  std::string QueueFile() const;

 protected:
  void Run() override;

 private:
  // Takes the oldest entry off the queue; nothing (false) when it is empty. Called
  // under the lock.
  bool TakeFirst(std::string& path);

  std::string queueFile_;
  Processor processor_;
  std::mutex lock_;          // every change of the queue file
  std::mutex queueCallers_;  // one Queue at a time
  bool finishing_ = false;   // under lock_: the thread has left its loop
};

// Runs the automatic level control over the recording at path and replaces it with
// the result (8000 Hz 16-bit mono). A file that cannot be opened or processed is left
// as it is. Waits, polling thread's stop event, while the file cannot be written.
void ProcessRecordingLevels(const std::string& path, const LThread& thread);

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
