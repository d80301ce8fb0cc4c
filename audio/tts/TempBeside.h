// A new empty file beside a target, to be renamed onto it once complete.
#pragma once

#include <string>
#include <string_view>

namespace tav::tts_detail {

// "NAME.part1a2b3c" beside path (as resolved without regard to case), so the rename
// stays within one file system; created with the usual permissions (mkstemp's 0600
// would carry over to the finished file). Empty on failure.
std::string TempBeside(std::string_view path);

}  // namespace tav::tts_detail
