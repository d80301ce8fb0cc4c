// The hourly cleaning of the MailBoxes folder: messages older than [settings]
// deletefiledays days go.
//
// Ages are counted in the stored files' own units: the file's creation time and "now"
// as file times (100 ns units since 1601, universal time) of which only the high 32
// bits are kept, one unit being 2^32 x 100 ns (about 429.5 s); a file is old when
// its creation value plus days x 202 units is below now's (202 units: about 1.004
// days). Every such "*.ini" file is first reported (so its row leaves the message
// list) and deleted, then every such "*.wav" file; names beginning with '.' are
// skipped, and so are the mailboxes' own greetings ("N OGM.wav"), which are not
// messages.
//
// Any thread; the application calls it on the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tav {

// The high 32 bits of the file time of an instant in nanoseconds since 1970 UTC.
std::uint32_t FileTimeHigh(std::int64_t utcNs);

// Returns the number of files deleted. days <= 0 deletes nothing.
int DeleteOldMessages(const std::string& mailboxFolder, int days, std::int64_t nowUtcMs,
                      const std::function<void(const std::string& iniPath)>& beforeIniDeleted);

}  // namespace tav
