// Tells its owner, on the loop, that files in one folder have changed: inotify where
// the folder can be watched, a look every few seconds where it cannot.
//
// Several files written in a row (a message and its properties) make one report: the
// report runs a settle time after the first change that matters, and changes within
// that time are taken in the same report. So a file rewritten many times a second
// gives at most one report per settle time, never a storm.
//
// Loop thread only; the watcher must not outlive its loop.
#pragma once

#include <functional>
#include <string>

#include "platform/loop/Loop.h"

namespace tav::fs {

class FolderWatcher {
 public:
  // Whether a change to the file name (no folder) matters to the owner.
  using Filter = std::function<bool(const std::string& name)>;

  static constexpr int kSettleMs = 300;
  static constexpr int kPollMs = 5000;  // without inotify

  // folder: a path (a trailing '/' is fine). changed runs on the loop after each
  // settled change, or every kPollMs when the folder cannot be watched.
  FolderWatcher(Loop& loop, std::string folder, Filter matters, std::function<void()> changed,
                int settleMs = kSettleMs);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  const std::string& Folder() const { return folder_; }
  // False when the folder is looked at every kPollMs instead.
  bool Watching() const { return watch_ != 0; }

 private:
  void OnInotify();

  Loop& loop_;
  std::string folder_;
  Filter matters_;
  std::function<void()> changed_;
  int settleMs_;
  int inotifyFd_ = -1;
  Loop::WatchId watch_ = 0;
  Timer settle_;
  Timer poll_;
};

// Whether name ends with tail, ASCII letters compared without regard to case.
bool EndsWithNoCase(std::string_view name, std::string_view tail);

}  // namespace tav::fs
