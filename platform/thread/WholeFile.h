// Whole-file read and write for the small text files the system keeps (templates,
// notes, plug-in answers).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

// At most this many bytes of a file are read.
inline constexpr std::size_t kWholeFileMaxBytes = 32766;

// Reads at most kWholeFileMaxBytes of the file (the name matched without regard to
// case). Returns nothing when the file is missing, unreadable or empty. Any thread.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Creates the file or replaces its text (an existing file in another case is the one
// written). The text is written beside it and renamed over it, so a write that fails
// leaves the old text; false when it cannot be written. Any thread.
bool WriteWholeFile(const std::string& path, std::string_view text);

}  // namespace tav
