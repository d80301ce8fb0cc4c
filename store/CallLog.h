// The call log: one text file per day in the Logs folder, and the custom logs that
// OGMs append their own lines to.
//
// Daily file "Log 20YY-MM-DD.txt" (today's local date), begun with the header
// "Tavlorn Log for 20YY-MM-DD", "Created by Tavlorn", "Belmora Software", each line
// ended by CR LF; every entry is CR LF, "HH:MM:SS ", then the text, so the file never
// ends with a line break. A custom log begins with "Log", "Created byTavlorn" (as
// the files have always had it), "Belmora Software"; its entries are CR LF and the
// text, with no time stamp.
//
// Each entry opens the file, takes an exclusive lock (flock) for the write and closes
// it again, so the files can be read or copied between entries. A file that cannot be
// opened, created or locked drops the entry silently. Time comes from store/Clock.
// Any thread (entries of different processes or threads never interleave).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// Appends an entry to today's daily log in TheFolders().logs.
void WriteCallLog(std::string_view text);
// The same in the given Logs folder (ends with '/').
void WriteCallLogIn(std::string_view logsFolder, std::string_view text);
// Appends an entry to the custom log at path, making its subfolder of an existing
// Logs folder when missing; an empty path writes nothing.
void WriteCustomLog(const std::string& path, std::string_view text);

// logsFolder + "Log 20YY-MM-DD.txt" for the date of localSeconds.
std::string CallLogFileName(std::string_view logsFolder, std::int64_t localSeconds);
// The custom log of an OGM's log name: TheFolders().logs + name + ".txt" (an empty name
// gives ".txt"). The name may name a subfolder ("sales/0" is Logs/sales/0.txt, made on
// the first entry); a name that would leave the Logs folder (an absolute path or a
// ".." component) gives "" with a warning, and nothing is written for it.
std::string CustomLogFile(std::string_view logName);

}  // namespace tav
