/*
 * Turns inotify events for one folder into delayed calls of changed_. OnInotify empties the queue
 * and starts settle_ when an event matters, and settle_ then makes the call. If the watch cannot
 * be set up, watch_ stays 0 and poll_ makes the call at intervals instead, without asking the
 * filter.
 */
#include "platform/fs/FolderWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/log/Log.h"

namespace tav::fs {

bool EndsWithNoCase(std::string_view name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  name.remove_prefix(name.size() - tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(tail[i])))
      return false;
  }
  return true;
}

FolderWatcher::FolderWatcher(Loop& loop, std::string folder, Filter matters, std::function<void()> changed,
                             int settleMs)
    : loop_(loop),
      folder_(std::move(folder)),
      matters_(std::move(matters)),
      changed_(std::move(changed)),
      settleMs_(settleMs),
      settle_(loop, [this] { changed_(); }),
      poll_(loop, [this] {
        poll_.Start(kPollMs);
        changed_();
      }) {
  inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd_ >= 0 &&
      ::inotify_add_watch(inotifyFd_, folder_.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE) >= 0) {
    watch_ = loop_.WatchFd(inotifyFd_, Loop::kReadable, [this](std::uint32_t) { OnInotify(); });
  }
  if (watch_ == 0) {
    log::Info("fs", "cannot watch " + folder_ + " (" + std::strerror(errno) + "); looking every " +
                        std::to_string(kPollMs / 1000) + " s");
    poll_.Start(kPollMs);
  }
}

FolderWatcher::~FolderWatcher() {
  // The loop lets go of the descriptor before it is closed, so it never watches a number the
  // system may hand out again.
  if (watch_ != 0) loop_.UnwatchFd(watch_);
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
}

void FolderWatcher::OnInotify() {
  // Events are read in place, hence the alignment. 4096 bytes hold at least one event with the
  // longest name (16 + 256 bytes); read fails when the next event does not fit.
  alignas(inotify_event) std::array<char, 4096> buffer;
  bool matters = false;
  for (ssize_t n; (n = ::read(inotifyFd_, buffer.data(), buffer.size())) > 0;) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // A lost event may have been one that matters.
      if ((e->mask & IN_Q_OVERFLOW) != 0 || (e->len > 0 && (!matters_ || matters_(e->name)))) matters = true;
    }
  }
  // A running timer is not restarted: with 300 ms, changes at 0, 100 and 250 ms give one report at
  // about 300 ms, and steady writing cannot put it off.
  if (matters && !settle_.IsActive()) settle_.Start(settleMs_);
}

}  // namespace tav::fs
