// The .ivr program file: a 4-byte header (DC FE, then version 0 as two bytes) and
// records that start with a one-byte tag, up to and including the end record. All
// integers are little-endian; strings are bytes preceded by their length.
//
//   0x00..0x03  file entry for the OGMs, System Prompts, MailBoxes or data folder:
//               name length (1), name, size (4), data, checksum (4) = 0xFFFFFFFF
//               plus the sum of the data bytes, modulo 2^32
//   0x10, 0x11  keep list of the OGMs or MailBoxes folder: count (2), then count
//               names of one length byte each (empty names fill the list)
//   0x20        settings entry: section, key, value (one length byte each)
//   0x30        program notes: length (2), text
//   0x31        show the notes after loading
//   0xFF        end of file
//
// Stored files move between installations unchanged, so nothing here may change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tav::ivr {

inline constexpr std::uint8_t kFileType0 = 0xDC, kFileType1 = 0xFE;  // 0xFEDC
inline constexpr std::uint16_t kFormatVersion = 0;

enum Tag : std::uint8_t {
  kTagOgmFile = 0x00,
  kTagPromptFile = 0x01,
  kTagMailboxFile = 0x02,
  kTagDataFile = 0x03,
  kTagKeepOgms = 0x10,
  kTagKeepMailboxes = 0x11,
  kTagSetting = 0x20,
  kTagNotes = 0x30,
  kTagNotesPopup = 0x31,
  kTagEnd = 0xFF,
  kTagMissing = 0xFE,  // what a tag that cannot be read counts as
};

// Data are copied through a buffer of this size in both directions.
inline constexpr std::size_t kCopyBytes = 2048;
inline constexpr std::uint32_t kChecksumStart = 0xFFFFFFFFu;
inline constexpr std::size_t kMaxShortString = 255;
inline constexpr std::size_t kMaxListNames = 65535;

inline std::uint32_t AddToChecksum(std::uint32_t sum, const unsigned char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sum += data[i];
  return sum;
}

// The texts the owner sees; the title of every box is "Error".
namespace text {
inline constexpr std::string_view kErrorTitle = "Error";
inline constexpr std::string_view kUnableToCreate = "Unable to create file.";
inline constexpr std::string_view kUnableToOpen = "Unable to open file.";
inline constexpr std::string_view kZeroLength =
    "Zero length file. This means the file you are attempting to load is corrupt";
inline constexpr std::string_view kFileType =
    "File Type Error. This might mean the file you are attempting to load is corrupt.";
inline constexpr std::string_view kFileVersion =
    "File Version Error. You need a later version of Tavlorn to load this file. This might "
    "also mean the file you are attempting to load is corrupt.";
inline constexpr std::string_view kInvalidTag =
    "Invalid Tag Error. This might mean the file you are attempting to load is corrupt or "
    "incomplete.";
inline constexpr std::string_view kChecksum =
    "File checksum error. This means the file you are attempting to load is corrupt.";
inline constexpr std::string_view kFileName =
    "File name error. This means the file you are attempting to load is corrupt.";
inline constexpr std::string_view kTruncated =
    "Unexpected end of file. This means the file you are attempting to load is corrupt or "
    "incomplete.";
inline constexpr std::string_view kMp3Format =
    "MP3 File Format Error. Unable to decode mp3 file. This might also mean the file you are "
    "attempting to load is corrupt.";
inline constexpr std::string_view kUnableToReplace =
    "Unable to replace file. This means the file is currently being used or has been locked. "
    "Please try loading the file again later. If that still does not work, please restart your "
    "computer and try again.";
}  // namespace text

// A file-entry name that stays inside its folder: not empty, ".", "..", and without
// '/', '\' or NUL. The data folder (tag 0x03) also refuses the level-processing queue
// and the settings file, whose entries change through settings records only.
bool IsSafeEntryName(std::uint8_t tag, std::string_view name);

}  // namespace tav::ivr
