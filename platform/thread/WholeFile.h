// Whole-file read and write for the small text files the system keeps (templates,
// notes, plug-in answers).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav {

// At most this many bytes of a file are read.
inline constexpr std::size_t kWholeFileMaxBytes = 32766;

// Reads at most kWholeFileMaxBytes of the file (the name matched without regard to
// case). Returns nothing when the file is missing, unreadable or empty.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Creates or truncates the file and writes text. Returns false when it cannot.
bool WriteWholeFile(const std::string& path, std::string_view text);

}  // namespace tav
