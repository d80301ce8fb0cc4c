/*
 * Reads little-endian numbers, counted strings and checksummed data from one open file, and
 * decides which entry names are acceptable. Open must succeed before any read. Successful reads
 * move position_ along with the file, and Remaining, which rests on it and on the size taken in
 * Open, lets the loader and the lister refuse an entry that is too long.
 */
#include "ivrfile/IvrReader.h"

#include <sys/stat.h>

#include "ivrfile/IvrFormat.h"
#include "platform/fs/Fs.h"

namespace tav::ivr {

IvrReader::~IvrReader() {
  if (file_) std::fclose(file_);
}

bool IvrReader::Open(const std::string& path) {
  file_ = fs::OpenFile(path, "rb");
  if (!file_) return false;
  struct stat st {};
  // Only a regular file has an st_size that Remaining can count on.
  if (::fstat(::fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  size_ = st.st_size;
  return true;
}

bool IvrReader::ReadU8(std::uint8_t& v) {
  const int c = std::fgetc(file_);
  if (c == EOF) return false;
  v = static_cast<std::uint8_t>(c);
  ++position_;
  return true;
}

bool IvrReader::ReadU16(std::uint16_t& v) {
  unsigned char b[2];
  if (std::fread(b, 1, 2, file_) != 2) return false;
  position_ += 2;
  v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool IvrReader::ReadU32(std::uint32_t& v) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, file_) != 4) return false;
  position_ += 4;
  // Each byte is widened first: as an int, a top byte of 0x80 or more would not fit after the
  // shift by 24.
  v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
      std::uint32_t(b[3]) << 24;
  return true;
}

bool IvrReader::ReadBytes(std::string& out, std::size_t n) {
  out.resize(n);
  if (n == 0) return true;
  const std::size_t got = std::fread(out.data(), 1, n, file_);
  position_ += static_cast<std::int64_t>(got);
  if (got != n) {
    out.resize(got);
    return false;
  }
  return true;
}

bool IvrReader::ReadShortString(std::string& out) {
  std::uint8_t n = 0;
  return ReadU8(n) && ReadBytes(out, n);
}

IvrReader::Copy IvrReader::CopyData(std::uint32_t n, std::uint32_t& sum,
                                    const std::function<bool()>& cancelled,
                                    const std::function<bool(const unsigned char*, std::size_t)>& piece) {
  // A size of 5000 comes as pieces of 2048, 2048 and 904. The sum is continued, not reset, so the
  // caller passes kChecksumStart; an n of 0 returns Done without asking cancelled.
  unsigned char buffer[kCopyBytes];
  std::uint32_t left = n;
  while (left > 0) {
    if (cancelled && cancelled()) return Copy::Cancelled;
    const std::size_t want = left < kCopyBytes ? left : kCopyBytes;
    const std::size_t got = std::fread(buffer, 1, want, file_);
    position_ += static_cast<std::int64_t>(got);
    sum = AddToChecksum(sum, buffer, got);
    if (got != want) return Copy::Short;
    if (piece && !piece(buffer, got)) return Copy::Refused;
    left -= static_cast<std::uint32_t>(got);
  }
  return Copy::Done;
}

bool IsSafeEntryName(std::uint8_t tag, std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is given because a plain literal would end at its NUL and leave that byte
  // unchecked.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  if (tag == kTagDataFile) {
    if (fs::CompareNames(name, "bgalc.dat") == 0 || fs::CompareNames(name, "settings.ini") == 0)
      return false;
  }
  return true;
}

}  // namespace tav::ivr
