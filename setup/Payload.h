// The installation file: the program with every file of the system appended, and a
// trailer that tells which of three roles a copy of the program has.
//
//   file 0 (the program image) | files 1..N-1 | N sizes (u32 LE) | checksum (u32 LE) | trailer
//
// The checksum is the sum of all bytes of files 0..N-1 modulo 2^32. A file of size 0
// is absent. The program file of an installation ends with four zero bytes, the
// uninstaller with kUninstallerTrailer; anything else is the program.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::setup {

inline constexpr std::uint32_t kInstallerTrailer = 0x0F0FF0F0;
inline constexpr std::uint32_t kUninstallerTrailer = 0xF0F00F0F;

struct FileEntry {
  std::string_view folder;  // empty: the program folder itself
  std::string_view name;
};

inline constexpr std::size_t kFileCount = 61;
extern const std::array<FileEntry, kFileCount> kFileTable;

// Where each "d.mp3" of the first run goes: kPromptTable[d] is a folder and a name
// (without ".wav").
inline constexpr std::size_t kPromptCount = 48;
extern const std::array<FileEntry, kPromptCount> kPromptTable;
// The table index of "0.mp3".
inline constexpr std::size_t kFirstPrompt = 13;

enum class Role { Program, Installer, Uninstaller };
Role RoleOf(std::uint32_t trailer);

// The last four bytes of the file; 0 when it is shorter or cannot be read.
std::uint32_t ReadTrailer(const std::string& path);

// The relative path of entry i in the program folder ("OGMs/Default.ini").
std::string EntryPath(std::size_t i);

struct Container {
  std::vector<std::uint32_t> sizes;  // kFileCount
  std::uint32_t checksum = 0;
  std::uint64_t payloadBytes = 0;    // sum of the sizes
};

// Reads the size table and tests the whole payload against its checksum before
// anything is written; progress gets the fraction read. False with why set when the
// file is not a complete, intact installation file.
bool VerifyContainer(int fd, Container& out, std::string& why,
                     const std::function<void(double)>& progress = {});

// Writes an installation file: program followed by the files (files[i] the path of
// entry i, empty for an absent one; files[0] is ignored) and the tables.
bool WriteContainer(const std::string& out, const std::string& program,
                    const std::vector<std::string>& files, std::string& why);

}  // namespace tav::setup
