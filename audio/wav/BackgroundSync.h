// Hands file syncs to a thread of its own, so that a live recording's header syncs
// never hold up the thread that writes it (the loop of every line). The file is
// synced as it is when the thread gets to it, normally within milliseconds.
//
// Any thread. Takes a duplicate of the descriptor, so the caller may close its own.
#pragma once

namespace tav {

void SyncInBackground(int fd);

}  // namespace tav
