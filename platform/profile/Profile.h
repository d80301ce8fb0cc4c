// The private-profile (INI) functions the settings store is built on.
//
// Text: sections "[name]" and lines "key=value"; section and key names compared
// without regard to case. A value read is at most kProfileValueMax characters (longer
// ones are cut, not rejected); blanks around keys and values are trimmed and one pair
// of enclosing double quotes is removed. A missing key gives the caller's default, a
// present empty one the empty text. Lines are written with CR LF; LF-only files read
// fine.
//
// Writes create the file, section or key as needed and otherwise replace the value in
// place, keeping every other line, comment and their order. Every write replaces the
// file atomically (temporary file in the same folder, fsync, rename, the original
// file mode kept), and one lock per file serialises the threads of this process, so
// nothing is ever lost or torn. Reads see the latest completed write by any thread or
// process: a cached copy is used only while the file's identity, size and change
// time are unchanged, so a cached read costs one stat. File names are matched
// without regard to case (platform/fs).
//
// All functions may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::profile {

inline constexpr std::size_t kProfileValueMax = 258;

// The value, or def when the file, section or key is missing.
std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view def);
// The value, or nothing when missing.
std::optional<std::string> Find(const std::string& path, std::string_view section,
                                std::string_view key);

// Returns false when the file cannot be written (nothing changes then).
bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value);
bool DeleteKey(const std::string& path, std::string_view section, std::string_view key);
bool DeleteSection(const std::string& path, std::string_view section);

// Names as written in the file, in file order (duplicates only once).
std::vector<std::string> SectionNames(const std::string& path);
std::vector<std::string> KeyNames(const std::string& path, std::string_view section);
// Every key=value of a section in file order, values cut and unquoted as for reads.
std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& path,
                                                             std::string_view section);

// Later reads of path use no cached copy.
void FlushFile(const std::string& path);
// Drops every cached copy.
void FlushAll();

}  // namespace tav::profile
