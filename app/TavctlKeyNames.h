// The keys Tavlorn reads, by kind of file, so `tavctl ini set` can point out a
// misspelt key (it still writes it: other programs may keep keys of their own).
#pragma once

#include <string>

namespace tav::tavctl {

// True when the kind of file at path is known (settings.ini, telephony.ini, an OGM's
// properties, a mailbox, a message) and SECTION/KEY is not one Tavlorn reads there.
bool IsUnknownKey(const std::string& path, const std::string& section, const std::string& key);

}  // namespace tav::tavctl
