// Reading an .ivr file field by field: every read says whether all its bytes were
// there, and the position and size let a caller refuse a size that the rest of the
// file cannot hold before anything is written. One reader, one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::ivr {

class IvrReader {
 public:
  IvrReader() = default;
  ~IvrReader();
  IvrReader(const IvrReader&) = delete;
  IvrReader& operator=(const IvrReader&) = delete;

  // False when the file cannot be opened for reading.
  bool Open(const std::string& path);
  std::int64_t Size() const { return size_; }
  std::int64_t Position() const { return position_; }
  std::int64_t Remaining() const { return size_ - position_; }

  bool ReadU8(std::uint8_t& v);
  bool ReadU16(std::uint16_t& v);
  bool ReadU32(std::uint32_t& v);
  bool ReadBytes(std::string& out, std::size_t n);
  // One length byte, then that many bytes.
  bool ReadShortString(std::string& out);
  // Reads n data bytes in pieces of at most kCopyBytes, handing each to piece (which
  // may refuse it) after cancelled() said no; sum gets the checksum. Result: Done,
  // Short (the file ended), Cancelled or Refused.
  enum class Copy { Done, Short, Cancelled, Refused };
  Copy CopyData(std::uint32_t n, std::uint32_t& sum, const std::function<bool()>& cancelled,
                const std::function<bool(const unsigned char*, std::size_t)>& piece);

 private:
  std::FILE* file_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
};

}  // namespace tav::ivr
